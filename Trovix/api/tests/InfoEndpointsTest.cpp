// Health, info, status, the update check, the documentation page and the
// OpenAPI document on the real server.
#include "TestApi.hpp"

#include "OrvUpdateKit/Edition.hpp"
#include "TestSupport/SourceTree.hpp"
#include "Trovix/api/endpoints/HealthHandler.hpp"
#include "Trovix/api/endpoints/StatusHandler.hpp"
#include "TrovixGlobal/PimItem.hpp"
#include "UlaTools/JsonFiles.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <set>
#include <sys/stat.h>

namespace trovix::api {
namespace {

using testing::TestApi;

// Drives the health, info, status, update check, docs and OpenAPI routes over HTTP against a
// server that the fixture's constructor starts, and checks status codes, headers and bodies. Tests
// shape the answers through the identity, the clock, the registry and the update service of `api`,
// then read them back with getJson or a raw exchange. Every test has its own fixture, so those
// changes end with it. The main bundle is shared by the whole process, so a test that swaps it
// must put the saved one back.
class InfoEndpointsTest : public ::testing::Test {
protected:
    InfoEndpointsTest() { api.start(); }
    // The status check is not fatal, so the body is parsed even after a wrong status, and a body
    // that isn't JSON throws and fails the test. Objects in ordered_json compare member by member
    // in sequence, so an EXPECT_EQ on a whole body also fixes the order of the keys.
    nlohmann::ordered_json getJson(const std::string& target, int status = 200) {
        const auto response = api.get(target);
        EXPECT_EQ(response.status, status) << target;
        return nlohmann::ordered_json::parse(response.body);
    }
    /// Registers a folder holding `count` documents in its item maps.
    void addFolder(const std::string& name, int count) {
        // Only the directory is created on disk. The documents exist solely as entries in the item
        // map, so the paths given to them lead to no file.
        const auto root = api.home.scratch() / name;
        std::filesystem::create_directories(root);
        const auto manager = api.registry->addBalancedDataManager(root, indexing::RootFolderTypes::searchableFolder, nullptr);
        const WallTime when(std::chrono::seconds(1'700'000'000));
        for (int i = 0; i < count; ++i) {
            const auto path = root / ("doc" + std::to_string(i) + ".pdf");
            // The id comes from the path, so doc0.pdf, doc1.pdf and so on stay separate entries,
            // also across folders with different names.
            manager->pimItemsDict().addPimItem(PimItem(stableUuid(path.string()), path.string(), path.filename().string(),
                                                       combinedHash(path, when), 0, 1, when, when, when,
                                                       PimItemTypes::file, SearchResultTypes::normal,
                                                       PimItemProcessingStates::complete, root, std::nullopt, when));
        }
    }
    TestApi api;
};

TEST_F(InfoEndpointsTest, healthCountsUptimeFromTheServersCreationAndIgnoresTheRequest) {
    const auto first = getJson("/api/v1/health");
    // Exactly 0.0 can be expected because uptime follows the test's clock, which has not been
    // advanced yet.
    EXPECT_EQ(first, (nlohmann::ordered_json{{"status", "ok"}, {"version", "2.4.1"}, {"uptime", 0.0}}));
    api.time.advance(1.25);
    // The query and the GET body must leave the answer unchanged. Content-Length has to match the
    // two bytes of "{}", or the server would misread where the request ends.
    const auto response = api.exchange(api.request("GET", "/api/v1/health?x=1", "Content-Length: 2\r\n", "{}", false));
    EXPECT_DOUBLE_EQ(nlohmann::json::parse(response.body)["uptime"].get<double>(), 1.25);

    // Restarting the listener does not restart the uptime.
    api.server->stop();
    api.server->start();
    api.time.advance(1);
    // 1.25 from before the restart plus 1 gives 2.25; an uptime counted from the second start()
    // would be 1.
    EXPECT_DOUBLE_EQ(getJson("/api/v1/health")["uptime"].get<double>(), 2.25);
}

TEST_F(InfoEndpointsTest, infoIdentifiesTheApplicationAndFallsBackToUnknownPerValue) {
    const auto executable = api.home.scratch() / "trovix";
    std::filesystem::create_directories(executable.parent_path());
    { std::ofstream(executable) << "binary"; }
    // utimensat takes the access time first and the modification time second. It must run after
    // the stream above has been closed, because a later flush would replace the modification time.
    // 1'700'000'000 seconds after the epoch is 2023-11-14T22:13:20Z, the build_timestamp expected
    // below.
    const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, executable.c_str(), times, 0), 0);
    // Only the name is left out, so app_name alone becomes "unknown" while the other values are
    // still reported.
    api.setIdentity(AppIdentity{std::nullopt, "software.velmar.trovix", "2.4.1", "241", executable});

