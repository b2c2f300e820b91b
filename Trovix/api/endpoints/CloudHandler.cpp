/*
 * Answers the requests about office conversion: the item counts by state, the list of uploaded
 * items, and a sync that switches the conversion or clears its completed items. Each goes through
 * the folders searchableFolderUrls gives and opens their stores one after another with withStore.
 * Whether conversion is on and its conditions are accepted comes from the settings; a request can
 * withdraw that consent but not give it.
 */
#include "Trovix/api/endpoints/CloudHandler.hpp"

#include "Platform/Clock.hpp"
#include "Trovix/api/documents/ApiDateFormatter.hpp"
#include "Trovix/api/documents/ApiPathText.hpp"
#include "Trovix/api/routes/RouteBodies.hpp"
#include "Trovix/storage/CloudItemSqliteManager.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/Utf8.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace trovix::api {
namespace {

using Json = nlohmann::ordered_json;
using storage::CloudItemProcessingStates;
using storage::CloudItemSqliteManager;

/// The API names of the states, in the order of the status counts.
constexpr std::array<std::pair<CloudItemProcessingStates, const char*>, 5> stateNames{{
    {CloudItemProcessingStates::preparing, "preparing"},
    {CloudItemProcessingStates::uploadFinished, "uploaded"},
    {CloudItemProcessingStates::processing, "processing"},
    {CloudItemProcessingStates::completed, "completed"},
    {CloudItemProcessingStates::notSupported, "not_supported"},
}};

// Each state an item can carry needs a row in stateNames: a state without one ends the whole
// process here, so a new enum value must be added to the table as well.
const char* apiName(CloudItemProcessingStates state) {
    for (const auto& [candidate, name] : stateNames)
        if (candidate == state) return name;
    std::abort();
}

/// Runs `work` on a connection of its own to `folder`'s store, closed afterwards.
void withStore(const std::filesystem::path& folder, const std::function<void(CloudItemSqliteManager&)>& work) {
    // The store lives only for this call, so `work` must copy out what it needs and not keep the
    // reference.
    CloudItemSqliteManager store(folder);
    work(store);
    store.closeDatabase();
}

/// The last second an ISO date can name (9999-12-31T23:59:59Z).
constexpr double latestWritableTimestamp = 253402300799.0;

std::optional<std::string> modificationDate(double secondsSince1970) {
    // Written as !(x > 0) so that NaN is turned away along with zero and negative values.
    // 253402300799 still passes; one second more would need a five-digit year.
    if (!(secondsSince1970 > 0) || secondsSince1970 > latestWritableTimestamp) return std::nullopt;
    const auto date = platform::wallTimeFromSeconds(secondsSince1970);
    return date ? std::optional(formatApiDate(*date)) : std::nullopt;
}

ApiResponse syncAnswer(bool enabled, bool conditionsAccepted, std::string_view message) {
    Json body;
    body["enabled"] = enabled;
    body["conditions_accepted"] = conditionsAccepted;
    body["message"] = message;
    return ApiResponse::json(200, body);
}

ApiResponse consentRefused() {
    return ApiResponse::error(403, "forbidden", consentOnlyInAppMessage);
}

} // namespace

std::vector<std::filesystem::path> CloudHandler::searchableFolderUrls() const {
    std::vector<std::filesystem::path> folders;
    // Entries that aren't folders are passed over, as a store is opened by folder path.
    for (const auto& entry : host->searchFolders())
        if (entry.isFolder()) folders.emplace_back(entry.urlString);
    return folders;
}

ApiResponse CloudHandler::status() const {
    const bool enabled = OfficeConversionConsent::isCloudConversionAllowed(*settings);
    const bool accepted = OfficeConversionConsent::isCurrentVersionAccepted(*settings);
    const auto folders = searchableFolderUrls();

    std::map<CloudItemProcessingStates, std::int64_t> totals;
    for (const auto& folder : folders)
        withStore(folder, [&](CloudItemSqliteManager& store) {
            // A raw value that matches no known state is left out of the totals rather than
            // failing the request.
            for (const auto& [raw, count] : store.countByState())
                if (const auto state = storage::cloudItemProcessingStatesFromRawValue(raw)) totals[*state] += count;
        });

    Json counts;
    // Indexing the map creates a zero for a state no folder reported, so every name in the table
    // appears, in the table's order.
    for (const auto& [state, name] : stateNames) counts[name] = totals[state];
    Json body;
    body["enabled"] = enabled;
    body["conditions_accepted"] = accepted;
    body["scanned_folders"] = folders.size();
    body["items"] = std::move(counts);
    return ApiResponse::json(200, body);
}

