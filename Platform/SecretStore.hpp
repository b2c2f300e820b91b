#pragma once
// The secret store that stands in for the system keychain.
//
// File format: $XDG_CONFIG_HOME/trovix/keychain.json, mode 0600 (set again on
// every write), one JSON object {"<service>": {"<account>": "<secret>"}}.
// Written atomically. Secrets are never logged; errors never hold a value.
//
// A file that exists but can't be read is an error, and nothing is written
// over it. A file that was read but isn't such an object, and what is no
// store file at all (a folder, a link loop or a special file in its place, a
// file over maxJsonFileBytes, which is not parsed), is an error for readers;
// a writer first moves it to keychain.json.corrupt-<UTC time>
// (setAsideCorruptFile, which reports it to the program), so the secrets it
// may still hold are kept, and then starts a new file.
//
// Threading: any thread; every call reads or rewrites the file under one
// process-wide lock, so a change made by another process is seen at once.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace platform {

struct SecretStoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class SecretStore {
public:
    /// The store at paths::secretsFile().
    SecretStore();
    explicit SecretStore(std::filesystem::path file);

    /// Throws SecretStoreError when the file can't be read or is damaged.
    std::optional<std::string> secret(const std::string& service, const std::string& account) const;
    /// Throws SecretStoreError when the file can't be read, set aside or written.
    void setSecret(const std::string& service, const std::string& account, const std::string& secret);
    /// Throws SecretStoreError when the file can't be read, set aside or written.
    void removeSecret(const std::string& service, const std::string& account);

private:
    std::filesystem::path path;
};

} // namespace platform
