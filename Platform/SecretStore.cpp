/*
 * Keeps secrets as strings in a JSON file, grouped by service and then by account. No copy stays
 * in memory: secret, setSecret and removeSecret take one lock, load the whole file and work on
 * that object, and a change is saved before the lock is released. Damage is met in two ways:
 * loadForReading throws, while loadForWriting sets the file aside and goes on with an empty
 * object.
 */
#include "Platform/SecretStore.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Paths.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>

using nlohmann::json;

namespace platform {
namespace {

// One lock for all SecretStore objects, since two of them may name the same file and their load,
// change and save steps must not interleave.
std::mutex& fileLock() {
    static std::mutex* m = new std::mutex();  // lives for the process
    return *m;
}

// The store's object; nullopt when the file holds no such object, or what is
// there is no store file at all (a folder, a link loop, a file over the bound).
std::optional<json> read(const std::filesystem::path& path) {
    std::optional<std::string> bytes;
    try {
        bytes = readFileIfPresent(path, maxJsonFileBytes);
    } catch (const FileError& e) {
        // The failed case has to throw: nullopt would let loadForWriting move away a file whose
        // contents may be intact.
        if (e.errorCase != FileErrorCase::failed) return std::nullopt;
        throw SecretStoreError(std::string("secret store can't be read: ") + e.what());
    }
    if (!bytes || bytes->empty()) return json::object();
    json parsed = json::parse(*bytes, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
}

json loadForReading(const std::filesystem::path& path) {
    auto all = read(path);
    if (!all) throw SecretStoreError("secret store is damaged: " + path.string());
    return *all;
}

// A damaged file is kept (keychain.json.corrupt-<UTC time>) before a new one is begun.
json loadForWriting(const std::filesystem::path& path) {
    if (auto all = read(path)) return *all;
    try {
        setAsideCorruptFile(path);
    } catch (const FileError& e) {
        throw SecretStoreError(std::string("damaged secret store not replaced: ") + e.what());
    }
    return json::object();
}

void save(const std::filesystem::path& path, const json& all) {
    paths::ensureDirectory(path.parent_path(), 0700);
    try {
        writeFileAtomically(path, all.dump(2) + "\n", 0600, ExistingFileMode::replace);
    } catch (const FileError& e) {
        throw SecretStoreError(std::string("secret store not saved: ") + e.what());
    }
}

} // namespace

SecretStore::SecretStore() : path(paths::secretsFile()) {}
SecretStore::SecretStore(std::filesystem::path file) : path(std::move(file)) {}

std::optional<std::string> SecretStore::secret(const std::string& service, const std::string& account) const {
    std::lock_guard lock(fileLock());
    json all = loadForReading(path);
    auto s = all.find(service);
    if (s == all.end() || !s->is_object()) return std::nullopt;
    auto a = s->find(account);
    if (a == s->end() || !a->is_string()) return std::nullopt;
    return a->get<std::string>();
}

void SecretStore::setSecret(const std::string& service, const std::string& account, const std::string& value) {
    std::lock_guard lock(fileLock());
    json all = loadForWriting(path);
    // Indexing a missing service inserts null, so this test covers a new service as well as an
    // entry of another type; both become an empty object.
    if (!all[service].is_object()) all[service] = json::object();
    all[service][account] = value;
    save(path, all);
}

void SecretStore::removeSecret(const std::string& service, const std::string& account) {
    std::lock_guard lock(fileLock());
    json all = loadForWriting(path);
    auto s = all.find(service);
    if (s == all.end() || !s->is_object() || !s->contains(account)) return;
    s->erase(account);
    // Removing the last account drops its service too: {"a":{"x":"1"}} becomes {}.
    if (s->empty()) all.erase(service);
    save(path, all);
}

} // namespace platform
