#pragma once
// The JSON bodies the sync server and this program exchange: 25 records, each
// one JSON object.
//
// Decoding is strict, so that nothing half-read reaches the poller, the
// content cache or the interface:
//   (1) keys are matched exactly (lower case with underscores); keys a record
//       does not list are ignored;
//   (2) a required key that is missing or null fails the record;
//   (3) an optional key that is missing or null has no value; present with a
//       value of another JSON type it fails the record;
//   (4) int64 is a JSON integer read exactly as a signed 64-bit value (an id
//       above 2^53 keeps every digit; a fraction or a string fails); bool is
//       only true or false; strings are taken unchanged;
//   (5) arrays decode element by element; one bad element fails the record.
// A failure throws SyncRecordError naming the record and the key.
//
// Encoding (the four records this program sends) writes every required field,
// an optional field only when it has a value (never null), arrays even when
// empty, compact JSON.
//
// Records are plain values; any thread.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::mobile {

/// A body that is not JSON, or not the record it should be.
struct SyncRecordError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct CreateFolderResponse {
    std::int64_t id = 0;
    std::string name;
    std::string status;
    std::optional<std::string> source_device_name;
    std::string folder_token;
    std::optional<std::string> created_at;
    std::optional<std::int64_t> owner_id;
    static CreateFolderResponse fromJson(const nlohmann::json& json);
};

struct DeleteFolderResponse {
    std::string status;
    std::int64_t folder_id = 0;
    static DeleteFolderResponse fromJson(const nlohmann::json& json);
};

struct SyncFileInfo {
    std::int64_t id = 0;
    std::optional<std::int64_t> folder_id;
    std::string filename;
    std::optional<std::string> relative_path;
    std::optional<std::string> content_type;
    std::optional<std::int64_t> size_bytes;
    std::optional<std::string> sha256;
    std::optional<std::string> status;
    std::optional<bool> has_content;
    std::optional<std::string> source_device;
    std::optional<std::string> created_at;
    static SyncFileInfo fromJson(const nlohmann::json& json);
};

struct FileListResponse {
    std::vector<SyncFileInfo> files;
    std::int64_t total = 0;
    static FileListResponse fromJson(const nlohmann::json& json);
};

struct DownloadURLResponse {
    std::string url;
    std::string filename;
    std::int64_t size_bytes = 0;
    std::string content_type;
    static DownloadURLResponse fromJson(const nlohmann::json& json);
};

struct FileChange {
    std::int64_t server_id = 0;
    std::int64_t file_id = 0;
    std::string action; ///< "created", "deleted"; anything else is skipped
    std::optional<std::string> filename;
    std::optional<std::string> s3_key;
    std::optional<std::int64_t> size_bytes;
    std::optional<std::string> sha256;
    std::optional<std::string> content_type;
    std::optional<std::string> relative_path;
    std::optional<std::string> status;
    std::optional<bool> has_content;
    std::optional<std::string> source_device;
    std::optional<std::string> created_at;
    std::optional<std::int64_t> merged_into;
    static FileChange fromJson(const nlohmann::json& json);
};

struct ChangesResponse {
    std::vector<FileChange> changes;
    std::int64_t latest_server_id = 0;
    bool has_more = false;
    static ChangesResponse fromJson(const nlohmann::json& json);
};

struct PairedDevice {
    std::int64_t id = 0;
    std::int64_t folderID = 0;           ///< "folder_id"
    std::string deviceName;              ///< "device_name"
    std::string deviceType;              ///< "device_type": "ios" is a phone
    std::optional<std::string> pairedAt; ///< "paired_at"
    std::optional<std::string> lastSeen; ///< "last_seen"
    static PairedDevice fromJson(const nlohmann::json& json);
};

struct PairedDeviceListResponse {
    std::vector<PairedDevice> devices;
    static PairedDeviceListResponse fromJson(const nlohmann::json& json);
};

