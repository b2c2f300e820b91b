#include "Platform/SecretStore.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Paths.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

using nlohmann::json;

namespace platform {
namespace {

std::mutex& fileLock() {
    static std::mutex* m = new std::mutex();  // lives for the process
    return *m;
}

json load(const std::filesystem::path& path) {
    std::string bytes;
    if (!readWholeFile(path, bytes)) return json::object();
    json parsed = json::parse(bytes, nullptr, false);
    return parsed.is_object() ? parsed : json::object();
}

void save(const std::filesystem::path& path, const json& all) {
    paths::ensureDirectory(path.parent_path(), 0700);
    try {
        writeFileAtomically(path, all.dump(2) + "\n", 0600);
    } catch (const FileError& e) {
        throw SecretStoreError(std::string("secret store not saved: ") + e.what());
    }
}

} // namespace

SecretStore::SecretStore() : path(paths::secretsFile()) {}
SecretStore::SecretStore(std::filesystem::path file) : path(std::move(file)) {}

std::optional<std::string> SecretStore::secret(const std::string& service, const std::string& account) const {
    std::lock_guard lock(fileLock());
    json all = load(path);
    auto s = all.find(service);
    if (s == all.end() || !s->is_object()) return std::nullopt;
    auto a = s->find(account);
    if (a == s->end() || !a->is_string()) return std::nullopt;
    return a->get<std::string>();
}

void SecretStore::setSecret(const std::string& service, const std::string& account, const std::string& value) {
    std::lock_guard lock(fileLock());
    json all = load(path);
    if (!all[service].is_object()) all[service] = json::object();
    all[service][account] = value;
    save(path, all);
}

void SecretStore::removeSecret(const std::string& service, const std::string& account) {
    std::lock_guard lock(fileLock());
    json all = load(path);
    auto s = all.find(service);
    if (s == all.end() || !s->is_object() || !s->contains(account)) return;
    s->erase(account);
    if (s->empty()) all.erase(service);
    save(path, all);
}

} // namespace platform
