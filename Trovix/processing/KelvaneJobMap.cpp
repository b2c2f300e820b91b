#include "Trovix/processing/KelvaneJobMap.hpp"

#include "Platform/AtomicFile.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "UlaTools/Log.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace fs = std::filesystem;

namespace trovix::processing {
namespace {

// A member name as an unsigned 32-bit number: decimal digits with an optional
// leading "+", nothing else, no overflow.
std::optional<std::uint32_t> hashFromName(const std::string& name) {
    std::size_t i = name.size() > 0 && name[0] == '+' ? 1 : 0;
    if (i == name.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (; i < name.size(); ++i) {
        const char c = name[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Whether `bytes` are a job map at all: a JSON object whose members are texts.
// Members with names that are no hash are only skipped by decode(); anything
// else means the file is damaged.
bool isJobMap(const std::string& bytes) {
    auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return false;
    for (const auto& item : json.items())
        if (!item.value().is_string()) return false;
    return true;
}

std::mutex registryMutex;
std::map<fs::path, std::weak_ptr<KelvaneJobMap>>& registry() { // guarded by registryMutex
    static auto* stores = new std::map<fs::path, std::weak_ptr<KelvaneJobMap>>();
    return *stores;
}

} // namespace

std::shared_ptr<KelvaneJobMap> KelvaneJobMap::forFile(const fs::path& file) {
    const fs::path key = file.lexically_normal();
    std::lock_guard lock(registryMutex);
    auto& stores = registry();
    if (auto existing = stores[key].lock()) return existing;
    auto store = std::make_shared<KelvaneJobMap>(key);
    stores[key] = store;
    return store;
}

fs::path KelvaneJobMap::defaultFile() {
    return dataDirectoryUrl() / "kelvane_jobs.json";
}

KelvaneJobMap::Entries KelvaneJobMap::decode(const std::string& bytes) {
    auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return {};
    Entries entries;
    for (const auto& [name, value] : json.items()) {
        if (!value.is_string()) return {};
        if (auto hash = hashFromName(name)) entries[*hash] = value.get<std::string>();
    }
    return entries;
}

std::string KelvaneJobMap::encode(const Entries& entries) {
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [hash, job] : entries) json[std::to_string(hash)] = job;
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

KelvaneJobMap::KelvaneJobMap(fs::path file) : path(std::move(file)) {
    // The file holds the job ids of uploads under way; losing one uploads its
    // document again. A damaged file is kept aside before anything replaces it,
    // and a file that exists but can't be read is never written over.
    platform::removeLeftoverTemporaries(path.parent_path());
    try {
        auto read = platform::readStoreFile<Entries>(path, [](const std::string& bytes) -> std::optional<Entries> {
            if (!isJobMap(bytes)) return std::nullopt;
            return decode(bytes);
        });
        if (read.value) map = std::move(*read.value);
        if (read.setAside) ula::logMessage("KelvaneJobMap.load: damaged file kept as " + read.setAside->string());
    } catch (const std::exception& e) {
        ula::logMessage(std::string("KelvaneJobMap.load failed: ") + e.what());
        writable = false;
    }
}

KelvaneJobMap::Entries KelvaneJobMap::entries() const {
    std::lock_guard lock(mutex);
    return map;
}

std::optional<std::string> KelvaneJobMap::jobId(std::uint32_t combinedHash) const {
    std::lock_guard lock(mutex);
    auto it = map.find(combinedHash);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

void KelvaneJobMap::set(std::uint32_t combinedHash, const std::string& jobId) {
    std::lock_guard lock(mutex);
    map[combinedHash] = jobId;
    writeLocked();
}

void KelvaneJobMap::remove(std::uint32_t combinedHash) {
    std::lock_guard lock(mutex);
    if (map.erase(combinedHash) == 0) return;
    writeLocked();
}

void KelvaneJobMap::remove(std::uint32_t combinedHash, const std::string& jobId) {
    std::lock_guard lock(mutex);
    auto it = map.find(combinedHash);
    if (it == map.end() || it->second != jobId) return;
    map.erase(it);
    writeLocked();
}

void KelvaneJobMap::writeLocked() const {
    if (!writable) {
        ula::logMessage("KelvaneJobMap.save skipped: " + path.string() + " could not be read");
        return;
    }
    try {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        platform::writeFileAtomically(path, encode(map));
    } catch (const std::exception& e) {
        ula::logMessage(std::string("KelvaneJobMap.save failed: ") + e.what());
    }
}

} // namespace trovix::processing
