// The settings endpoints on the real server: every section read from a real
// settings file (only values of the member's own type count), patches checked
// member by member, the conversion consent that only the application can
// give, the excluded-extensions file, the server's own state and the fixed
// list of file types.
#include "TestApi.hpp"

#include "TestSupport/Unprivileged.hpp"
#include "Trovix/api/endpoints/SettingsHandler.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace trovix::api {
namespace {

using Json = nlohmann::json;
using testing::consentMessage;
using testing::TestApi;

// Inserting the stream buffer copies the whole file in one step. A file that can't be opened gives
// an empty string, and Json::parse then throws on it, so a missing file fails the test instead of
// passing as empty settings.
std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// gtest builds a new fixture for each TEST_F, so every test begins with its own server, settings
// and token, and nothing stored by one test reaches the next. The server is already started when
// the test body runs, so api.port() can be used at once.
class SettingsEndpointsTest : public ::testing::Test {
protected:
    SettingsEndpointsTest() { api.start(); }

    // A wrong status is reported with the target, but the test goes on. If the body is not JSON
    // either, parse throws and ends the test.
    Json getJson(const std::string& target) {
        const auto response = api.get(target);
        EXPECT_EQ(response.status, 200) << target;
        return Json::parse(response.body);
    }
    // An empty body is sent without Content-Type and Content-Length, which is how the "Missing
    // JSON body" case is made. Otherwise Content-Length is the size of the body in bytes and has
    // to match what follows the headers.
    testsupport::RawHttpResponse patch(const std::string& section, const std::string& body) {
        const std::string headers = body.empty() ? "" : "Content-Type: application/json\r\nContent-Length: " +
                                                            std::to_string(body.size()) + "\r\n";
        return api.exchange(api.request("PATCH", "/api/v1/settings/" + section, headers, body));
    }
    /// What the settings file holds now, re-read from disk.
    Json storedSettings() const { return Json::parse(fileText(api.settings.file())); }
    // Sets one key at a time under the settings file's own names, not the names the API uses. The
    // JSON type of each value is what the tests are after: "4" goes in as a string and 4 as an
    // integer.
    void store(const Json& values) {
        for (const auto& [key, value] : values.items()) api.settings.set(key, value);
    }
    // Stands for the user's consent by setting version, date and acceptance together. It leaves
    // useCloudServiceKey alone, so conversion still has to be turned on by a patch.
    void acceptCurrentConsent() {
        api.settings.set("officeConversionConsentVersionKey", OfficeConversionConsent::currentConsentVersion);
        api.settings.set("officeConversionConsentDateKey", 1'790'000'000.0);
        api.settings.set("acceptCloudServiceConditionsKey", true);
    }

    TestApi api;
};

// The full answer while no settings key is set. The port is a parameter because the server binds a
// different free one per test, and token_set is true because TestApi makes a token in its
// constructor. result_limit 250 belongs to result_limit_type 2. Comparing Json values ignores
// member order and treats 13 and 13.0 as equal, so this checks neither order nor number type.
Json defaultSections(std::uint16_t port) {
    return Json{
        {"search",
         {{"min_char_count", 3},
          {"result_limit", 250},
          {"result_limit_type", 2},
          {"show_ocr_rects", true},
          {"animate_ocr_rects", true},
          {"show_edited_checkbox", false},
          {"auto_search_delay", 1}}},
        {"processing",
         {{"low_res_images", false},
          {"ignore_small_images", true},
          {"slow_hard_drive", false},
          {"disable_idle_timer", true},
          {"use_cloud_service", false},
          {"exclude_by_extension", false},
          {"excluded_extensions", Json::array()}}},
        {"server",
         {{"enabled", false},
          {"configured_port", 44477},
          {"actual_port", port},
          {"auth_enabled", true},
          {"token_set", true},
          {"file_transfer_enabled", false}}},
        {"appearance",
         {{"style_type", "Auto"},
          {"show_path_bar", true},
          {"show_busy_indicator", true},
          {"always_show_busy_indicator", false},
          {"show_transcript_item_numbers", true},
          {"auto_toggle_transcript", true},
          {"reset_transcript_on_close", false},
          {"show_not_processed_indicator", true},
          {"show_busy_sheet", true},
          {"show_path_in_list_header", true},
          {"show_file_type_icons", true},
          {"font_size", 13.0}}},
        {"sharing", {{"show_recent_scan_items", true}, {"number_of_recent_scan_items", 25.0}}},
    };
}

// Runs in three stages on one server: the defaults with their order, then stored values of wrong
// types, then valid ones written over the same keys. The second stage must look exactly like the
// first.
TEST_F(SettingsEndpointsTest, sectionsReadOnlyValuesOfTheirOwnTypeAndNeverTheToken) {
    const auto all = api.get("/api/v1/settings");
    ASSERT_EQ(all.status, 200);
    // Members in declaration order.
    const auto ordered = nlohmann::ordered_json::parse(all.body);
    std::vector<std::string> sections;
    for (const auto& [name, ignored] : ordered.items()) sections.push_back(name);
    EXPECT_EQ(sections, (std::vector<std::string>{"search", "processing", "server", "appearance", "sharing"}));
    std::vector<std::string> searchMembers;
    for (const auto& [name, ignored] : ordered["search"].items()) searchMembers.push_back(name);
    EXPECT_EQ(searchMembers, (std::vector<std::string>{"min_char_count", "result_limit", "result_limit_type",
                                                       "show_ocr_rects", "animate_ocr_rects", "show_edited_checkbox",
                                                       "auto_search_delay"}));
    EXPECT_EQ(Json::parse(all.body), defaultSections(api.port()));

    // Values of another type read as the default.
    store({{"startSearchCharacterCountKey", "4"}, {"showOcrRectsKey", 0}, {"listFontSizeKey", "18"},
           {"selectedStyleType", 2}, {"apiServerPortKey", 44480.5}, {"numberOfRecentScanItems", true},
           {"apiServerEnabledKey", "true"}, {"limitSearchResultsTypeKey", 1.0}});
    // Whole numbers don't excuse a wrong type: 1.0 is a floating-point value and does not count
    // for the integer result_limit_type, just as 0 does not count for a boolean. One value taken
    // over would make the whole comparison fail.
    EXPECT_EQ(getJson("/api/v1/settings"), defaultSections(api.port()));

    // The integer 18 is accepted for font_size, since a floating-point member takes any number,
    // while the integer members above refused 44480.5 and 1.0.
    store({{"startSearchCharacterCountKey", 4}, {"showOcrRectsKey", false}, {"listFontSizeKey", 18},
           {"selectedStyleType", "Dark"}, {"apiServerPortKey", 80}, {"numberOfRecentScanItems", 7.5},
           {"apiServerEnabledKey", true}, {"limitSearchResultsTypeKey", 5}, {"slowHardDrive", true},
           {"apiFileTransferEnabledKey", true}});
    // Starts from the defaults and changes only what was stored, so the comparison also proves
    // that the other members kept their default values.
    auto expected = defaultSections(api.port());
    expected["search"]["min_char_count"] = 4;
    expected["search"]["show_ocr_rects"] = false;
    expected["search"].erase("result_limit"); // type 5: no limit
    expected["search"]["result_limit_type"] = 5;
    expected["processing"]["slow_hard_drive"] = true;
    expected["server"]["configured_port"] = 80; // as stored, unchecked
    expected["server"]["enabled"] = true;
    expected["server"]["file_transfer_enabled"] = true;
    expected["appearance"]["style_type"] = "Dark";
    expected["appearance"]["font_size"] = 18.0;
    expected["sharing"]["number_of_recent_scan_items"] = 7.5;
    EXPECT_EQ(getJson("/api/v1/settings"), expected);
    // A section asked for alone must be the same object as its part of the full answer.
    for (const char* section : {"search", "processing", "server", "appearance", "sharing"})
        EXPECT_EQ(getJson(std::string("/api/v1/settings/") + section), expected[section]) << section;

    // Only whether a token is set, never the token.
    EXPECT_EQ(api.get("/api/v1/settings").body.find(api.token), std::string::npos);
}

// Nothing is rolled back in these cases; the refusal has to come before the first write. Wrong
// types, unknown members and missing consent are found before writing starts. Range errors are met
// member by member, so the cases that pair one with a good member put the bad one earlier in the
// section's order.
TEST_F(SettingsEndpointsTest, badPatchesAreRefusedBeforeAnythingIsWritten) {
    api.settings.set("showPathInListHeader", true); // the file exists
    struct BadPatch {
        const char* section;
        std::string body;
        int status;
        // Empty where only the prefix "Invalid JSON body: " is checked instead of the full text.
        std::string message;
    };
    // The order that counts is the section's, not the body's. In
    // {"show_ocr_rects":false,"min_char_count":0} the good member comes first in the text, but
    // min_char_count comes first in the section, so it is refused before show_ocr_rects is
    // written. The consent case differs: low_res_images precedes use_cloud_service in the section,
    // yet must stay unwritten, so consent has to be checked ahead of all writes.
    const BadPatch cases[] = {
        {"search", "", 400, "Missing JSON body"},
        {"search", "[1]", 400, "Invalid JSON body: the body must be an object, but is an array."},
        {"search", "{\"min_char_count\":", 400, ""},
        {"search", R"({"min_char_count":"3"})", 400,
         "Invalid JSON body: field `min_char_count` must be an integer, but is a string."},
        {"search", R"({"min_char_count":2.5})", 400, ""},
        {"search", R"({"show_ocr_rects":false,"min_char_count":0})", 400, "min_char_count must be between 1 and 5"},
        {"search", R"({"show_ocr_rects":1})", 400,
         "Invalid JSON body: field `show_ocr_rects` must be a boolean, but is a number."},
        {"search", R"({"result_limit":50,"show_ocr_rects":false})", 400,
         "result_limit must be one of: 25, 100, 250, 500, 1000"},
        {"search", R"({"result_limit_type":6})", 400, "result_limit_type must be between 0 and 5"},
        {"search", R"({"min_char_count":-1})", 400, "min_char_count must be between 1 and 5"},
        {"processing", R"({"excluded_extensions":[{"extension":"tmp"},{"info":"x"}],"low_res_images":true})", 400,
         "Invalid JSON body: missing field `excluded_extensions[1].extension`."},
        {"processing", R"({"excluded_extensions":"tmp"})", 400,
         "Invalid JSON body: field `excluded_extensions` must be an array, but is a string."},
        {"processing", R"({"use_cloud_service":true,"low_res_images":true})", 403, consentMessage},
        {"appearance", R"({"style_type":"dark","show_path_bar":false})", 400,
         "style_type must be one of: Auto, Light, Dark"},
        {"appearance", R"({"font_size":"14"})", 400,
         "Invalid JSON body: field `font_size` must be a number, but is a string."},
        {"appearance", R"({"font_size":24.5})", 400, "font_size must be between 10 and 24"},
        {"sharing", R"({"number_of_recent_scan_items":0.5})", 400, "number_of_recent_scan_items must be at least 1"},
        {"sharing", R"({"show_recent_scan_items":"no"})", 400,
         "Invalid JSON body: field `show_recent_scan_items` must be a boolean, but is a string."},
        // A member the section doesn't have, even beside good ones, and even a settings key.
        {"search", R"({"min_char_count":2,"apiServerPortKey":1})", 400,
         "Invalid JSON body: field `apiServerPortKey`: not a member of the search settings (min_char_count, "
         "result_limit, result_limit_type, show_ocr_rects, animate_ocr_rects, show_edited_checkbox, "
         "auto_search_delay)."},
        {"processing", R"({"low_res_images":true,"apiFileTransferEnabledKey":true})", 400, ""},
        {"appearance", R"({"show_path_bar":false,"fontSize":14})", 400, ""},
        {"sharing", R"({"show_recent_scan_items":false,"count":3})", 400, ""},
    };
    // Taken once for all cases. A case that wrote something would therefore fail here and in the
    // cases after it too; the first failure is the one to look at.
    const Json before = storedSettings();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + " " + c.body);
        const auto response = patch(c.section, c.body);
        EXPECT_EQ(response.status, c.status);
        const auto error = Json::parse(response.body)["error"];
        EXPECT_EQ(error["code"], c.status == 403 ? "forbidden" : "bad_request");
        if (!c.message.empty()) EXPECT_EQ(error["message"], c.message);
        else EXPECT_TRUE(error["message"].get<std::string>().starts_with("Invalid JSON body: "));
        EXPECT_EQ(storedSettings(), before);
    }
    // The extension list is kept in a file of its own, which the comparison of the settings file
    // can't see, so it is read back through the endpoint.
    EXPECT_EQ(getJson("/api/v1/settings/processing")["excluded_extensions"], Json::array());
}

