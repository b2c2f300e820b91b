#pragma once
// The secret store that stands in for the system keychain.
//
// File format: $XDG_CONFIG_HOME/trovix/keychain.json, mode 0600, one JSON
// object {"<service>": {"<account>": "<secret>"}}. Written atomically. Secrets
// are never logged; errors name the service and account, never the value.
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

    std::optional<std::string> secret(const std::string& service, const std::string& account) const;
    /// Throws SecretStoreError when the file can't be written.
    void setSecret(const std::string& service, const std::string& account, const std::string& secret);
    /// Throws SecretStoreError when the file can't be written.
    void removeSecret(const std::string& service, const std::string& account);

private:
    std::filesystem::path path;
};

} // namespace platform
