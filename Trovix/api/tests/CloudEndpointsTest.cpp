// The cloud-conversion endpoints on the real server: counts and lists over
// the real cloud.sqlite3 stores of the sidebar's folders, the clean-up of
// finished work items, and a consent that the API can withdraw but never give.
#include "TestApi.hpp"
#include "TestDocumentHosts.hpp"

#include "Trovix/storage/CloudItemSqliteManager.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace trovix::api {
namespace {

using Json = nlohmann::json;
using Kind = SearchFolderEntry::Kind;
using testing::consentMessage;
using testing::TestApi;

// Starts the server with a document host whose sidebar entries the tests choose. Rows are written
// straight into the folders' SQLite stores, then read back over HTTP, so the endpoints work on
// data they didn't create themselves.
class CloudEndpointsTest : public ::testing::Test {
protected:
    CloudEndpointsTest() {
        auto options = api.options();
        // The host has to be in the options before they are moved into `start`.
        options.documentHost = host;
        api.start(std::move(options));
        for (const auto& folder : {belege, archiv}) {
            std::filesystem::create_directories(folder);
            // The temporary object is gone at once, but the database file stays. `addItem` needs
            // it: it opens with OPEN_READWRITE and without OPEN_CREATE, which fails on a missing
            // file.
            storage::CloudItemSqliteManager{folder}; // makes the folder's store
        }
        // The mail source sits between the two folders on purpose: it has no store here and must
        // not be counted, so `scanned_folders` is 2, not 3. The order also decides the order of
        // the listed items.
        host->setEntries(
            {{belege.string(), Kind::searchableFolder}, {"Apple Mail", Kind::mailSource}, {archiv.string(), Kind::aiFolder}});
    }