// Shows the other side of refusal: a value out of range stops the patch where it stands, and what
// was written before it is kept. The later expectations build on these leftovers, so the order of
// the patches matters.
TEST_F(SettingsEndpointsTest, patchesWriteMemberByMemberAndAnswerTheSectionAgain) {
    // Members before the refused one stay written.
    auto refused = patch("search", R"({"min_char_count":2,"show_edited_checkbox":true,"auto_search_delay":9})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(Json::parse(refused.body)["error"]["message"], "auto_search_delay must be between 0 and 5");
    const auto search = getJson("/api/v1/settings/search");
    EXPECT_EQ(search["min_char_count"], 2);
    EXPECT_EQ(search["show_edited_checkbox"], true);
    // auto_search_delay is the last member of the section, so both others were written before 9
    // was refused, and it still reads as its default 1.
    EXPECT_EQ(search["auto_search_delay"], 1);

    refused = patch("appearance", R"({"show_path_bar":false,"font_size":9})");
    EXPECT_EQ(Json::parse(refused.body)["error"]["message"], "font_size must be between 10 and 24");
    EXPECT_EQ(getJson("/api/v1/settings/appearance")["show_path_bar"], false);

    // A null member counts as not given: show_file_type_icons keeps its default true and is no
    // type error. The font size 24 is the upper bound itself and is accepted.
    const auto appearance = patch("appearance", R"({"style_type":"Light","font_size":24,"show_busy_sheet":false,
                                                     "show_file_type_icons":null})");
    ASSERT_EQ(appearance.status, 200);
    auto expected = defaultSections(api.port())["appearance"];
    expected["style_type"] = "Light";
    // Left over from the refused patch above; the patch just sent does not mention show_path_bar.
    expected["show_path_bar"] = false;
    expected["show_busy_sheet"] = false;
    expected["font_size"] = 24.0;
    EXPECT_EQ(Json::parse(appearance.body), expected);
    // Stored with the types the application reads.
    EXPECT_EQ(storedSettings()["selectedStyleType"], "Light");
    EXPECT_TRUE(storedSettings()["listFontSizeKey"].is_number());

    // 1.5 passes because the rule is only a minimum of 1 and the member is a floating-point
    // number.
    const auto sharing = patch("sharing", R"({"show_recent_scan_items":false,"number_of_recent_scan_items":1.5})");
    EXPECT_EQ(Json::parse(sharing.body), (Json{{"show_recent_scan_items", false}, {"number_of_recent_scan_items", 1.5}}));

    // An empty object is a valid patch that changes nothing, unlike an empty body, which is
    // refused with 400.
    const auto empty = patch("search", "{}");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(Json::parse(empty.body), getJson("/api/v1/settings/search"));
}