/// Written with "folder_id" as a JSON string, never a number.
struct PairConfirmRequest {
    std::string code;
    std::string folderId;    ///< "folder_id"
    std::string folderToken; ///< "folder_token"
    nlohmann::json toJson() const;
};

struct PairConfirmResponse {
    std::string status;
    static PairConfirmResponse fromJson(const nlohmann::json& json);
};

struct ContentUploadResponse {
    std::int64_t id = 0;
    std::int64_t folder_id = 0;
    std::string s3_key;
    std::string sha256;
    std::int64_t size_bytes = 0;
    bool has_content = false;
    static ContentUploadResponse fromJson(const nlohmann::json& json);
};

struct PendingFileRequest {
    std::int64_t id = 0;
    std::int64_t file_id = 0;
    std::string status;
    std::optional<std::string> requested_by;
    std::optional<std::string> created_at;
    static PendingFileRequest fromJson(const nlohmann::json& json);
};

struct PendingFileRequestListResponse {
    std::vector<PendingFileRequest> requests;
    std::int64_t total = 0;
    static PendingFileRequestListResponse fromJson(const nlohmann::json& json);
};

/// status: "fulfilled" or "not_existing".
struct UpdateFileRequestRequest {
    std::string status;
    nlohmann::json toJson() const;
};

struct UpdateFileRequestResponse {
    std::string status;
    std::int64_t request_id = 0;
    static UpdateFileRequestResponse fromJson(const nlohmann::json& json);
};

struct StructureFileEntry {
    std::string relative_path;
    std::int64_t size_bytes = 0;
    std::string content_type;
    std::optional<std::int64_t> file_id;
    std::optional<bool> has_content;
    std::optional<std::string> sha256;
    std::optional<std::string> modified_at;
    static StructureFileEntry fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
};

struct StructureResponse {
    std::vector<StructureFileEntry> files;
    std::string structure_hash;
    std::int64_t file_count = 0;
    std::optional<std::string> updated_at;
    static StructureResponse fromJson(const nlohmann::json& json);
};

struct StructureUploadResponse {
    std::string structure_hash;
    std::int64_t file_count = 0;
    static StructureUploadResponse fromJson(const nlohmann::json& json);
};

/// All four keys are always written; `modified` is sent empty.
struct StructurePatchRequest {
    std::string base_hash;
    std::vector<StructureFileEntry> added;
    std::vector<StructureFileEntry> modified;
    std::vector<std::string> deleted;
    nlohmann::json toJson() const;
};

struct StructurePatchMismatch {
    std::optional<std::string> detail;
    std::string current_hash;
    std::optional<std::int64_t> current_file_count;
    static StructurePatchMismatch fromJson(const nlohmann::json& json);
};

struct CacheAcquireResponse {
    std::string status; ///< "busy": another device holds the slot
    std::optional<std::string> session_id;
    std::optional<std::int64_t> retry_after_seconds;
    static CacheAcquireResponse fromJson(const nlohmann::json& json);
};

struct CachePlanFile {
    std::string relative_path;
    std::int64_t file_id = 0;
    std::int64_t size_bytes = 0;
    std::string sha256;
    static CachePlanFile fromJson(const nlohmann::json& json);
};

struct CachePlanResponse {
    std::vector<CachePlanFile> files_to_cache;
    std::int64_t total_bytes = 0;
    std::int64_t already_cached_bytes = 0;
    std::int64_t quota_bytes = 0;
    static CachePlanResponse fromJson(const nlohmann::json& json);
};

struct CacheHeartbeatResponse {
    std::string status; ///< "interrupted", "expired", or the session goes on
    std::optional<std::string> reason;
    static CacheHeartbeatResponse fromJson(const nlohmann::json& json);
};

/// `body` parsed as JSON and decoded as `Record`. Throws SyncRecordError.
template <typename Record> Record decodeSyncRecord(std::string_view body) {
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded()) throw SyncRecordError("the server's answer is not JSON");
    return Record::fromJson(json);
}

} // namespace trovix::mobile
