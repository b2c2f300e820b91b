#pragma once
// Records that describe files for exchange with a mobile device: one entry of a
// synchronisation history (HistoryItem) and one entry of a folder tree listing
// (FileStructureItem), with their JSON form.
//
// JSON (keys = field names, in field order; unknown keys are ignored on reading):
//   UUIDs        upper-case 8-4-4-4-12 text
//   points in    seconds since 2001-01-01 00:00:00 UTC as a number; records
//   time         built here keep their times at that number's precision
//   URLs         the URL text as it stands
//   bytes        standard base64 text
//   optionals    key left out when absent; a missing key or null reads as absent
//   sync type    its raw integer 0…11; any other integer makes the record unreadable
// Every other key must be present with a value of its type (an integer field
// takes no fraction, a truth value no number); otherwise reading throws
// nlohmann::json::exception and gives no record.

#include "Platform/Clock.hpp"
#include "UlaTools/Uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace trovix {

enum class HistoryItemSyncTypes : std::int64_t {
    notDefined = 0,
    onlyForLocalUse = 1,
    downloadFile = 2,
    uploadNewFile = 3,
    uploadModifiedFile = 4,
    createFolder = 5,
    deleteFolder = 6,
    deleteFile = 7,
    uploadSuccess = 8,
    case1 = 9,
    case2 = 10,
    case3 = 11,
};

/// The case with this raw value; nothing outside 0…11.
std::optional<HistoryItemSyncTypes> historyItemSyncTypeFromRaw(std::int64_t raw);

struct FileStructureItem;

struct HistoryItem {
    ula::Uuid id = ula::Uuid::random();
    ula::Uuid uuid;
    std::int64_t dbId = -1; ///< row in the peer's store; -1 when not stored
    platform::WallTime creationDate;
    std::string clientIdentifier;
    std::string encryptionKey;
    std::optional<std::string> relativeSearchableFolderItemUrl;
    std::optional<std::string> relativeLocalUrl;
    bool isDirectory = false;
    std::int64_t pageGroupId = 0;
    std::int64_t totalPageCount = 0;
    std::int64_t pageIndex = 0;
    bool isDeleted = false;
    platform::WallTime fileModifiedDate;
    platform::WallTime fileCreatedDate;
    platform::WallTime fileContentCreatedDate;
    std::int64_t fileSize = 0;
    std::optional<std::vector<std::uint8_t>> fileData;
    bool editModeActive = false;
    HistoryItemSyncTypes historyItemSyncType = HistoryItemSyncTypes::notDefined;

    bool operator==(const HistoryItem&) const = default;

    /// The record in a sealed box (UlaTools/Sealing.hpp) under the base64 key;
    /// nothing when the box doesn't open or doesn't hold one whole record.
    static std::optional<HistoryItem> fromSealed(std::span<const std::uint8_t> box, std::string_view base64Key);
    /// A fresh entry (new ids, now, page 1 of 1, notDefined) for a tree entry.
    static HistoryItem forTreeEntry(const FileStructureItem& entry, std::string clientIdentifier,
                                    std::string encryptionKey);

    bool hasLocalUrl() const { return relativeLocalUrl.has_value(); }
    /// False for the two upload types, true for every other.
    bool isNotUpload() const;
    /// Extension of relativeSearchableFolderItemUrl, else of relativeLocalUrl, else "".
    std::string pathExtension() const;
};

struct FileStructureItem {
    ula::Uuid id;
    bool isFile = true;
    std::string url; ///< URL text of the file or folder
    platform::WallTime creationDate;
    platform::WallTime modificationDate;
    std::int64_t fileSize = 0;
    bool inSyncWithServer = false;
    bool hasContent = false;
    std::optional<std::int64_t> serverFileId;

    bool operator==(const FileStructureItem&) const = default;

    /// The last path component of `url` (percent escapes decoded).
    std::string name() const;
    /// "500.0KB", "1.0MB", "0.9GB": one decimal, unit right after the number.
    std::string formattedFileSize() const;
};

/// Tree listing: parent folder path → entries directly inside it.
using FileTree = std::map<std::string, std::vector<FileStructureItem>>;

/// Adds every visible entry below `folder` to `tree` under its parent folder's
/// path, each path at most once (tracked in `visited`). Unreadable entries are
/// skipped; a folder that can't be listed adds nothing.
void buildFileTree(const std::filesystem::path& folder, FileTree& tree, std::set<std::string>& visited);

void to_json(nlohmann::json& json, const HistoryItem& item);
void from_json(const nlohmann::json& json, HistoryItem& item);
void to_json(nlohmann::ordered_json& json, const HistoryItem& item);
void to_json(nlohmann::json& json, const FileStructureItem& item);
void from_json(const nlohmann::json& json, FileStructureItem& item);
void to_json(nlohmann::ordered_json& json, const FileStructureItem& item);

} // namespace trovix

template <> struct std::hash<trovix::HistoryItem> {
    std::size_t operator()(const trovix::HistoryItem& item) const noexcept;
};
template <> struct std::hash<trovix::FileStructureItem> {
    std::size_t operator()(const trovix::FileStructureItem& item) const noexcept;
};