// Only the limit type is stored; result_limit is translated on the way in and out. Types 0 to 4
// stand for 25, 100, 250, 500 and 1000, so a patch with 1000 stores 4, and type 5 means no limit.
TEST_F(SettingsEndpointsTest, resultLimitIsStoredAsItsLimitType) {
    struct LimitCase {
        const char* body;
        std::int64_t storedType;
        // Without a value, result_limit must be missing from the answer altogether, not null or 0.
        std::optional<std::int64_t> answeredLimit;
    };
    const LimitCase cases[] = {
        {R"({"result_limit":100})", 1, 100},
        {R"({"result_limit":1000})", 4, 1000},
        {R"({"result_limit_type":5})", 5, std::nullopt},
        {R"({"result_limit_type":1,"result_limit":7})", 1, 100}, // the type wins; 7 is not looked at
        {R"({"result_limit_type":0})", 0, 25},
    };
    // The cases share one server, but each one sets the type anew, so none depends on the one
    // before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto response = patch("search", c.body);
        ASSERT_EQ(response.status, 200);
        const auto answer = Json::parse(response.body);
        EXPECT_EQ(storedSettings()["limitSearchResultsTypeKey"], c.storedType);
        EXPECT_EQ(answer["result_limit_type"], c.storedType);
        if (c.answeredLimit) EXPECT_EQ(answer["result_limit"], *c.answeredLimit);
        else EXPECT_FALSE(answer.contains("result_limit"));
    }
}

