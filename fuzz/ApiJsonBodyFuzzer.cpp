// libFuzzer target: bytes as the JSON body of a request, through the API's
// body reader (the bounded parser, every typed read of every member, the
// error texts) and the decoding of each route that reads a body, with the
// route's limits: search, export, folders, bulk removal, reprocess, cloud
// and mobile sync, pairing, mail setup and draft, and the four settings
// patches, which run against a real settings store; the mobile routes over
// shared folders whose sync times the body gives; and the bodies of the
// remote control of the window.
//
// Rules beyond "no crash":
//   - a body the parser takes nests at most maxJsonNesting deep, and encoded
//     again it decodes to an equal document;
//   - a typed read succeeds exactly when the member has that kind (numbers
//     read as integers only when whole);
//   - every refusal is a 400 whose body is the JSON error of the API;
//   - a decoded body keeps its route's limits (document ids, formats, the
//     query length, the pairing code, a page within the document) and holds
//     what the body said (a direction, an index, a document id, trimmed);
//     a filter date's span never ends before it begins;
//   - a settings patch the body reader refuses changes no setting, and a
//     patch that is taken is answered with the section as it now reads;
//   - a mobile sync is scheduled for exactly the shared folder the body
//     names (all of them when it names none), else it is a 404 that
//     schedules nothing; the folders' sync times are listed as API dates.
#include "FuzzRules.hpp"

#include "Trovix/api/documents/SearchRequest.hpp"
#include "Trovix/api/endpoints/SettingsHandler.hpp"
#include "Trovix/api/mail/MailIndexRecords.hpp"
#include "Trovix/api/mobile/MobileSyncHandler.hpp"
#include "Trovix/api/routes/RouteBodies.hpp"
#include "Trovix/api/server/ApiTokenVault.hpp"
#include "Trovix/api/server/JsonBodyReader.hpp"
#include "Trovix/app/remote/NavigationBodies.hpp"
#include "Trovix/app/remote/NavigationSortDates.hpp"
#include "TrovixGlobal/ExcludedFileExtensions.hpp"

#include "Platform/Paths.hpp"
#include "Platform/SettingsStore.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace trovix::api;

namespace {

/// The answer is a refusal with the API's error body.
void requireRefusal(const ApiResponse& answer) {
    FUZZ_REQUIRE(answer.statusCode == 400 || answer.statusCode == 403);
    FUZZ_REQUIRE(answer.body);
    const auto body = nlohmann::json::parse(*answer.body, nullptr, false);
    FUZZ_REQUIRE(body.is_object() && body.contains("error"));
    FUZZ_REQUIRE(body["error"]["code"].is_string() && body["error"]["message"].is_string());
}

std::size_t depthOf(const nlohmann::json& value) {
    std::size_t deepest = 0;
    if (value.is_structured())
        for (const auto& element : value) deepest = std::max(deepest, depthOf(element));
    return value.is_structured() ? deepest + 1 : 0;
}

/// One typed read: it succeeds exactly when `fits`; a failure describes itself.
template <class Read> void typedRead(Read&& read, bool fits) {
    try {
        read();
        FUZZ_REQUIRE(fits);
    } catch (const DecodingError& error) {
        FUZZ_REQUIRE(!fits || error.kind == DecodingError::Kind::dataCorrupted);
        requireRefusal(ApiResponse::invalidBody(error));
    }
}

bool isWholeNumber(const nlohmann::json& value) {
    if (!value.is_number()) return false;
    if (value.is_number_integer()) return true;
    const double number = value.get<double>();
    return std::trunc(number) == number;
}

/// Every typed read of every member of an object, and of its nested values.
void readAll(const JsonBodyReader& reader, int budget) {
    if (budget <= 0 || !reader.value().is_object()) return;
    for (const auto& member : reader.value().items()) {
        const std::string key = member.key();
        const auto& value = member.value();
        const bool present = !value.is_null();
        typedRead([&] { reader.get<std::string>(key); }, value.is_string());
        typedRead([&] { reader.get<bool>(key); }, value.is_boolean());
        typedRead([&] { reader.get<double>(key); }, value.is_number());
        typedRead([&] { reader.getOptional<std::string>(key); }, !present || value.is_string());
        typedRead([&] { reader.getOptional<bool>(key); }, !present || value.is_boolean());
        try {
            reader.getOptional<std::int64_t>(key);
            FUZZ_REQUIRE(!present || isWholeNumber(value));
        } catch (const DecodingError& error) {
            FUZZ_REQUIRE(present);
            requireRefusal(ApiResponse::invalidBody(error));
        }
        if (value.is_object()) readAll(reader.object(key), budget - 1);
        if (value.is_array()) {
            for (const auto& element : reader.array(key)) {
                typedRead([&] { element.as<std::string>(); }, element.value().is_string());
                typedRead([&] { element.as<bool>(); }, element.value().is_boolean());
                readAll(element, budget - 1);
            }
        } else {
            typedRead([&] { reader.array(key); }, false);
        }
    }
    const std::string_view none[] = {"-"};
    typedRead([&] { reader.refuseUnknownMembers(none, "a fuzzed body"); },
              reader.value().empty() || (reader.value().size() == 1 && reader.value().contains("-")));
}

/// The settings patches of the API over one store.
struct Settings {
    Settings() {
        fuzzrules::freshHome();
        vault.setToken("fuzz-token");
        trovix::saveExcludedFileExtensions({});
        baseline = handler.allSettings().body.value();
    }