ApiResponse CloudHandler::items(const ApiRequest& request) const {
    const auto wanted = request.query("state");
    Json list = Json::array();
    for (const auto& folder : searchableFolderUrls())
        withStore(folder, [&](CloudItemSqliteManager& store) {
            for (const auto& url : store.getAllUploaded()) {
                // The paths and the item behind each are read separately, so a path whose item
                // isn't found is skipped.
                const auto item = store.pimCloudItemFileFor(url);
                if (!item) continue;
                const char* state = apiName(item->processingState);
                // Compares the characters of the name, exactly as written; an unknown state gives
                // an empty list, not an error.
                if (wanted && *wanted != state) continue;
                Json detail;
                detail["file_path"] = apiPathText(ula::composedIfUtf8(url.string()));
                detail["file_name"] = apiPathText(ula::composedIfUtf8(url.filename().string()));
                detail["folder_path"] = ula::composedIfUtf8(folder.string());
                detail["state"] = state;
                // Without a usable timestamp the key is missing from the item, not null.
                if (const auto date = modificationDate(item->fileModificationTimestamp))
                    detail["modification_date"] = *date;
                list.push_back(std::move(detail));
            }
        });
    Json body;
    // The size has to be read before the list is moved away on the next line.
    body["total"] = list.size();
    body["items"] = std::move(list);
    return ApiResponse::json(200, body);
}

// The first field present decides. acceptConditions goes before enabled, so false there withdraws
// consent even if enabled is true in the same body. Only a body with neither field, or none at
// all, reaches the cleanup below.
ApiResponse CloudHandler::sync(const ApiRequest& request) const {
    try {
        const auto asked = decodeCloudSyncBody(request.body);
        if (asked && asked->acceptConditions) {
            // The outer test asks whether the field is present, this one for its value: true is
            // refused, since consent can't be given through a request.
            if (*asked->acceptConditions) return consentRefused();
            OfficeConversionConsent::revoke(*settings);
            return syncAnswer(false, false, "Office conversion turned off, consent withdrawn");
        }
        if (asked && asked->enabled) {
            if (!*asked->enabled) {
                OfficeConversionConsent::revoke(*settings);
                return syncAnswer(false, false, "Office conversion turned off, consent withdrawn");
            }
            // Must come before the setting is written, or the service would be switched on without
            // consent to the current conditions.
            if (!OfficeConversionConsent::isCurrentVersionAccepted(*settings)) return consentRefused();
            settings->set(SettingsKeys::useCloudServiceKey, true);
            return syncAnswer(true, true, "Cloud service enabled");
        }
    } catch (const platform::SettingsError&) {
        return ApiResponse::error(500, "internal_error", "The settings could not be saved");
    }

    const bool accepted = OfficeConversionConsent::isCurrentVersionAccepted(*settings);
    if (!OfficeConversionConsent::isCloudConversionAllowed(*settings))
        return syncAnswer(false, accepted, "Cloud service is disabled");
    std::int64_t cleaned = 0;
    for (const auto& folder : searchableFolderUrls())
        withStore(folder, [&](CloudItemSqliteManager& store) {
            // Counted before marking, because the items no longer count as completed afterwards.
            // The counts are keyed by raw value, hence the cast, and a state without items may
            // have no entry.
            const auto counts = store.countByState();
            if (const auto completed = counts.find(static_cast<std::int64_t>(CloudItemProcessingStates::completed));
                completed != counts.end())
                cleaned += completed->second;
            store.markAllCompletedAsDeleted();
        });
    // The number is the sum over all folders: 3 completed items in one and none in another give
    // "Cleaned up 3 completed items".
    return syncAnswer(true, accepted,
                      cleaned < 1 ? "No completed items to clean up"
                                  : "Cleaned up " + std::to_string(cleaned) + " completed items");
}

} // namespace trovix::api
