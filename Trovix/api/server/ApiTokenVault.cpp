/*
 * Reads, creates and replaces the API token behind one lock, with the secret store as the lasting
 * copy and a cached copy for later reads. A read tries the cache, then moves a token left in the
 * settings, then asks the store. A new token goes the other way: it must reach the store before
 * the cache changes and the settings entry is removed. The stores turn a SecretStoreError into an
 * empty or false result, so the vault handles failure by return value. The public methods lock and
 * call the Locked helpers, which must not lock again.
 */
#include "Trovix/api/server/ApiTokenVault.hpp"

#include "Trovix/api/internal/AsciiText.hpp"
#include "Trovix/api/server/ApiLog.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <sys/random.h>

namespace trovix::api {
namespace {

constexpr std::string_view category = "ApiTokenVault";

void vaultLog(ApiLogLevel level, std::string_view text) { apiLogLine(level, category, text); }

/// Fills `bytes` from the kernel's random source; false when it fails.
bool kernelRandomBytes(std::array<unsigned char, 32>& bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // One call may deliver fewer bytes than asked for; after 20 of 32, the next asks for 12 at
        // offset 20.
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            // A signal interrupted the call before it gave any bytes, so it is repeated with
            // `filled` unchanged.
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::optional<std::string> SecretStoreApiTokenStore::read() {
    try {
        auto token = secrets.secret(service, account);
        {
            std::lock_guard lock(mutex);
            // After a successful read, the same failure is news again and gets logged when it
            // returns.
            failureSaid.reset();
        }
        if (!token || token->empty()) return std::nullopt;
        return token;
    } catch (const platform::SecretStoreError& e) {
        // A damaged store is set aside by the next write, which keeps a new
        // token; one that can't be read refuses that write as well.
        bool said = false;
        {
            std::lock_guard lock(mutex);
            // Compared before it is overwritten: failures A, A, B, A log three lines, leaving out
            // only the direct repeat.
            said = failureSaid == e.what();
            failureSaid = e.what();
        }
        if (!said) vaultLog(ApiLogLevel::error, std::string("Token nicht lesbar (") + e.what() + ")");
        return std::nullopt;
    }
}

bool SecretStoreApiTokenStore::write(const std::string& token) {
    try {
        secrets.setSecret(service, account, token);
        return true;
    } catch (const platform::SecretStoreError& e) {
        vaultLog(ApiLogLevel::error, std::string("Token nicht ablegbar (") + e.what() + ")");
        return false;
    }
}

std::optional<std::string> InMemoryApiTokenStore::read() {
    std::lock_guard lock(mutex);
    return token;
}

bool InMemoryApiTokenStore::write(const std::string& value) {
    std::lock_guard lock(mutex);
    token = value;
    return true;
}

ApiTokenVault& ApiTokenVault::shared() {
    // Never deleted, so the reference stays valid while other statics are destroyed at exit.
    static ApiTokenVault* vault =
        new ApiTokenVault(std::make_shared<SecretStoreApiTokenStore>(), platform::SettingsStore::standard());
    return *vault;
}

ApiTokenVault::ApiTokenVault(std::shared_ptr<ApiTokenStore> store, platform::SettingsStore& defaults)
    : store(std::move(store)), defaults(defaults) {}

std::optional<std::string> ApiTokenVault::currentToken() {
    std::lock_guard lock(mutex);
    return currentTokenLocked();
}

std::optional<std::string> ApiTokenVault::setToken(const std::string& token) {
    std::lock_guard lock(mutex);
    return setTokenLocked(token);
}

std::optional<std::string> ApiTokenVault::ensureToken() {
    std::lock_guard lock(mutex);
    // setToken() accepts an empty string, which would then be cached; it counts as no token here.
    if (auto token = currentTokenLocked(); token && !token->empty()) return token;
    auto fresh = generateToken();
    if (!fresh) return std::nullopt;
    return setTokenLocked(*fresh);
}

std::optional<std::string> ApiTokenVault::replaceToken() {
    std::lock_guard lock(mutex);
    // When generating or storing fails, the previous token stays cached and valid.
    auto fresh = generateToken();
    if (!fresh) return std::nullopt;
    return setTokenLocked(*fresh);
}

std::optional<std::string> ApiTokenVault::currentTokenLocked() {
    if (cached) return cached;
    // Must run before the store is read: it may put the old token into the store, or cache it
    // directly when the store refuses it.
    migrateFromDefaults();
    if (cached) return cached;
    cached = store->read();
    return cached;
}

std::optional<std::string> ApiTokenVault::setTokenLocked(const std::string& token) {
    // Nothing in the vault changes until the store has accepted the token, so a failed write
    // leaves the old one in force.
    if (!store->write(token)) return std::nullopt;
    cached = token;
    didMigrate = true;
    try {
        defaults.remove(SettingsKeys::apiServerTokenKey);
    } catch (const platform::SettingsError&) {
        // The old clear-text entry stays until the next store; the token in the store is the valid one.
    }
    return token;
}

void ApiTokenVault::migrateFromDefaults() {
    if (didMigrate) return;
    const auto old = defaults.stringValue(SettingsKeys::apiServerTokenKey);
    if (!old || old->empty()) {
        didMigrate = true;
        return;
    }
    // A token already in the store wins, and the old one is written only when the read yields
    // nothing.
    const bool stored = store->read().has_value() || store->write(*old);
    if (!stored) {
        vaultLog(ApiLogLevel::error, "Token-Umzug in die Keychain fehlgeschlagen — alter Eintrag bleibt vorerst");
        cached = *old; // keeps working for this run; the next start tries again
        return;
    }
    // The settings entry goes only once the store holds a token, so a failure on the way never
    // loses the last copy.
    try {
        defaults.remove(SettingsKeys::apiServerTokenKey);
    } catch (const platform::SettingsError&) {
        // Removal is tried again at the next start; the token in the store wins either way.
        return;
    }
    didMigrate = true;
    vaultLog(ApiLogLevel::standard, "API-Token aus den Einstellungen in die Keychain uebernommen");
}

std::optional<std::string> ApiTokenVault::generateToken() {
    std::array<unsigned char, 32> bytes{};
    // RAND_bytes reports success only with 1; both 0 and -1 are failures.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        vaultLog(ApiLogLevel::error, "RAND_bytes fehlgeschlagen — weiche auf getrandom aus");
        if (!kernelRandomBytes(bytes)) {
            vaultLog(ApiLogLevel::error, "getrandom fehlgeschlagen — kein Token erzeugt");
            return std::nullopt;
        }
    }
    return lowerHex(bytes.data(), bytes.size());
}

} // namespace trovix::api
