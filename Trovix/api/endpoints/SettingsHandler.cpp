/*
 * Answers the settings as JSON sections and applies partial changes to four of them. Readers
 * replace a missing or wrongly typed value with a default. Each patch runs through runPatch: the
 * body is parsed and checked for unknown members, the section's lambda decodes all its members and
 * then writes them through a PatchWriter, and the reply is the section read again. The flag tables
 * drive reading, decoding, writing and the list of accepted members, so a new flag takes one row.
 * Writes are not rolled back when a later member is refused.
 */
#include "Trovix/api/endpoints/SettingsHandler.hpp"

#include "Trovix/api/endpoints/CloudHandler.hpp"
#include "Trovix/api/server/ApiTokenVault.hpp"
#include "Trovix/api/server/JsonBodyReader.hpp"
#include "TrovixGlobal/ExcludedFileExtensions.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace trovix::api {
namespace {

using Json = nlohmann::ordered_json;
namespace k = SettingsKeys;

/// The key of the chosen style; the style model keeps its choice under it.
constexpr const char* selectedStyleTypeKey = "selectedStyleType";
// Compared exactly and stored as they stand, so "dark" is refused where "Dark" is accepted.
constexpr std::array<const char*, 3> styleTypeNames{"Auto", "Light", "Dark"};

/// The result counts of the limit types 0 to 4; type 5 has no limit.
constexpr std::array<std::int64_t, 5> resultLimitCounts{25, 100, 250, 500, 1000};

// Reads take a stored value only when it has the member's JSON type.

bool storedBool(const platform::SettingsStore& settings, const char* key, bool fallback) {
    const auto value = settings.value(key);
    // Nothing is converted: a stored 1 or "true" gives the fallback.
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

std::int64_t storedInteger(const platform::SettingsStore& settings, const char* key, std::int64_t fallback) {
    const auto value = settings.value(key);
    // A number stored with a fraction part, even 3.0, is a float to the JSON library and gives the
    // fallback.
    if (!value || !value->is_number_integer()) return fallback;
    // The library keeps non-negative parsed integers as unsigned, and reading one above the signed
    // maximum would wrap it. 9223372036854775808 would come out negative, so it gives the fallback
    // instead.
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return fallback;
    return value->get<std::int64_t>();
}

double storedNumber(const platform::SettingsStore& settings, const char* key, double fallback) {
    const auto value = settings.value(key);
    // Integers and floats both count as numbers here, so a stored 13 reads as 13.0.
    return value && value->is_number() ? value->get<double>() : fallback;
}

std::string storedText(const platform::SettingsStore& settings, const char* key, const char* fallback) {
    const auto value = settings.value(key);
    return value && value->is_string() ? value->get<std::string>() : fallback;
}

/// A truth-valued member and where it is kept.
struct BoolSetting {
    // The name in the JSON answer and in a patch body.
    const char* member;
    // The name in the settings store, which may differ from the member's.
    const char* key;
    // Answered while no truth value is stored; a patch doesn't write it.
    bool fallback;
};

// Row order is both the order of the members in the answer and the order in which a patch writes
// them.
constexpr BoolSetting searchFlags[] = {
    {"show_ocr_rects", k::showOcrRectsKey, true},
    {"animate_ocr_rects", k::animateOcrRectsKey, true},
    {"show_edited_checkbox", k::checkBoxFuerBearbeitetEinblenden, false},
};

constexpr BoolSetting processingFlags[] = {
    {"low_res_images", k::lowResImagesKey, false},
    {"ignore_small_images", k::ignoreSmallImagesKey, true},
    {"slow_hard_drive", k::slowHardDrive, false},
    {"disable_idle_timer", k::disableIdleTimerKey, true},
};

constexpr BoolSetting appearanceFlags[] = {
    {"show_path_bar", k::settingsShowPathBarKey, true},
    {"show_busy_indicator", k::showBusyIndicatorKey, true},
    {"always_show_busy_indicator", k::alwaysShowBusyIndicatorKey, false},
    {"show_transcript_item_numbers", k::showTranscriptItemNumbersKey, true},
    {"auto_toggle_transcript", k::autoToggleTranscriptKey, true},
    {"reset_transcript_on_close", k::resetTranscriptKey, false},
    {"show_not_processed_indicator", k::showListViewModifiedFileIndicatorKey, true},
    {"show_busy_sheet", k::showBusySheetKey, true},
    {"show_path_in_list_header", k::showPathInListHeader, true},
    {"show_file_type_icons", k::showFileTypeIconsKey, true},
};

void putFlags(Json& section, const platform::SettingsStore& settings, std::span<const BoolSetting> flags) {
    // The answer type keeps insertion order, so the flags land between whatever the caller puts in
    // before and after.
    for (const auto& flag : flags) section[flag.member] = storedBool(settings, flag.key, flag.fallback);
}

/// The flags' members of a patch body, in table order; throws when one isn't a truth value.
std::vector<std::optional<bool>> decodeFlags(const JsonBodyReader& body, std::span<const BoolSetting> flags) {
    // Entry i belongs to table row i, and an absent member still takes its place as an empty
    // optional. PatchWriter::flags pairs them by index, so both calls need the same table.
    std::vector<std::optional<bool>> values;
    for (const auto& flag : flags) values.push_back(body.getOptional<bool>(flag.member));
    return values;
}

/// Applies the members of a decoded patch one after another. After the first
/// refused member it writes nothing more; `failure` then holds the answer.
class PatchWriter {
public:
    explicit PatchWriter(platform::SettingsStore& settings) : settings(settings) {}

    void write(const char* key, nlohmann::json value) {
        // Once a member was refused this does nothing, so callers can go on through their
        // remaining members without testing for failure.
        if (!failure) settings.set(key, std::move(value));
    }
    void refuse(ApiResponse answer) {
        // The first refusal stays, so the answer names the first member refused in the order of
        // the section's lambda, not in the order of the body.
        if (!failure) failure = std::move(answer);
    }
    void refuse(std::string_view message) { refuse(ApiResponse::error(400, "bad_request", message)); }

    void flags(const std::vector<std::optional<bool>>& values, std::span<const BoolSetting> table) {
        // Tests whether a value is present, not whether it is true, so an explicit false is stored
        // while an absent flag keeps its old value.
        for (std::size_t i = 0; i < table.size(); ++i)
            if (values[i]) write(table[i].key, *values[i]);
    }
    /// An integer within [lowest, highest].
    void integer(const std::optional<std::int64_t>& value, const char* key, std::int64_t lowest,
                 std::int64_t highest, std::string_view message) {
        // An absent member leaves the store as it is; the default isn't written.
        if (!value) return;
        // Both ends are allowed: for 1 to 5, the values 1 and 5 pass, 0 and 6 are refused.
        if (*value < lowest || *value > highest) return refuse(message);
        write(key, *value);
    }
    /// A number of at least `lowest`, and at most `highest` when there is one.
    void number(const std::optional<double>& value, const char* key, double lowest, std::optional<double> highest,
                std::string_view message) {
        if (!value) return;
        // Without `highest` there is no upper limit, as for the number of recent scan items.
        if (*value < lowest || (highest && *value > *highest)) return refuse(message);
        write(key, *value);
    }
    /// Runs `step` unless a member was refused before.
    template <class Step> void then(Step&& step) {
        // For changes that don't go through write(), such as revoking consent or saving the
        // extension list; called directly, they would run even after a refusal.
        if (!failure) step();
    }

    // Both the gate for further writes and the answer runPatch returns after `apply`.
    std::optional<ApiResponse> failure;

private:
    platform::SettingsStore& settings;
};

/// The members a patch of a section may hold: `before`, the flags, `after`.
std::vector<std::string_view> sectionMembers(std::initializer_list<std::string_view> before,
                                             std::span<const BoolSetting> flags,
                                             std::initializer_list<std::string_view> after) {
    // The list holds views, not copies, so the texts must outlive it. Callers keep the list in a
    // function static and pass literals and the constant tables, which last as long as the
    // process.
    std::vector<std::string_view> members(before);
    for (const auto& flag : flags) members.emplace_back(flag.member);
    members.insert(members.end(), after);
    return members;
}

/// The common course of a patch: a body that can't be decoded, or holds a
/// member the section doesn't have, is 400 before anything is written
/// (`apply` decodes the whole body before its first write); a refused member
/// ends the request with its answer; else the section read again.
template <class Apply, class Reread>
ApiResponse runPatch(const ApiRequest& request, platform::SettingsStore& settings,
                     const std::vector<std::string_view>& members, std::string_view section, Apply&& apply,
                     Reread&& reread) {
    try {
        const auto body = JsonBodyReader::parse(request.body);
        // Runs before the writer exists, so a misspelt member stops the request with the store
        // unchanged.
        body.refuseUnknownMembers(members, "the " + std::string(section) + " settings");
        PatchWriter writer(settings);
        apply(body, writer);
        if (writer.failure) return *writer.failure;
    } catch (const platform::SettingsError&) {
        // Caught ahead of the general handler, so that a failed save isn't answered as a bad body.
        // Members written before the failure stay written.
        return ApiResponse::error(500, "internal_error", "The settings could not be saved");
    } catch (const std::exception& error) {
        return ApiResponse::invalidBody(error);
    }
    // Stands outside the try block, so an exception while reading back goes to the caller and
    // isn't reported as an invalid body.
    return ApiResponse::json(200, reread());
}

/// The category the file-types answer gives a kind.
const char* answeredCategory(FileKind kind) {
    // The order decides: images and plain text are sorted out first, then the office kinds, and
    // whatever is left is a "document".
    if (kind == FileKind::image) return "image";
    if (kind == FileKind::plainText) return "text";
    if (isOfficeKind(kind)) return "cloud_document";
    return "document";
}

} // namespace

ApiResponse SettingsHandler::allSettings() const {
    // Each section reads the store for itself, so a change made meanwhile can show in a later
    // section and not in an earlier one.
    Json body;
    body["search"] = searchSettings();
    body["processing"] = processingSettings();
    body["server"] = serverSettings();
    body["appearance"] = appearanceSettings();
    body["sharing"] = sharingSettings();
    return ApiResponse::json(200, body);
}

nlohmann::ordered_json SettingsHandler::searchSettings() const {
    // The default type 2 stands for index 2 of the counts, a limit of 250.
    const std::int64_t limitType = storedInteger(*settings, k::limitSearchResultsTypeKey, 2);
    Json section;
    section["min_char_count"] = storedInteger(*settings, k::startSearchCharacterCountKey, 3);
    // Guards the index and leaves result_limit out when no count applies: type 5, or a stored
    // value such as -1 or 9. The type itself is answered in either case.
    if (limitType >= 0 && limitType < static_cast<std::int64_t>(resultLimitCounts.size()))
        section["result_limit"] = resultLimitCounts[static_cast<std::size_t>(limitType)];
    section["result_limit_type"] = limitType;
    putFlags(section, *settings, searchFlags);
    section["auto_search_delay"] = storedInteger(*settings, k::automaticallySearchAfterKey, 1);
    return section;
}

nlohmann::ordered_json SettingsHandler::processingSettings() const {
    Json extensions = Json::array();
    for (const auto& entry : loadExcludedFileExtensions())
        extensions.push_back({{"extension", entry.extensionName}, {"info", entry.info}, {"active", entry.isToggled}});
    Json section;
    putFlags(section, *settings, processingFlags);
    // Taken from the consent check, not from the bare switch that a patch writes.
    section["use_cloud_service"] = OfficeConversionConsent::isCloudConversionAllowed(*settings);
    section["exclude_by_extension"] = storedBool(*settings, k::excludeFilesWithPathExtensionActive, false);
    section["excluded_extensions"] = std::move(extensions);
    return section;
}

nlohmann::ordered_json SettingsHandler::serverSettings() const {
    std::optional<std::string> token;
    // Without a vault the token stays empty and token_set is false.
    if (vault) token = vault->currentToken();
    Json section;
    section["enabled"] = storedBool(*settings, k::apiServerEnabledKey, false);
    section["configured_port"] = storedInteger(*settings, k::apiServerPortKey, 44477);
    // Calling an empty std::function would throw, so an unset one is answered as port 0, which can
    // differ from the configured port.
    section["actual_port"] = actualPort ? actualPort() : 0;
    section["auth_enabled"] = true;
    // Tells whether a token exists; its text isn't answered.
    section["token_set"] = token && !token->empty();
    section["file_transfer_enabled"] = storedBool(*settings, k::apiFileTransferEnabledKey, false);
    return section;
}

nlohmann::ordered_json SettingsHandler::appearanceSettings() const {
    Json section;
    section["style_type"] = storedText(*settings, selectedStyleTypeKey, "Auto");
    putFlags(section, *settings, appearanceFlags);
    // Read as a floating-point number, so a size of 12.5 survives the round trip.
    section["font_size"] = storedNumber(*settings, k::listFontSizeKey, 13);
    return section;
}

nlohmann::ordered_json SettingsHandler::sharingSettings() const {
    Json section;
    section["show_recent_scan_items"] = storedBool(*settings, k::showRecentScanItems, true);
    // patchSharing stores this as a double, and storedInteger would reject a stored 30.0 and
    // answer the default, hence the read as a number.
    section["number_of_recent_scan_items"] = storedNumber(*settings, k::numberOfRecentScanItems, 25);
    return section;
}

ApiResponse SettingsHandler::fileTypes() const {
    return ApiResponse::json(200, fileTypesAnswer(knownFileTypes()));
}

nlohmann::ordered_json SettingsHandler::fileTypesAnswer(std::span<const FileType> types) {
    Json list = Json::array();
    for (const auto& type : types)
        list.push_back({{"extension", type.extension}, {"category", answeredCategory(type.kind)}});
    Json body;
    body["file_types"] = std::move(list);
    return body;
}

ApiResponse SettingsHandler::patchSearch(const ApiRequest& request) const {
    // Built on the first call and shared by later ones; the language makes this initialisation
    // thread-safe.
    static const auto members = sectionMembers({"min_char_count", "result_limit", "result_limit_type"}, searchFlags,
                                               {"auto_search_delay"});
    return runPatch(
        request, *settings, members, "search",
        [](const JsonBodyReader& body, PatchWriter& writer) {
            // Everything is decoded before the first write, so a text given for auto_search_delay,
            // the last member, fails while min_char_count is still unwritten.
            const auto minCharCount = body.getOptional<std::int64_t>("min_char_count");
            const auto resultLimit = body.getOptional<std::int64_t>("result_limit");
            const auto resultLimitType = body.getOptional<std::int64_t>("result_limit_type");
            const auto flags = decodeFlags(body, searchFlags);
            const auto autoSearchDelay = body.getOptional<std::int64_t>("auto_search_delay");

            writer.integer(minCharCount, k::startSearchCharacterCountKey, 1, 5, "min_char_count must be between 1 and 5");
            // The type wins when both are sent: result_limit is then ignored, even if its value
            // isn't one of the listed counts.
            if (resultLimitType) {
                writer.integer(resultLimitType, k::limitSearchResultsTypeKey, 0, 5,
                               "result_limit_type must be between 0 and 5");
            } else if (resultLimit) {
                // The position in the table is the type to store: 250 is found at index 2, so 2 is
                // written, while 300 is refused. "No limit" has no count and can be chosen by type
                // 5 alone.
                const auto found = std::find(resultLimitCounts.begin(), resultLimitCounts.end(), *resultLimit);
                if (found == resultLimitCounts.end())
                    writer.refuse("result_limit must be one of: 25, 100, 250, 500, 1000");
                else
                    writer.write(k::limitSearchResultsTypeKey, found - resultLimitCounts.begin());
            }
            // After {"min_char_count": 4, "result_limit": 300} the 4 is stored, but the flags and
            // the delay are skipped and the answer is 400.
            writer.flags(flags, searchFlags);
            writer.integer(autoSearchDelay, k::automaticallySearchAfterKey, 0, 5,
                           "auto_search_delay must be between 0 and 5");
        },
        [this] { return searchSettings(); });
}

ApiResponse SettingsHandler::patchProcessing(const ApiRequest& request) const {
    static const auto members =
        sectionMembers({}, processingFlags, {"use_cloud_service", "exclude_by_extension", "excluded_extensions"});
    return runPatch(
        request, *settings, members, "processing",
        [this](const JsonBodyReader& body, PatchWriter& writer) {
            const auto flags = decodeFlags(body, processingFlags);
            const auto useCloudService = body.getOptional<bool>("use_cloud_service");
            const auto excludeByExtension = body.getOptional<bool>("exclude_by_extension");
            std::optional<std::vector<ExcludedFileExtension>> excluded;
            // A missing or null member leaves the stored list alone, whereas an empty array yields
            // an engaged, empty vector and so saves an empty list.
            if (const auto& value = body.value(); value.contains("excluded_extensions") &&
                                                  !value.at("excluded_extensions").is_null()) {
                excluded.emplace();
                for (const auto& element : body.array("excluded_extensions")) {
                    ExcludedFileExtension entry;
                    // The extension is the one required member; info defaults to an empty text and
                    // active to true. A decoding error here comes before the first write.
                    entry.extensionName = element.get<std::string>("extension");
                    entry.info = element.getOptional<std::string>("info").value_or("");
                    entry.isToggled = element.getOptional<bool>("active").value_or(true);
                    excluded->push_back(std::move(entry));
                }
            }

            // Only the user can consent, in the application; before anything is written.
            if (useCloudService == true && !OfficeConversionConsent::isCurrentVersionAccepted(*settings))
                return writer.refuse(ApiResponse::error(403, "forbidden", consentOnlyInAppMessage));
            // Reached when conversion isn't being switched on, or when the current terms are
            // accepted.
            writer.flags(flags, processingFlags);
            // An absent optional equals neither true nor false, so leaving the member out triggers
            // neither of these two lines.
            if (useCloudService == true) writer.write(k::useCloudServiceKey, true);
            // Switching off withdraws the consent as well, so a later true is answered 403 until
            // the user accepts the terms again in the application.
            if (useCloudService == false) writer.then([this] { OfficeConversionConsent::revoke(*settings); });
            if (excludeByExtension) writer.write(k::excludeFilesWithPathExtensionActive, *excludeByExtension);
            // Saves the sent list as a whole; entries aren't merged with the stored ones, so a
            // client has to send those it wants to keep.
            if (excluded) writer.then([&] { saveExcludedFileExtensions(*excluded); });
        },
        [this] { return processingSettings(); });
}

ApiResponse SettingsHandler::patchAppearance(const ApiRequest& request) const {
    static const auto members = sectionMembers({"style_type"}, appearanceFlags, {"font_size"});
    return runPatch(
        request, *settings, members, "appearance",
        [](const JsonBodyReader& body, PatchWriter& writer) {
            const auto styleType = body.getOptional<std::string>("style_type");
            const auto flags = decodeFlags(body, appearanceFlags);
            const auto fontSize = body.getOptional<double>("font_size");

            if (styleType) {
                // Checked ahead of the other writes, so an unknown style leaves the whole section
                // unchanged.
                if (std::find(styleTypeNames.begin(), styleTypeNames.end(), *styleType) == styleTypeNames.end())
                    return writer.refuse("style_type must be one of: Auto, Light, Dark");
                writer.write(selectedStyleTypeKey, *styleType);
            }
            writer.flags(flags, appearanceFlags);
            // Checked last: with "Dark" and a size of 30, the style is already stored when the
            // size is refused.
            writer.number(fontSize, k::listFontSizeKey, 10, 24, "font_size must be between 10 and 24");
        },
        [this] { return appearanceSettings(); });
}

ApiResponse SettingsHandler::patchSharing(const ApiRequest& request) const {
    static const auto members = sectionMembers({}, {}, {"show_recent_scan_items", "number_of_recent_scan_items"});
    return runPatch(
        request, *settings, members, "sharing",
        [](const JsonBodyReader& body, PatchWriter& writer) {
            const auto show = body.getOptional<bool>("show_recent_scan_items");
            // Read as a double, so 2.5 is accepted and stored as such, while 0.5 falls below the
            // minimum of 1.
            const auto count = body.getOptional<double>("number_of_recent_scan_items");

            if (show) writer.write(k::showRecentScanItems, *show);
            writer.number(count, k::numberOfRecentScanItems, 1, std::nullopt,
                          "number_of_recent_scan_items must be at least 1");
        },
        [this] { return sharingSettings(); });
}

} // namespace trovix::api
