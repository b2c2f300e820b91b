#include "Trovix/mobile/ScannerItemsManager.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Executor.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "UlaTools/FileHelpers.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/Utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>

namespace fs = std::filesystem;

namespace trovix::mobile {

namespace {

// Dates further than this from 1970 come from a damaged file, not a scan.
constexpr double maxCreatedSeconds = 1e11;

/// The scans of a file's bytes; nothing when the bytes are damaged.
std::optional<std::vector<ScanItem>> decode(const std::string& bytes) {
    const auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (json.is_discarded() || !json.is_array()) return std::nullopt;
    std::vector<ScanItem> scans;
    for (const auto& element : json) {
        if (!element.is_object()) return std::nullopt;
        const auto path = element.find("path");
        const auto created = element.find("createdDate");
        const auto read = element.find("isRead");
        if (path == element.end() || !path->is_string() || created == element.end() || !created->is_number() ||
            read == element.end() || !read->is_boolean())
            return std::nullopt;
        const double seconds = created->get<double>();
        if (!(std::abs(seconds) <= maxCreatedSeconds)) return std::nullopt;
        scans.push_back({ula::composedIfUtf8(path->get<std::string>()),
                         WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds))),
                         read->get<bool>()});
    }
    return scans;
}

std::string encode(const std::vector<ScanItem>& scans) {
    nlohmann::ordered_json json = nlohmann::ordered_json::array();
    for (const auto& scan : scans)
        json.push_back({{"path", scan.urlString},
                        {"createdDate", std::chrono::duration<double>(scan.createdDate.time_since_epoch()).count()},
                        {"isRead", scan.isRead}});
    return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool fileIsThere(const std::string& urlString) {
    std::error_code error;
    return fs::exists(fs::path(urlString), error);
}

} // namespace

fs::path ScannerItemsManager::defaultFile() { return dataDirectoryUrl() / "scanItems.json"; }

std::shared_ptr<ScannerItemsManager> ScannerItemsManager::shared() {
    assert(platform::isMainThread());
    static auto* current = new std::shared_ptr<ScannerItemsManager>();
    const fs::path file = defaultFile();
    if (!*current || (*current)->file() != file) *current = std::make_shared<ScannerItemsManager>(file);
    return *current;
}

ScannerItemsManager::ScannerItemsManager(fs::path file) : path(std::move(file)) {
    try {
        auto read = platform::readStoreFile<std::vector<ScanItem>>(path, decode);
        if (read.value) scans = std::move(*read.value);
        if (read.setAside)
            ula::logMessage("ScannerItemsManager: damaged recent scans kept as " + read.setAside->string());
    } catch (const std::exception& e) {
        ula::logMessage(std::string("ScannerItemsManager: recent scans not read or not set aside, kept as they are: ") +
                        e.what());
        writable = false;
    }
}

std::vector<PimItem> ScannerItemsManager::items() const {
    std::vector<PimItem> records;
    records.reserve(scans.size());
    for (const auto& scan : scans) {
        const fs::path url(scan.urlString);
        // A missing scan has no date on disk (and nothing to report about it).
        WallTime hashTime{};
        WallTime modified = scan.createdDate;
        if (fileIsThere(scan.urlString))
            if (const auto onDisk = ula::fileModificationDate(url)) hashTime = modified = *onDisk;
        records.emplace_back(stableUuid(scan.urlString), scan.urlString, url.filename().string(),
                             combinedHash(url, hashTime), 0, -1, modified, scan.createdDate, scan.createdDate,
                             PimItemTypes::sidebarScannerItem, SearchResultTypes::normal,
                             PimItemProcessingStates::notProcessed, url.parent_path(), std::nullopt, std::nullopt);
    }
    return records;
}

std::set<std::string> ScannerItemsManager::unreadUrlStrings() const {
    std::set<std::string> unread;
    for (const auto& scan : scans)
        if (!scan.isRead) unread.insert(scan.urlString);
    return unread;
}

std::int64_t ScannerItemsManager::unreadCount() const {
    std::int64_t count = 0;
    for (const auto& urlString : unreadUrlStrings())
        if (fileIsThere(urlString)) ++count;
    return count;
}

void ScannerItemsManager::markAsRead(std::string_view urlString) {
    const std::string wanted = ula::composedIfUtf8(urlString);
    const auto scan =
        std::find_if(scans.begin(), scans.end(), [&](const ScanItem& s) { return s.urlString == wanted; });
    if (scan == scans.end() || scan->isRead) return;
    auto changed = scans;
    changed[static_cast<std::size_t>(scan - scans.begin())].isRead = true;
    save(changed);
    scans = std::move(changed);
    if (unreadCountChanged) unreadCountChanged(unreadCount());
}

void ScannerItemsManager::save(const std::vector<ScanItem>& list) const {
    if (!writable)
        throw ScanItemsError("The recent scans in " + path.string() + " could not be read and are not written over");
    try {
        platform::writeFileAtomically(path, encode(list));
    } catch (const platform::FileError& e) {
        throw ScanItemsError(std::string("The recent scans could not be saved: ") + e.what());
    }
}

} // namespace trovix::mobile
