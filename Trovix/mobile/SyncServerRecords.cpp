/*
 * Turns the sync server's JSON into typed records, and some records into JSON. Each fromJson wraps
 * its object in a field reader that knows the record's name, then fills the record from a braced
 * list of typed reads. A read that fails throws SyncRecordError, so a caller gets a complete
 * record or none. Lists are read by calling the element type's own fromJson, and its errors pass
 * through unchanged. Values are checked for presence and type only; what they mean is left to the
 * caller.
 */
#include "Trovix/mobile/SyncServerRecords.hpp"

#include <limits>

namespace trovix::mobile {
namespace {

using Json = nlohmann::json;

// Reads the keys of one record object under the strict rules of the header.
class SyncRecordFields {
public:
    // Keeps a reference and a bare pointer, so the JSON and the name must outlive the reader; here
    // it is a local of fromJson and the name a literal.
    SyncRecordFields(const Json& json, const char* record) : object(json), record(record) {
        // Without this test a lookup in an array or a number would find nothing, and the error
        // would wrongly speak of a missing key.
        if (!json.is_object()) throw SyncRecordError(std::string(record) + ": not a JSON object");
    }

    std::int64_t int64(const char* key) const { return toInt64(key, required(key)); }
    // Only an absent or null key gives an empty result. A value of the wrong type still throws:
    // "folder_id": "7" is an error, not an unset id.
    std::optional<std::int64_t> optionalInt64(const char* key) const {
        const Json* value = optional(key);
        return value ? std::optional(toInt64(key, *value)) : std::nullopt;
    }
    std::string string(const char* key) const { return toString(key, required(key)); }
    std::optional<std::string> optionalString(const char* key) const {
        const Json* value = optional(key);
        return value ? std::optional(toString(key, *value)) : std::nullopt;
    }
    bool boolean(const char* key) const { return toBool(key, required(key)); }
    std::optional<bool> optionalBool(const char* key) const {
        const Json* value = optional(key);
        return value ? std::optional(toBool(key, *value)) : std::nullopt;
    }
    // The key must be there, but the array may be empty. One bad element fails the whole list, and
    // the error names the element's record, not its index or the outer record.
    template <typename Record> std::vector<Record> array(const char* key) const {
        std::vector<Record> out;
        for (const auto& element : requiredArray(key)) out.push_back(Record::fromJson(element));
        return out;
    }
    std::vector<std::string> stringArray(const char* key) const {
        std::vector<std::string> out;
        for (const auto& element : requiredArray(key)) out.push_back(toString(key, element));
        return out;
    }

private:
    // Gives texts such as: SyncFileInfo: "id" is missing. Being noreturn, it lets the converters
    // end with a call to it and no return value.
    [[noreturn]] void fail(const char* key, const char* problem) const {
        throw SyncRecordError(std::string(record) + ": \"" + key + "\" " + problem);
    }
    // Built on optional(), so {"id": null} fails just like {}.
    const Json& required(const char* key) const {
        const Json* value = optional(key);
        if (!value) fail(key, "is missing");
        return *value;
    }
    // The pointer leads into the JSON object itself and is valid only as long as that is; nothing
    // is copied.
    const Json* optional(const char* key) const {
        const auto it = object.find(key);
        if (it == object.end() || it->is_null()) return nullptr;
        return &*it;
    }
    // A null array is reported as missing, not as a wrong type.
    const Json& requiredArray(const char* key) const {
        const Json& value = required(key);
        if (!value.is_array()) fail(key, "is not an array");
        return value;
    }
    // The library stores non-negative integers it parses as unsigned, so these come first and are
    // checked against the signed maximum: 9223372036854775807 passes, 9223372036854775808 throws
    // instead of turning negative. -5 takes the signed branch. 5.0 is a floating-point value and
    // is refused.
    std::int64_t toInt64(const char* key, const Json& value) const {
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                fail(key, "is beyond a 64-bit integer");
            return static_cast<std::int64_t>(u);
        }
        if (value.is_number_integer()) return value.get<std::int64_t>();
        fail(key, "is not an integer");
    }
    std::string toString(const char* key, const Json& value) const {
        if (!value.is_string()) fail(key, "is not a string");
        return value.get<std::string>();
    }
    // No conversion from 0, 1 or "true": these throw.
    bool toBool(const char* key, const Json& value) const {
        if (!value.is_boolean()) fail(key, "is not true or false");
        return value.get<bool>();
    }