// Walks through one consent: present, used, withdrawn and then missing. The consent is put
// straight into the settings first, because no patch can create it.
TEST_F(SettingsEndpointsTest, cloudConversionTurnsOnOnlyWithTheUsersConsentAndOffWithdrawsIt) {
    acceptCurrentConsent();
    auto response = patch("processing", R"({"use_cloud_service":true,"low_res_images":true})");
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(Json::parse(response.body)["use_cloud_service"], true);
    EXPECT_EQ(Json::parse(response.body)["low_res_images"], true);
    EXPECT_TRUE(OfficeConversionConsent::isCloudConversionAllowed(api.settings));

    // Turning the service off does more than clear its own flag: it also resets the acceptance and
    // removes the version and date keys. Turning it on again therefore needs a new consent.
    response = patch("processing", R"({"use_cloud_service":false})");
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(Json::parse(response.body)["use_cloud_service"], false);
    const Json stored = storedSettings();
    EXPECT_EQ(stored["useCloudServiceKey"], false);
    EXPECT_EQ(stored["acceptCloudServiceConditionsKey"], false);
    EXPECT_FALSE(stored.contains("officeConversionConsentVersionKey"));
    EXPECT_FALSE(stored.contains("officeConversionConsentDateKey"));

    // Withdrawn, the consent can't come back through the API.
    EXPECT_EQ(patch("processing", R"({"use_cloud_service":true})").status, 403);
    EXPECT_EQ(storedSettings()["useCloudServiceKey"], false);
}