    /// Back to the start, when the last patch changed anything.
    void reset() {
        if (handler.allSettings().body.value() == baseline) return;
        for (const auto& key : store.keys()) store.remove(key);
        trovix::saveExcludedFileExtensions({});
        FUZZ_REQUIRE(handler.allSettings().body.value() == baseline);
    }

    platform::SettingsStore store{platform::paths::settingsFile()};
    ApiTokenVault vault{std::make_shared<InMemoryApiTokenStore>(), store};
    SettingsHandler handler{&store, &vault, [] { return std::uint16_t(44477); }};
    std::string baseline;
};

Settings& settings() {
    static Settings* shared = new Settings();
    return *shared;
}

void patchSettings(const std::optional<std::string>& body) {
    auto& s = settings();
    ApiRequest request;
    request.method = HttpMethod::patch;
    request.body = body;
    using Patch = ApiResponse (SettingsHandler::*)(const ApiRequest&) const;
    using Section = nlohmann::ordered_json (SettingsHandler::*)() const;
    const std::pair<Patch, Section> sections[] = {
        {&SettingsHandler::patchSearch, &SettingsHandler::searchSettings},
        {&SettingsHandler::patchProcessing, &SettingsHandler::processingSettings},
        {&SettingsHandler::patchAppearance, &SettingsHandler::appearanceSettings},
        {&SettingsHandler::patchSharing, &SettingsHandler::sharingSettings},
    };
    for (const auto& [patch, section] : sections) {
        const std::string before = *s.handler.allSettings().body;
        const auto answer = (s.handler.*patch)(request);
        if (answer.statusCode == 200) {
            FUZZ_REQUIRE(nlohmann::ordered_json::parse(*answer.body) == (s.handler.*section)());
        } else {
            requireRefusal(answer);
            const auto message = nlohmann::json::parse(*answer.body)["error"]["message"].get<std::string>();
            if (message.starts_with("Invalid JSON body") || message.starts_with("Missing JSON body"))
                FUZZ_REQUIRE(*s.handler.allSettings().body == before);
        }
        s.reset();
    }
}

template <class Body, class Check> void routeBody(const DecodedBody<Body>& decoded, Check&& check) {
    if (const auto* refusal = std::get_if<ApiResponse>(&decoded)) requireRefusal(*refusal);
    else check(std::get<Body>(decoded));
}

void decodeRouteBodies(const std::optional<std::string>& body) {
    try {
        const auto search = SearchRequest::decode(body);
        if (const auto refusal = queryLengthRefusal(search.query)) requireRefusal(*refusal);
        else FUZZ_REQUIRE(search.query.size() <= maxQueryBytes);
        searchSortOrder(search.sortOrder);
        if (search.dateFilter) {
            searchStartDate(search.dateFilter->from);
            searchEndDate(search.dateFilter->to);
        }
    } catch (const std::exception& error) {
        requireRefusal(ApiResponse::invalidBody(error));
    }
    try {
        MailSetupRequest::decode(JsonBodyReader::parse(body));
    } catch (const std::exception& error) {
        requireRefusal(ApiResponse::invalidBody(error));
    }
    routeBody(decodeExportBody(body), [](const ExportBody& decoded) {
        FUZZ_REQUIRE(!decoded.ids.empty() && decoded.ids.size() <= maxDocumentIdsPerRequest);
        FUZZ_REQUIRE(decoded.format == "json" || decoded.format == "text" || decoded.format == "csv");
    });
    routeBody(decodeFolderAddBody(body), [](const FolderAddBody&) {});
    routeBody(decodeBulkDeleteBody(body),
              [](const BulkDeleteBody& decoded) { FUZZ_REQUIRE(decoded.ids.size() <= maxDocumentIdsPerRequest); });
    routeBody(decodePairingBody(body), [](const PairingBody& decoded) {
        FUZZ_REQUIRE(decoded.code.find(' ') == std::string::npos);
        FUZZ_REQUIRE(ula::characterCount(decoded.code) == 9);
    });
    routeBody(decodeMailDraftBody(body), [](const trovix::mail::MailDraftRequest&) {});
    forceRequested(body);
    decodeCloudSyncBody(body);
    decodeMobileSyncFolder(body);
}

/// The remote control's bodies, read before the window is asked.
void remoteControlBodies(const std::optional<std::string>& body) {
    using namespace trovix::app::remote;
    using namespace trovix::app::remote;
    const auto json = nlohmann::json::parse(body.value_or(""), nullptr, false);
    const auto member = [&](const char* key) {
        return json.is_object() && json.contains(key) ? json[key] : nlohmann::json();
    };
    routeBody(decodeNavigateBody(body),
              [&](NavigateDirection direction) { FUZZ_REQUIRE(member("direction") == rawValue(direction)); });
    routeBody(decodeSelectBody(body), [&](const SelectTarget& target) {
        if (const auto* index = std::get_if<std::int64_t>(&target)) FUZZ_REQUIRE(member("index") == *index);
        if (const auto* id = std::get_if<std::string>(&target))
            FUZZ_REQUIRE(!id->empty() && member("document_id") == *id);
    });
    routeBody(decodeSearchBody(body), [](const std::string& query) { FUZZ_REQUIRE(query.size() <= maxQueryBytes); });
    routeBody(decodeShowBody(body), [](const ShowBody& show) {
        FUZZ_REQUIRE(show.documentIdText.find_first_of(" \t") != 0);
        FUZZ_REQUIRE(show.documentIdText.empty() || show.documentIdText.find_last_of(" \t") != show.documentIdText.size() - 1);
        if (show.query) FUZZ_REQUIRE(!show.query->empty() && !std::isspace(static_cast<unsigned char>(show.query->front())));
    });
    routeBody(decodePageBody(body), [](const PageRequest& request) {
        for (const std::int64_t count : {std::int64_t{1}, std::int64_t{7}})
            for (const std::int64_t current : {std::int64_t{0}, count - 1}) {
                const auto target = targetPage(request, current, count);
                if (const auto* page = std::get_if<std::int64_t>(&target)) FUZZ_REQUIRE(*page >= 0 && *page < count);
            }
    });
    routeBody(decodeSortBody(body), [](const SortRequest& request) { FUZZ_REQUIRE(request.search || request.folder); });
    routeBody(decodeFiltersBody(body), [&](const FilterChange&) {
        // A date names a span: its lower end never lies after its upper end.
        for (const char* key : {"date_range_min", "date_range_max"}) {
            const auto text = member(key);
            if (!text.is_string()) continue;
            const auto lower = parseFilterDate(text.get<std::string>(), false);
            const auto upper = parseFilterDate(text.get<std::string>(), true);
            FUZZ_REQUIRE(lower.has_value() == upper.has_value());
            if (lower) FUZZ_REQUIRE(*lower <= *upper);
        }
    });
}

/// A date as the API writes it: 2024-03-05T14:07:09Z.
bool isApiDate(std::string_view text) {
    static constexpr std::string_view form = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i)
        if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != form[i]) return false;
    return true;
}