    const Json& object;
    const char* record;
};

// An unset value leaves the key out altogether rather than writing null.
template <typename T> void putOptionalSyncKey(Json& json, const char* key, const std::optional<T>& value) {
    if (value) json[key] = *value;
}

// Starts as an explicit array because a default Json is null: an empty list has to come out as [].
Json structureEntriesJson(const std::vector<StructureFileEntry>& entries) {
    Json out = Json::array();
    for (const auto& entry : entries) out.push_back(entry.toJson());
    return out;
}

} // namespace

// The values go into the record by position, so this list must follow the order of its members;
// two neighbours of one type could change places without a compile error. A braced list is
// evaluated left to right, so with several bad keys the first one listed is reported. Both hold
// for every fromJson below.
CreateFolderResponse CreateFolderResponse::fromJson(const Json& json) {
    const SyncRecordFields f(json, "CreateFolderResponse");
    return {f.int64("id"),
            f.string("name"),
            f.string("status"),
            f.optionalString("source_device_name"),
            f.string("folder_token"),
            f.optionalString("created_at"),
            f.optionalInt64("owner_id")};
}

DeleteFolderResponse DeleteFolderResponse::fromJson(const Json& json) {
    const SyncRecordFields f(json, "DeleteFolderResponse");
    return {f.string("status"), f.int64("folder_id")};
}

// Only the id and the file name are required. A caller must allow for an unset size, checksum or
// folder id.
SyncFileInfo SyncFileInfo::fromJson(const Json& json) {
    const SyncRecordFields f(json, "SyncFileInfo");
    return {f.int64("id"),
            f.optionalInt64("folder_id"),
            f.string("filename"),
            f.optionalString("relative_path"),
            f.optionalString("content_type"),
            f.optionalInt64("size_bytes"),
            f.optionalString("sha256"),
            f.optionalString("status"),
            f.optionalBool("has_content"),
            f.optionalString("source_device"),
            f.optionalString("created_at")};
}

// The total is passed on as sent and not compared with the number of files read.
FileListResponse FileListResponse::fromJson(const Json& json) {
    const SyncRecordFields f(json, "FileListResponse");
    return {f.array<SyncFileInfo>("files"), f.int64("total")};
}

DownloadURLResponse DownloadURLResponse::fromJson(const Json& json) {
    const SyncRecordFields f(json, "DownloadURLResponse");
    return {f.string("url"), f.string("filename"), f.int64("size_bytes"), f.string("content_type")};
}

// Two ids and the action are required, the rest may be unset. The action is kept as text and not
// checked against known values, so an unknown one gets through to the caller.
FileChange FileChange::fromJson(const Json& json) {
    const SyncRecordFields f(json, "FileChange");
    return {f.int64("server_id"),
            f.int64("file_id"),
            f.string("action"),
            f.optionalString("filename"),
            f.optionalString("s3_key"),
            f.optionalInt64("size_bytes"),
            f.optionalString("sha256"),
            f.optionalString("content_type"),
            f.optionalString("relative_path"),
            f.optionalString("status"),
            f.optionalBool("has_content"),
            f.optionalString("source_device"),
            f.optionalString("created_at"),
            f.optionalInt64("merged_into")};
}

// Changes stay in the order sent. A reply without has_more is an error and is not taken for the
// last page; one malformed change rejects the whole page.
ChangesResponse ChangesResponse::fromJson(const Json& json) {
    const SyncRecordFields f(json, "ChangesResponse");
    return {f.array<FileChange>("changes"), f.int64("latest_server_id"), f.boolean("has_more")};
}

PairedDevice PairedDevice::fromJson(const Json& json) {
    const SyncRecordFields f(json, "PairedDevice");
    return {f.int64("id"),           f.int64("folder_id"),          f.string("device_name"),
            f.string("device_type"), f.optionalString("paired_at"), f.optionalString("last_seen")};
}

PairedDeviceListResponse PairedDeviceListResponse::fromJson(const Json& json) {
    const SyncRecordFields f(json, "PairedDeviceListResponse");
    return {f.array<PairedDevice>("devices")};
}

// Pairs that each begin with a string make the library build an object, not an array. The JSON
// keys differ from the member names: folderId is written as "folder_id".
Json PairConfirmRequest::toJson() const {
    return Json{{"code", code}, {"folder_id", folderId}, {"folder_token", folderToken}};
}

PairConfirmResponse PairConfirmResponse::fromJson(const Json& json) {
    const SyncRecordFields f(json, "PairConfirmResponse");
    return {f.string("status")};
}

// Here has_content must be present, while in SyncFileInfo it may be unset.
ContentUploadResponse ContentUploadResponse::fromJson(const Json& json) {
    const SyncRecordFields f(json, "ContentUploadResponse");
    return {f.int64("id"),      f.int64("folder_id"),  f.string("s3_key"),
            f.string("sha256"), f.int64("size_bytes"), f.boolean("has_content")};
}