// Normalising removes every dot, not just the leading one: ".tmp" becomes "tmp", "tar.gz" becomes
// "targz", and ".." becomes an empty name that still keeps its place in the list. A missing info
// reads as empty and a missing active as true.
TEST_F(SettingsEndpointsTest, excludedExtensionsReplaceTheWholeListWithNormalisedNames) {
    auto response = patch("processing", R"({"exclude_by_extension":true,"excluded_extensions":[
        {"extension":".tmp"},{"extension":"tar.gz","info":"Archive","active":false},{"extension":".."}]})");
    ASSERT_EQ(response.status, 200);
    auto answer = Json::parse(response.body);
    EXPECT_EQ(answer["exclude_by_extension"], true);
    EXPECT_EQ(answer["excluded_extensions"], Json::parse(R"([{"extension":"tmp","info":"","active":true},
        {"extension":"targz","info":"Archive","active":false},{"extension":"","info":"","active":true}])"));
    // The file the application's own preferences read.
    const auto file = dataDirectoryUrl() / "excluded_file_path_extensions.json";
    // The file has its own member names: extension is stored as extensionName and active as
    // isToggled. Renaming either on one side only would break the exchange with the application's
    // preferences.
    EXPECT_EQ(Json::parse(fileText(file)), Json::parse(R"([{"extensionName":"tmp","info":"","isToggled":true},
        {"extensionName":"targz","info":"Archive","isToggled":false},{"extensionName":"","info":"","isToggled":true}])"));

    // An empty array is a real value: it clears the list, and the file then holds an empty array.
    response = patch("processing", R"({"excluded_extensions":[]})");
    EXPECT_EQ(Json::parse(response.body)["excluded_extensions"], Json::array());
    EXPECT_EQ(Json::parse(fileText(file)), Json::array());
}