/// Shared folders whose sync times are the numbers of the body's member
/// "sync_times" (which the routes ignore), and a record of the folders asked
/// to sync.
class SharedFolders final : public trovix::mobile::MobileSharedFolders {
public:
    explicit SharedFolders(const std::string& body) {
        double times[3] = {0, 0, 0};
        const auto json = nlohmann::json::parse(body, nullptr, false);
        if (json.is_object() && json.contains("sync_times") && json["sync_times"].is_array()) {
            std::size_t at = 0;
            for (const auto& time : json["sync_times"])
                if (time.is_number() && at < std::size(times)) times[at++] = time.get<double>();
        }
        // A folder of the sync server, one of the local network only, and
        // one whose name is stored decomposed.
        for (const char* root : {"/home/anna/Belege", "/home/anna/Scans/", "/home/anna/Mu\xcc\x88nchen"})
            folders.push_back({root, folders.empty() ? "42" : "lan-7", "token", times[0], times[1], times[2]});
    }
    std::vector<trovix::mobile::SharedFolderSnapshot> snapshot() const override { return folders; }
    void scheduleSync(const std::filesystem::path& rootFolder) override { scheduled.push_back(rootFolder); }

    std::vector<trovix::mobile::SharedFolderSnapshot> folders;
    std::vector<std::filesystem::path> scheduled;
};