PendingFileRequest PendingFileRequest::fromJson(const Json& json) {
    const SyncRecordFields f(json, "PendingFileRequest");
    return {f.int64("id"), f.int64("file_id"), f.string("status"), f.optionalString("requested_by"),
            f.optionalString("created_at")};
}

// Both keys are needed even when nothing is pending: "requests" as [] together with a total.
PendingFileRequestListResponse PendingFileRequestListResponse::fromJson(const Json& json) {
    const SyncRecordFields f(json, "PendingFileRequestListResponse");
    return {f.array<PendingFileRequest>("requests"), f.int64("total")};
}

// A single pair in double braces gives an object with one key.
Json UpdateFileRequestRequest::toJson() const {
    return Json{{"status", status}};
}

UpdateFileRequestResponse UpdateFileRequestResponse::fromJson(const Json& json) {
    const SyncRecordFields f(json, "UpdateFileRequestResponse");
    return {f.string("status"), f.int64("request_id")};
}

// Uses the same keys as toJson below, so a key added to one belongs in the other too.
StructureFileEntry StructureFileEntry::fromJson(const Json& json) {
    const SyncRecordFields f(json, "StructureFileEntry");
    return {f.string("relative_path"),      f.int64("size_bytes"),         f.string("content_type"),
            f.optionalInt64("file_id"),     f.optionalBool("has_content"), f.optionalString("sha256"),
            f.optionalString("modified_at")};
}

// The first three keys are written every time, the others only when set. An entry read with
// "sha256": null is therefore written without that key, which reads back the same.
Json StructureFileEntry::toJson() const {
    Json json{{"relative_path", relative_path}, {"size_bytes", size_bytes}, {"content_type", content_type}};
    putOptionalSyncKey(json, "file_id", file_id);
    putOptionalSyncKey(json, "has_content", has_content);
    putOptionalSyncKey(json, "sha256", sha256);
    putOptionalSyncKey(json, "modified_at", modified_at);
    return json;
}

// file_count is the server's number; it is not compared with the entries, nor is the hash
// recomputed from them.
StructureResponse StructureResponse::fromJson(const Json& json) {
    const SyncRecordFields f(json, "StructureResponse");
    return {f.array<StructureFileEntry>("files"), f.string("structure_hash"), f.int64("file_count"),
            f.optionalString("updated_at")};
}

StructureUploadResponse StructureUploadResponse::fromJson(const Json& json) {
    const SyncRecordFields f(json, "StructureUploadResponse");
    return {f.string("structure_hash"), f.int64("file_count")};
}

// All four keys are written even if nothing was added or modified; those two lists then appear as
// []. Entries go through StructureFileEntry::toJson, so their unset fields are left out.
Json StructurePatchRequest::toJson() const {
    return Json{{"base_hash", base_hash},
                {"added", structureEntriesJson(added)},
                {"modified", structureEntriesJson(modified)},
                {"deleted", deleted}};
}

// Only the current hash is required; the detail text and the file count may be unset.
StructurePatchMismatch StructurePatchMismatch::fromJson(const Json& json) {
    const SyncRecordFields f(json, "StructurePatchMismatch");
    return {f.optionalString("detail"), f.string("current_hash"), f.optionalInt64("current_file_count")};
}

// The status is not interpreted, and session_id is optional whatever it says, so a caller has to
// test for the id before using it.
CacheAcquireResponse CacheAcquireResponse::fromJson(const Json& json) {
    const SyncRecordFields f(json, "CacheAcquireResponse");
    return {f.string("status"), f.optionalString("session_id"), f.optionalInt64("retry_after_seconds")};
}

// Stricter than SyncFileInfo: size and checksum are required, so one file lacking either rejects
// the whole plan.
CachePlanFile CachePlanFile::fromJson(const Json& json) {
    const SyncRecordFields f(json, "CachePlanFile");
    return {f.string("relative_path"), f.int64("file_id"), f.int64("size_bytes"), f.string("sha256")};
}

// The three byte figures are taken as sent; the total is not recomputed from the files or held
// against the quota.
CachePlanResponse CachePlanResponse::fromJson(const Json& json) {
    const SyncRecordFields f(json, "CachePlanResponse");
    return {f.array<CachePlanFile>("files_to_cache"), f.int64("total_bytes"), f.int64("already_cached_bytes"),
            f.int64("quota_bytes")};
}

// A missing reason is not an error; the status alone is required.
CacheHeartbeatResponse CacheHeartbeatResponse::fromJson(const Json& json) {
    const SyncRecordFields f(json, "CacheHeartbeatResponse");
    return {f.string("status"), f.optionalString("reason")};
}

} // namespace trovix::mobile