    const auto info = getJson("/api/v1/info");
    EXPECT_EQ(info, (nlohmann::ordered_json{{"app_name", "unknown"},
                                            {"bundle_id", "software.velmar.trovix"},
                                            {"version", "2.4.1"},
                                            {"build_number", "241"},
                                            {"port", api.port()},
                                            {"build_timestamp", "2023-11-14T22:13:20Z"}}));

    // With no executable there is no file time to read, so the timestamp falls back as well.
    api.setIdentity(AppIdentity{});
    const auto bare = getJson("/api/v1/info");
    EXPECT_EQ(bare["bundle_id"], "unknown");
    EXPECT_EQ(bare["build_timestamp"], "unknown");
}

TEST_F(InfoEndpointsTest, infoAnswersTheBridgesChallengeWithAProofOfTheTokenInsteadOfAskingForIt) {
    // Known answer, computed independently (Python's hmac module).
    std::string abToken;
    for (int i = 0; i < 32; ++i) abToken += "ab";
    // Token, challenge and port are all passed in as constants, so the expected digest doesn't
    // depend on the token or port of this run.
    EXPECT_EQ(infoProof(abToken, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", 44478),
              "493ddd06364424812bac6fed9c3a23cd3faf2a5385fd00a848ae049707781f30");

    const std::string challenge = "00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff";
    const auto proven =
        api.exchange(api.request("GET", "/api/v1/info", "X-Trovix-Challenge: " + challenge + "\r\n", "", false));
    EXPECT_EQ(proven.status, 200);
    EXPECT_EQ(nlohmann::json::parse(proven.body)["port"], api.port());
    // The proof covers the port the server is bound to, so the expected value has to be built from
    // api.port() at run time.
    EXPECT_EQ(proven.header("x-trovix-proof"), infoProof(api.token, challenge, api.port()));

    // A challenge of the wrong form is not an error: the route still answers 200 and merely leaves
    // the proof empty.
    const auto malformed = api.exchange(api.request("GET", "/api/v1/info", "X-Trovix-Challenge: 1234\r\n", "", false));
    EXPECT_EQ(malformed.status, 200);
    EXPECT_EQ(malformed.header("x-trovix-proof"), "");
    // Sends the same well-formed challenge that info accepted, so the 401 can't be blamed on its
    // form.
    EXPECT_EQ(api.exchange(api.request("GET", "/api/v1/status", "X-Trovix-Challenge: " + challenge + "\r\n", "", false))
                  .status,
              401)
        << "the challenge opens the info route only";
}

TEST_F(InfoEndpointsTest, identityComesFromTheMainBundle) {
    const ula::Bundle saved = ula::mainBundle();
    ula::setMainBundle(ula::Bundle{saved.resourcesDirectory, {{"name", "Trovix"},
                                                              {"identifier", "software.velmar.trovix"},
                                                              {ula::bundleVersionKey, "3.0"},
                                                              {ula::bundleBuildKey, 300}}});
    // The identity is read while the replacement bundle is in place, and the saved bundle is
    // restored before the first check. A failing ASSERT leaves the test at once and would
    // otherwise hand the replacement to later tests.
    const AppIdentity identity = AppIdentity::current();
    ula::setMainBundle(saved);
    EXPECT_EQ(identity.name, "Trovix");
    EXPECT_EQ(identity.bundleIdentifier, "software.velmar.trovix");
    EXPECT_EQ(identity.version, "3.0");
    // The build was stored as the number 300. It is dropped, not converted to "300".
    EXPECT_EQ(identity.build, std::nullopt) << "not a text";
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(identity.executable);
    EXPECT_TRUE(std::filesystem::exists(*identity.executable));
}

TEST_F(InfoEndpointsTest, statusCountsFoldersDocumentsAndTheProcessingQueue) {
    EXPECT_EQ(getJson("/api/v1/status"), (nlohmann::ordered_json{{"version", "2.4.1"},
                                                                {"build_number", "241"},
                                                                {"store_type", "orv_store"},
                                                                {"uptime", 0.0},
                                                                {"processing",
                                                                 {{"is_active", false}, {"active_tasks", 0}, {"queued_tasks", 0}}},
                                                                {"storage", {{"total_folders", 0}, {"total_documents", 0}}}}));

    addFolder("Rechnungen", 30);
    addFolder("Verträge", 12);
    const auto tasks = api.registry->taskManager();
    // Holds the tasks back so that the counts stand still while status is read. Each task copies
    // the shared future, and one set_value frees them all. Should getJson throw first, destroying
    // the promise also ends their wait.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const std::int64_t slots = tasks->maxConcurrentTasks();
    // Two tasks more than can run at once: with 4 slots, 6 are added, 4 become active and 2 stay
    // queued.
    for (std::int64_t i = 0; i < slots + 2; ++i) tasks->addTask([released] { released.wait(); });

    const auto status = getJson("/api/v1/status");
    // Must come after the status request, or the tasks could finish before they are counted, and
    // before waitUntilIdle, which would otherwise wait forever.
    release.set_value();
    // 30 and 12 documents from the two folders add up to 42.
    EXPECT_EQ(status["storage"], (nlohmann::ordered_json{{"total_folders", 2}, {"total_documents", 42}}));
    EXPECT_EQ(status["processing"],
              (nlohmann::ordered_json{{"is_active", true}, {"active_tasks", slots}, {"queued_tasks", 2}}));
    tasks->waitUntilIdle();

    // The store type follows the bundle identifier; every other value is left out to show that it
    // doesn't matter here.
    api.setIdentity(
        AppIdentity{std::nullopt, orv::appStoreBundleIdentifier(), std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(getJson("/api/v1/status")["store_type"], "app_store");
}

TEST_F(InfoEndpointsTest, updateCheckComparesBuildsAndOnlyRunsForTheDirectEdition) {
    // Build 250 is above the running 241, hence update_available. No downloadUrl is offered, and
    // comparing the whole body shows that the answer then has no download_url member.
    api.updates.setLatest("trovix", {{"version", "2.5.0"}, {"build", 250}, {"releaseNotes", "Schneller."}});
    EXPECT_EQ(getJson("/api/v1/updates/check"), (nlohmann::ordered_json{{"current_version", "2.4.1"},
                                                                        {"current_build", 241},
                                                                        {"latest_version", "2.5.0"},
                                                                        {"latest_build", 250},
                                                                        {"update_available", true},
                                                                        {"release_notes", "Schneller."}}));
    EXPECT_EQ(api.updates.latestRequestCount("trovix"), 1u);

    struct Case {
        std::optional<std::string> build;
        std::int64_t current;
    };
    // With 1 as the latest build, an update is available only to a current build that counts as 0.
    api.updates.setLatest("trovix", {{"version", "1"}, {"build", 1}, {"downloadUrl", "https://x"}});
    // The build must be a number as a whole: "12a" counts as 0, not 12, while a leading plus is
    // accepted. So "12a", "" and a missing build see an update (0 < 1), and 1234 and 7 do not.
    for (const Case& c : std::vector<Case>{{"1234", 1234}, {"12a", 0}, {"", 0}, {std::nullopt, 0}, {"+7", 7}}) {
        api.setIdentity(AppIdentity{std::nullopt, orv::webStoreBundleIdentifier(), "1", c.build, std::nullopt});
        const auto body = getJson("/api/v1/updates/check");
        EXPECT_EQ(body["current_build"], c.current) << c.build.value_or("<none>");
        EXPECT_EQ(body["update_available"], c.current < 1);
        EXPECT_EQ(body["download_url"], "https://x");
        EXPECT_FALSE(body.contains("release_notes"));
    }

    // The service's 503 is not passed on; the caller gets a 500 with the API's own error code.
    api.updates.failWith(503);
    const auto failed = getJson("/api/v1/updates/check", 500);
    EXPECT_EQ(failed["error"]["code"], "internal_error");
    EXPECT_TRUE(failed["error"]["message"].get<std::string>().starts_with(
        "Update check failed: the update service answered with an error"))
        << failed;

    // Taken after the requests above, so the last check compares against a running total and not
    // against zero.
    const auto asked = api.updates.latestRequestCount("trovix");
    // A missing identifier is refused just like the app store's. The unchanged count below shows
    // that the refusal comes before the service is contacted.
    for (const auto& identifier :
         std::vector<std::optional<std::string>>{orv::appStoreBundleIdentifier(), std::nullopt}) {
        api.setIdentity(AppIdentity{std::nullopt, identifier, "1", "1", std::nullopt});
        EXPECT_EQ(getJson("/api/v1/updates/check", 403),
                  (nlohmann::ordered_json{
                      {"error",
                       {{"code", "forbidden"}, {"message", "Update check is only available for web-store builds"}}}}));
    }
    EXPECT_EQ(api.updates.latestRequestCount("trovix"), asked) << "other editions never ask";
}

TEST_F(InfoEndpointsTest, theDocsPageNamesTheBoundPortAndLoadsNothingFromTheNetwork) {
    const auto page = api.get("/api/v1/docs?x=y");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    // The port in the address is the bound one, which differs between runs, so the expected text
    // is put together here.
    const std::string expectedStart = "<!DOCTYPE html>\n<html>\n<head>\n    <title>Trovix API</title>\n"
                                      "    <meta charset=\"utf-8\"/>\n"
                                      "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                                      "    <style>body { margin: 0; padding: 0; }</style>\n</head>\n<body>\n"
                                      "    <redoc openapi-url='http://127.0.0.1:" +
                                      std::to_string(api.port()) + "/api/v1/openapi.yaml'></redoc>\n    <script>\n";
    EXPECT_TRUE(page.body.starts_with(expectedStart)) << page.body.substr(0, 600);
    EXPECT_TRUE(page.body.ends_with("    </script>\n</body>\n</html>"));
    for (const char* external : {"src=", "https://", "//cdn", "@import", "<link"})
        EXPECT_EQ(page.body.find(external), std::string::npos) << external;
    EXPECT_EQ(page.body.find("innerHTML"), std::string::npos) << "document text is set as text only";
}

TEST_F(InfoEndpointsTest, theOpenApiDocumentDescribesEveryRouteAndIsServedFromTheBundle) {
    const ula::Bundle saved = ula::mainBundle();
    // The bundle is looked up on each request, so one running server can be asked with a filled
    // and then with an empty bundle. All three requests are made before the saved bundle returns,
    // ahead of the ASSERT that may end the test.
    ula::setMainBundle(ula::Bundle{testsupport::sourceTree() / "Trovix/api/resources", {}});
    const auto response = api.get("/api/v1/openapi.yaml");
    ula::setMainBundle(ula::Bundle{api.home.scratch() / "empty-bundle", {}});
    const auto missing = api.get("/api/v1/openapi.yaml");
    const auto docs = api.get("/api/v1/docs");
    ula::setMainBundle(saved);

    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.header("content-type"), "text/yaml; charset=utf-8");
    // Written in YAML's JSON form, so the page's viewer can read it.
    const auto document = nlohmann::json::parse(response.body);
    // Entries look like "get /api/v1/health". Both sets are sorted by nature, which std::includes
    // requires.
    std::set<std::string> documented;
    for (const auto& [path, operations] : document["paths"].items())
        for (const auto& [method, operation] : operations.items()) documented.insert(method + " " + path);
    std::set<std::string> registered;
    for (const Route& route : api.server->router().routes()) {
        // OpenAPI writes its method keys in lower case, so the route's method is lowered to match.
        std::string method(wireText(route.method));
        std::transform(method.begin(), method.end(), method.begin(), ::tolower);
        std::string path = route.pathPattern;
        // ":id" segments are "{id}" in OpenAPI.
        for (auto colon = path.find("/:"); colon != std::string::npos; colon = path.find("/:", colon + 1)) {
            // The segment ends at the next slash or at the end of the pattern. In "/items/:id/x"
            // the match is at 6 and the end at 10, so the three characters ":id" become "{id}" and
            // the result is "/items/{id}/x".
            const auto end = path.find('/', colon + 1);
            path.replace(colon + 1, (end == std::string::npos ? path.size() : end) - colon - 1,
                         "{" + path.substr(colon + 2, (end == std::string::npos ? path.size() : end) - colon - 2) + "}");
        }
        registered.insert(method + " " + path);
    }
    // The document also describes the application's window routes and /mcp,
    // which this server lacks; the remote control's ApiDocumentTest compares
    // it with the application's whole table.
    EXPECT_TRUE(std::includes(documented.begin(), documented.end(), registered.begin(), registered.end()));
    EXPECT_TRUE(documented.contains("post /mcp"));
    EXPECT_TRUE(documented.contains("post /api/v1/ui/open-in-finder"));

    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"error":{"code":"not_found","message":"OpenAPI spec not found in bundle"}})");
    // The page is served even when the bundle holds no document; only the document's own route
    // answers 404.
    EXPECT_EQ(docs.status, 200);
}

} // namespace
} // namespace trovix::api