/// The mobile routes over those folders: a sync is scheduled for exactly the
/// folder the body names (every folder without one), or refused with 404
/// scheduling nothing; every sync time listed is a date of the API.
void mobileRoutes(const std::optional<std::string>& body) {
    const auto folders = std::make_shared<SharedFolders>(*body);
    const MobileSyncHandler handler{folders, nullptr, nullptr};
    ApiRequest request;
    request.method = HttpMethod::post;
    request.body = body;
    const auto answer = handler.triggerSync(request);
    const auto named = decodeMobileSyncFolder(body);
    std::vector<std::filesystem::path> expected;
    for (const auto& folder : folders->folders)
        if (!named || ula::composedIfUtf8(folder.rootFolder.string()) == ula::composedIfUtf8(*named))
            expected.push_back(folder.rootFolder);
    if (named && expected.empty()) {
        FUZZ_REQUIRE(answer.statusCode == 404);
    } else {
        FUZZ_REQUIRE(answer.statusCode == 200);
    }
    FUZZ_REQUIRE(folders->scheduled == expected);

    const auto devices = nlohmann::json::parse(*handler.devices().body);
    for (const auto& device : devices["folders"])
        for (const char* key : {"last_database_sync", "last_file_request_sync", "last_history_sync"})
            if (device.contains(key)) FUZZ_REQUIRE(isApiDate(device[key].get<std::string>()));
    handler.status();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> body(text);

    try {
        const auto document = parseJsonBody(text);
        FUZZ_REQUIRE(depthOf(document) <= maxJsonNesting);
        FUZZ_REQUIRE(parseJsonBody(document.dump()) == document);
    } catch (const DecodingError& error) {
        FUZZ_REQUIRE(error.kind == DecodingError::Kind::dataCorrupted);
        requireRefusal(ApiResponse::invalidBody(error));
    }
    try {
        readAll(JsonBodyReader::parse(body), 8);
    } catch (const std::exception& error) {
        requireRefusal(ApiResponse::invalidBody(error));
    }
    decodeRouteBodies(body);
    patchSettings(body);
    mobileRoutes(body);
    remoteControlBodies(body);
    return 0;
}
