#pragma once
// The API bearer token: where it is kept, how it is made, and its one holder.
//
// The token is 64 lower-case hexadecimal characters, the hex form of 32 bytes
// from a cryptographic random source (OpenSSL, then the kernel's getrandom);
// no token is built into the application. It lives in the secret store under
// service "software.velmar.trovix.apiserver.token", account "api". Older
// versions kept it in the clear in the settings under "apiServerTokenKey";
// the vault moves such a token into the secret store once and removes the
// setting.
//
// Vault states: nothing cached and not migrated → (first read) migration
// settled → token cached. Once cached, only setToken()/replaceToken() change
// the token; an edit of the secret store by another program is seen at the
// next start. While the store holds nothing, every read asks it again.
//
// Actor: every public method takes `mutex` (not re-entrant) around its whole
// work, store access and migration included, so "read, and create when
// missing" and "create and store" are each one step for concurrent callers
// (the token check, the MCP host, the settings endpoint, the preferences).
// Tokens are never logged.

#include "Platform/SecretStore.hpp"
#include "Platform/SettingsStore.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace trovix::api {

/// Where a token is kept.
class ApiTokenStore {
public:
    virtual ~ApiTokenStore() = default;
    /// The stored token; nothing when there is none, it is empty or unreadable.
    virtual std::optional<std::string> read() = 0;
    /// Stores `token`; false (and logged) when that failed.
    virtual bool write(const std::string& token) = 0;
};

/// The token in the secret store (the stand-in for the system keychain). A
/// store that can't be read is logged once for the same reason until a read
/// succeeds: while no token is held, the token check asks the store at every
/// request, and any client that reaches the port can send requests.
class SecretStoreApiTokenStore final : public ApiTokenStore {
public:
    static constexpr const char* service = "software.velmar.trovix.apiserver.token";
    static constexpr const char* account = "api";

    /// The store at its standard place.
    SecretStoreApiTokenStore() = default;
    explicit SecretStoreApiTokenStore(platform::SecretStore store) : secrets(std::move(store)) {}

    std::optional<std::string> read() override;
    bool write(const std::string& token) override;

private:
    platform::SecretStore secrets;
    std::mutex mutex;
    std::optional<std::string> failureSaid; // guarded by mutex; the read failure logged last
};

/// A token held in memory only (tools and tests without a secret store).
class InMemoryApiTokenStore final : public ApiTokenStore {
public:
    std::optional<std::string> read() override;
    bool write(const std::string& token) override;

private:
    std::mutex mutex;
    std::optional<std::string> token; // guarded by mutex
};

class ApiTokenVault {
public:
    /// The process-wide vault over the secret store and the standard settings,
    /// created on first use.
    static ApiTokenVault& shared();
    /// A vault over `store` that migrates from `defaults`, which must outlive it.
    ApiTokenVault(std::shared_ptr<ApiTokenStore> store, platform::SettingsStore& defaults);

    /// The token, or nothing when none is stored (every guarded request is then refused).
    std::optional<std::string> currentToken();
    /// Stores `token`; on success caches it, removes "apiServerTokenKey" from
    /// the settings and returns it; on failure changes nothing and returns nothing.
    std::optional<std::string> setToken(const std::string& token);
    /// The current token, or when there is none a new one, stored.
    std::optional<std::string> ensureToken();
    /// A new token, stored in place of the current one.
    std::optional<std::string> replaceToken();

    /// A new token; nothing only when no cryptographic random source works.
    static std::optional<std::string> generateToken();

private:
    std::optional<std::string> currentTokenLocked();              // requires mutex
    std::optional<std::string> setTokenLocked(const std::string& token); // requires mutex
    void migrateFromDefaults();                                   // requires mutex

    const std::shared_ptr<ApiTokenStore> store;
    platform::SettingsStore& defaults;
    std::mutex mutex;
    std::optional<std::string> cached; // guarded by mutex
    bool didMigrate = false;          // guarded by mutex
};

} // namespace trovix::api