TEST_F(SettingsEndpointsTest, serverSectionShowsTheConfiguredAndTheBoundPort) {
    api.settings.set("apiServerPortKey", 44477);
    // If both ports happened to be equal, the checks below could not tell a mix-up of the two
    // members from a right answer.
    ASSERT_NE(api.port(), 44477);
    const auto server = getJson("/api/v1/settings/server");
    EXPECT_EQ(server["configured_port"], 44477);
    EXPECT_EQ(server["actual_port"], api.port());

    api.server->stop();
    ApiRequest request;
    request.path = "/api/v1/settings/server";
    // A stopped server takes no connections, so the request goes straight to the router. The bound
    // port then reads as 0, while auth_enabled is unchanged.
    const auto stopped = Json::parse(*api.server->router().handle(request).body);
    EXPECT_EQ(stopped["actual_port"], 0);
    EXPECT_EQ(stopped["auth_enabled"], true);
}

TEST_F(SettingsEndpointsTest, fileTypesAreTheFixedListInItsOrder) {
    const auto types = getJson("/api/v1/settings/file-types")["file_types"];
    // Has to be an ASSERT: the const array is indexed up to 32 below, and reading past the end of
    // a const Json array is undefined.
    ASSERT_EQ(types.size(), 33u);
    EXPECT_EQ(types[0], (Json{{"extension", "pdf"}, {"category", "document"}}));
    EXPECT_EQ(types[1], (Json{{"extension", "heic"}, {"category", "image"}}));
    EXPECT_EQ(types[13], (Json{{"extension", "txt"}, {"category", "text"}}));
    EXPECT_EQ(types[32], (Json{{"extension", "csv"}, {"category", "cloud_document"}}));
    std::map<std::string, int> perCategory;
    for (const auto& type : types) ++perCategory[type["category"]];
    // The counts add up to the 33 entries: 1 + 12 + 5 + 15. They also fit the positions above,
    // with txt at index 13 after one document and twelve images.
    EXPECT_EQ(perCategory, (std::map<std::string, int>{{"document", 1}, {"image", 12}, {"text", 5}, {"cloud_document", 15}}));
}

// The setting is stored as true while the folder can still be written, so there is an old value to
// compare with after the failed patch.
TEST_F(SettingsEndpointsTest, aSettingsFileThatCantBeWrittenIsAnErrorNotASuccess) {
    api.settings.set("showRecentScanItems", true);
    const auto folder = api.settings.file().parent_path();
    // The folder loses its write permission, not the file, so the test relies on saving having to
    // create or rename an entry there. Root ignores these bits, which is why the patch runs
    // unprivileged. The permission is given back at the end.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    testsupport::runUnprivileged([&] {
        // Calls the handler directly, without server or router. The port function is only a stub,
        // as the sharing section has no port.
        const SettingsHandler handler{&api.settings, &api.vault, [] { return std::uint16_t{0}; }};
        ApiRequest request;
        request.body = R"({"show_recent_scan_items":false})";
        const auto response = handler.patchSharing(request);
        EXPECT_EQ(response.statusCode, 500);
        EXPECT_EQ(Json::parse(*response.body)["error"]["code"], "internal_error");
        // The refused value must not be visible in memory either: after the failed write the
        // section still reads true.
        EXPECT_EQ(handler.sharingSettings()["show_recent_scan_items"], true);
    });
    ::chmod(folder.c_str(), 0755);
}

} // namespace
} // namespace trovix::api