    /// A work item as the conversion writes it into `folder`'s store.
    void addItem(const std::filesystem::path& folder, const std::string& document, int state, double modified = 0,
                 bool deleted = false) {
        SQLite::Database db((sqliteDataDirectoryUrl(folder) / storage::CloudItemSqliteManager::fileName).string(),
                            SQLite::OPEN_READWRITE);
        SQLite::Statement insert(db, "INSERT INTO cloudItemTable (uuidString, urlPath, fileModificationTimestamp, "
                                     "isDeleted, CloudItemProcessingState, serverHost, serverPort) "
                                     "VALUES (NULL, ?, ?, ?, ?, 'convert.example', 443)");
        // SQLite numbers bound parameters from 1. The path is stored in full, and the endpoint's
        // `file_path` gives it back unchanged.
        insert.bind(1, (folder / document).string());
        insert.bind(2, modified);
        insert.bind(3, deleted ? 1 : 0);
        insert.bind(4, state);
        insert.exec();
    }
    // Writes a consent of the current version with its date and the accepted conditions. With
    // `switchOn` false the consent stands while the service is switched off, a state that differs
    // from no consent at all.
    void allowConversion(bool switchOn = true) {
        api.settings.set("officeConversionConsentVersionKey", OfficeConversionConsent::currentConsentVersion);
        api.settings.set("officeConversionConsentDateKey", 1'790'000'000.0);
        api.settings.set("acceptCloudServiceConditionsKey", true);
        api.settings.set("useCloudServiceKey", switchOn);
    }
    Json getJson(const std::string& target) {
        const auto response = api.get(target);
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value.
        EXPECT_EQ(response.status, 200) << target;
        return Json::parse(response.body);
    }
    testsupport::RawHttpResponse sync(const std::string& body) {
        // An empty body goes out without a Content-Length header, so it differs on the wire from
        // an empty object, which sends a length of 2.
        const std::string headers = body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return api.exchange(api.request("POST", "/api/v1/cloud/sync", headers, body));
    }

    // Must stay ahead of `belege` and `archiv`, whose initialisers take their paths from
    // `api.home`.
    TestApi api;
    std::shared_ptr<testing::RecordingDocumentHost> host = std::make_shared<testing::RecordingDocumentHost>();
    std::filesystem::path belege = api.home.scratch() / "Belege";
    std::filesystem::path archiv = api.home.scratch() / "Archiv";
};

TEST_F(CloudEndpointsTest, statusCountsTheLiveItemsOfEverySearchableFolder) {
    // Eight rows go in and six are counted: `c.docx` is marked deleted, and state 2 belongs to
    // none of the five names. State 6 is completed, so `b.docx` and `h.docx` make 2 across both
    // folders.
    addItem(belege, "a.docx", 1);
    addItem(belege, "b.docx", 6);
    addItem(belege, "c.docx", 6, 0, true); // cleaned up before
    addItem(belege, "d.docx", 2);          // no state
    addItem(archiv, "e.xlsx", 3);
    addItem(archiv, "f.pptx", 4);
    addItem(archiv, "g.pages", 5);
    addItem(archiv, "h.docx", 6);
    // Consent without the switch: the counts are reported even while the service is off.
    allowConversion(false);

    const auto status = api.get("/api/v1/cloud/status");
    ASSERT_EQ(status.status, 200);
    // Compared as text, so the order of the members is checked too; comparing parsed objects, as
    // below, ignores it.
    EXPECT_EQ(status.body, R"({"enabled":false,"conditions_accepted":true,"scanned_folders":2,)"
                          R"("items":{"preparing":1,"uploaded":1,"processing":1,"completed":2,"not_supported":1}})");

    // With no searchable folder left, the five counters are still present, as zeros, and the item
    // list is empty rather than an error.
    host->setEntries({{"Apple Mail", Kind::mailSource}});
    EXPECT_EQ(getJson("/api/v1/cloud/status"),
              Json::parse(R"({"enabled":false,"conditions_accepted":true,"scanned_folders":0,
                  "items":{"preparing":0,"uploaded":0,"processing":0,"completed":0,"not_supported":0}})"));
    EXPECT_EQ(getJson("/api/v1/cloud/items"), Json::parse(R"({"total":0,"items":[]})"));
}

TEST_F(CloudEndpointsTest, itemsListEveryLiveItemAndFilterByTheExactStateName) {
    // The half second is dropped in the answer: 1700000000.5 becomes 2023-11-14T22:13:20Z.
    addItem(belege, "Vertrag.docx", 6, 1'700'000'000.5);
    addItem(belege, "Alt.docx", 6, 1'700'000'000, true);
    // Leaves the modification time at its default 0, which counts as not recorded.
    addItem(archiv, "Tabelle.xlsx", 3);

    const auto all = getJson("/api/v1/cloud/items");
    EXPECT_EQ(all["total"], 2);
    EXPECT_EQ(all["items"][0], (Json{{"file_path", (belege / "Vertrag.docx").string()},
                                     {"file_name", "Vertrag.docx"},
                                     {"folder_path", belege.string()},
                                     {"state", "completed"},
                                     {"modification_date", "2023-11-14T22:13:20Z"}}));
    // Without a recorded modification time there is no date member.
    EXPECT_EQ(all["items"][1], (Json{{"file_path", (archiv / "Tabelle.xlsx").string()},
                                     {"file_name", "Tabelle.xlsx"},
                                     {"folder_path", archiv.string()},
                                     {"state", "uploaded"}}));

    struct FilterCase {
        const char* query;
        std::size_t count;
    };
    // The match is case-sensitive. An empty or unknown state matches nothing, and `getJson`
    // expects a 200 for it: neither an error nor the unfiltered list.
    for (const auto& c : {FilterCase{"?state=completed", 1}, FilterCase{"?state=uploaded", 1},
                          FilterCase{"?state=Completed", 0}, FilterCase{"?state=", 0}, FilterCase{"?state=done", 0}}) {
        SCOPED_TRACE(c.query);
        const auto listed = getJson(std::string("/api/v1/cloud/items") + c.query);
        EXPECT_EQ(listed["total"], c.count);
        EXPECT_EQ(listed["items"].size(), c.count);
    }
}

TEST_F(CloudEndpointsTest, syncSwitchesAndWithdrawsButNeverGivesTheConsent) {
    // `nothing` leaves the four settings absent, `consentedSwitchOff` has the consent but not the
    // switch, and `allowed` has both.
    enum class Before { nothing, consentedSwitchOff, allowed };
    struct SyncCase {
        const char* name;
        Before before;
        std::string body;
        int status;
        std::string answer;  // the body, or the error message for a 403
        // Conversion is allowed only with consent and switch together, so this can be false while
        // `consentAfter` is true.
        bool allowedAfter;
        bool consentAfter;
    };
    // Shared by the cases that withdraw: `enabled` false takes the consent back as well, not just
    // the switch.
    const std::string withdrawn =
        R"({"enabled":false,"conditions_accepted":false,"message":"Office conversion turned off, consent withdrawn"})";
    // `accept_conditions` decides first: true is refused with 403 even beside `enabled`, and false
    // withdraws even beside `enabled` true. Without it, `enabled` true needs an earlier consent
    // and false withdraws. Anything else, such as the string "yes", counts as no request to switch
    // and leads to the clean-up.
    const SyncCase cases[] = {
        {"consent can't be given", Before::nothing, R"({"accept_conditions":true})", 403, consentMessage, false, false},
        {"nor given while switching on", Before::consentedSwitchOff, R"({"accept_conditions":true,"enabled":true})", 403,
         consentMessage, false, true},
        {"withdrawing wins over enabled", Before::allowed, R"({"enabled":true,"accept_conditions":false})", 200,
         withdrawn, false, false},
        {"on with an earlier consent", Before::consentedSwitchOff, R"({"enabled":true})", 200,
         R"({"enabled":true,"conditions_accepted":true,"message":"Cloud service enabled"})", true, true},
        {"on without consent", Before::nothing, R"({"enabled":true})", 403, consentMessage, false, false},
        {"off withdraws", Before::allowed, R"({"enabled":false})", 200, withdrawn, false, false},
        {"no body cleans up", Before::consentedSwitchOff, "", 200,
         R"({"enabled":false,"conditions_accepted":true,"message":"Cloud service is disabled"})", false, true},
        {"not JSON cleans up", Before::nothing, "enable please", 200,
         R"({"enabled":false,"conditions_accepted":false,"message":"Cloud service is disabled"})", false, false},
        {"mistyped members clean up", Before::allowed, R"({"enabled":"yes"})", 200,
         R"({"enabled":true,"conditions_accepted":true,"message":"No completed items to clean up"})", true, true},
        {"an empty object cleans up", Before::allowed, "{}", 200,
         R"({"enabled":true,"conditions_accepted":true,"message":"No completed items to clean up"})", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one server and its settings, so what the previous case left has to go
        // first.
        for (const char* key : {"useCloudServiceKey", "acceptCloudServiceConditionsKey",
                                "officeConversionConsentVersionKey", "officeConversionConsentDateKey"})
            api.settings.remove(key);
        if (c.before != Before::nothing) allowConversion(c.before == Before::allowed);

        const auto response = sync(c.body);
        EXPECT_EQ(response.status, c.status);
        if (c.status == 403) {
            EXPECT_EQ(Json::parse(response.body)["error"], (Json{{"code", "forbidden"}, {"message", c.answer}}));
        } else {
            EXPECT_EQ(response.body, c.answer);
        }
        // Asks the stored settings rather than the answer, so a refused request must also have
        // left them as they were.
        EXPECT_EQ(OfficeConversionConsent::isCloudConversionAllowed(api.settings), c.allowedAfter);
        EXPECT_EQ(OfficeConversionConsent::isCurrentVersionAccepted(api.settings), c.consentAfter);
        // A withdrawal removes the date but stores the acceptance as an explicit false. Cases that
        // began with nothing are left out, since no such value was ever written for them.
        if (!c.consentAfter && c.before != Before::nothing) {
            EXPECT_FALSE(api.settings.hasValue("officeConversionConsentDateKey"));
            EXPECT_EQ(api.settings.value("acceptCloudServiceConditionsKey"), Json(false));
        }
    }
}

TEST_F(CloudEndpointsTest, cleanUpMarksCompletedItemsOnlyWhileConversionIsAllowed) {
    addItem(belege, "a.docx", 6);
    addItem(belege, "b.docx", 4);
    addItem(archiv, "c.docx", 6);

    allowConversion(false);
    EXPECT_EQ(Json::parse(sync("").body)["message"], "Cloud service is disabled");
    // The refused clean-up touched nothing: both completed items are still counted.
    EXPECT_EQ(getJson("/api/v1/cloud/status")["items"]["completed"], 2);

    allowConversion(true);
    // `a.docx` and `c.docx`, one from each folder. `b.docx` is in state 4, processing, and has to
    // survive.
    EXPECT_EQ(Json::parse(sync("").body)["message"], "Cleaned up 2 completed items");
    const auto status = getJson("/api/v1/cloud/status");
    EXPECT_EQ(status["items"]["completed"], 0);
    EXPECT_EQ(status["items"]["processing"], 1);
    EXPECT_EQ(getJson("/api/v1/cloud/items?state=completed")["total"], 0);
    // Cleaned items leave the list as well as the counts, so only `b.docx` remains.
    EXPECT_EQ(getJson("/api/v1/cloud/items")["total"], 1);
    // A second run finds nothing, because items already cleaned up aren't counted again.
    EXPECT_EQ(Json::parse(sync("{}").body)["message"], "No completed items to clean up");
}

} // namespace
} // namespace trovix::api
