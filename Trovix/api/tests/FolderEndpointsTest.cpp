// The folder endpoints over a sidebar the test sets and folders indexed by
// the real engine: listing, adding only what the user granted and what can
// be registered, removal (the mail source only from the sidebar), paged
// contents in name order and counts per state.
#include "IndexedFolders.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "Trovix/api/documents/FolderHandler.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace trovix::api {
namespace {

using testing::apiRequest;
using testing::folderIdOf;
using testing::errorMessage;
using testing::jsonOf;
using Kind = SearchFolderEntry::Kind;

// The sidebar starts out as whatever each test sets on the host. The folder path is only computed
// here; tests that need it on disk create it. The engine comes first because the other two members
// are initialised from it.
class FolderEndpointsTest : public ::testing::Test {
protected:
    testing::IndexedFolders engine;
    FolderHandler folders{engine.context()};
    fs::path belege = engine.home.home() / "Belege";
};

TEST_F(FolderEndpointsTest, listsTheSidebarEntriesWithTheirIdentifiers) {
    // One entry of each kind. The test creates none of the folders, so listing goes by the entries
    // and not by the disk. The mail source has a plain name in place of a path and is reported as
    // "searchable"; for real paths the name is the last component.
    engine.host->setEntries(
        {{belege.string(), Kind::searchableFolder}, {"/daten/KI", Kind::aiFolder}, {"Apple Mail", Kind::mailSource}});
    EXPECT_EQ(jsonOf(folders.listFolders()),
              Json::parse(R"({"folders":[
                {"id":")" + folderIdOf(belege) + R"(","path":")" + belege.string() + R"(","name":"Belege","type":"searchable"},
                {"id":")" + folderIdOf("/daten/KI") + R"(","path":"/daten/KI","name":"KI","type":"ai"},
                {"id":")" + folderIdOf("Apple Mail") + R"(","path":"Apple Mail","name":"Apple Mail","type":"searchable"}]})"));
    // An empty sidebar gives an empty array, not a missing field.
    engine.host->setEntries({});
    EXPECT_EQ(jsonOf(folders.listFolders()), Json::parse(R"({"folders":[]})"));
}

TEST_F(FolderEndpointsTest, addsOnlyGrantedFoldersThatCanBeRegistered) {
    // Spelled with the single composed character U+00C4; the request below writes the same name as
    // A plus U+0308.
    const fs::path umlaut = engine.home.home() / "Ordner \u00c4";
    // A document package is a folder on disk but not one to search.
    const fs::path package = engine.home.home() / "Notizen.rtfd";
    // Written decomposed on disk, as a copy from a file system that decomposes names keeps it.
    const fs::path decomposedOnDisk = engine.home.home() / "Mu\u0308ller";
    for (const auto& folder : {belege, umlaut, package, decomposedOnDisk}) fs::create_directories(folder);
    // Exists on disk but gets no bookmark, so its refusal can come only from the missing grant.
    fs::create_directories(engine.home.home() / "Fremd");
    // The package and the home folder are granted as well. Their refusals below are therefore due
    // to what they are and not to a missing bookmark.
    for (const auto& folder : {belege, umlaut, package, decomposedOnDisk, engine.home.home()})
        ASSERT_TRUE(SecurityBookmarks().saveBookmark(folder));

    using Type = indexing::RootFolderTypes;
    struct AddCase {
        std::string body;
        int status;
        Json answer;
        std::optional<std::pair<fs::path, Type>> registered;
    };
    const std::string decomposed = (engine.home.home() / "Ordner A\u0308").string();
    // The request for this folder uses the composed spelling, but the answer carries the name as
    // it is on disk, and the id is computed from that spelling too. An id built from the requested
    // text would not match the folder.
    const Json asOnDisk{{"id", folderIdOf(decomposedOnDisk)},
                        {"path", decomposedOnDisk.string()},
                        {"name", "Mu\u0308ller"},
                        {"type", "searchable"}};
    // Trailing slashes and ".." are resolved before the id is computed, so three spellings of a
    // path can't become three folders. The type is accepted as "Searchable" too and is echoed the
    // way it was sent. A missing grant gives 403, while a package, the home folder and a bad body
    // give 400. None of the refused cases may reach the host, hence the empty last column.
    const std::vector<AddCase> cases{
        {Json{{"path", belege.string() + "/"}}.dump(), 201,
         {{"id", folderIdOf(belege)}, {"path", belege.string()}, {"name", "Belege"}, {"type", "searchable"}},
         std::pair(belege, Type::searchableFolder)},
        {Json{{"path", (belege / ".." / "Belege").string()}, {"type", "Searchable"}}.dump(), 201,
         {{"id", folderIdOf(belege)}, {"path", belege.string()}, {"name", "Belege"}, {"type", "Searchable"}},
         std::pair(belege, Type::searchableFolder)},
        {Json{{"path", decomposed}, {"type", "ai"}}.dump(), 201,
         {{"id", folderIdOf(umlaut)}, {"path", umlaut.string()}, {"name", "Ordner \u00c4"}, {"type", "ai"}},
         std::pair(umlaut, Type::aiFolder)},
        {Json{{"path", (engine.home.home() / "M\u00fcller").string()}}.dump(), 201, asOnDisk,
         std::pair(decomposedOnDisk, Type::searchableFolder)},
        {Json{{"path", (engine.home.home() / "Fremd").string()}}.dump(), 403,
         {{"error",
           {{"code", "forbidden"},
            {"message", "No security bookmark for this path. Add the folder via the app UI first."}}}},
         std::nullopt},
        {Json{{"path", package.string()}}.dump(), 400,
         {{"error", {{"code", "bad_request"}, {"message", "No folder exists at " + package.string() + "."}}}},
         std::nullopt},
        {Json{{"path", engine.home.home().string()}}.dump(), 400,
         {{"error",
           {{"code", "bad_request"},
            {"message", "Selecting the complete user folder is not supported. Select a subfolder where your "
                        "documents to search for are located."}}}},
         std::nullopt},
        {"{}", 400, {{"error", {{"code", "bad_request"}, {"message", "Invalid JSON body: missing field `path`."}}}},
         std::nullopt},
        {"", 400, {{"error", {{"code", "bad_request"}, {"message", "Missing JSON body"}}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The host collects every registration, so it is cleared for each case; otherwise the
        // counts below would add up over the table.
        engine.host->added.clear();
        const auto response = folders.addFolder(apiRequest({}, {}, c.body));
        EXPECT_EQ(response.statusCode, c.status) << c.body;
        EXPECT_EQ(jsonOf(response), c.answer) << c.body;
        EXPECT_EQ(engine.host->added.size(), c.registered ? 1u : 0u) << c.body;
        // The check of the count doesn't stop the test when it fails, so the list is tested again
        // before its first element is read.
        if (c.registered && !engine.host->added.empty()) {
            EXPECT_EQ(engine.host->added[0], *c.registered);
        }
    }

    // The same folder was accepted in the table above. The only difference is that the host now
    // declines, which is reported as a server error and not as a fault of the request.
    engine.host->acceptsAdding = false;
    const auto refused = folders.addFolder(apiRequest({}, {}, Json{{"path", belege.string()}}.dump()));
    EXPECT_EQ(refused.statusCode, 500);
    EXPECT_EQ(errorMessage(refused), "The application could not start adding the folder.");
}

TEST_F(FolderEndpointsTest, aRegisteredFolderKeepsItsKind) {
    const fs::path ki = engine.home.home() / "KI";
    for (const auto& folder : {belege, ki}) {
        fs::create_directories(folder);
        ASSERT_TRUE(SecurityBookmarks().saveBookmark(folder));
    }
    engine.host->setEntries({{belege.string(), Kind::searchableFolder}, {ki.string(), Kind::aiFolder}});
    // Both folders exist and have a bookmark, so a refusal can come only from the kind they are
    // already registered with.
    const auto add = [&](const fs::path& folder, const char* type) {
        return folders.addFolder(apiRequest({}, {}, Json{{"path", folder.string()}, {"type", type}}.dump()));
    };

    // A change of kind is refused in both directions with 409, and the message names the current
    // kind first and the requested one second.
    const auto toAi = add(belege, "ai");
    EXPECT_EQ(toAi.statusCode, 409);
    EXPECT_EQ(errorMessage(toAi),
              "The folder is already registered as a searchable folder; remove it first to add it as an AI folder.");
    const auto toSearchable = add(ki, "searchable");
    EXPECT_EQ(toSearchable.statusCode, 409);
    EXPECT_EQ(errorMessage(toSearchable),
              "The folder is already registered as an AI folder; remove it first to add it as a searchable folder.");
    EXPECT_TRUE(engine.host->added.empty()) << "nothing is registered anew";

    // Its own kind again: the registration only selects its entry.
    EXPECT_EQ(add(ki, "ai").statusCode, 201);
    // Exactly one registration: the two refused calls left nothing behind, and the repeated one
    // did reach the host with its unchanged kind.
    EXPECT_EQ(engine.host->added, (std::vector<std::pair<fs::path, indexing::RootFolderTypes>>{
                                      {ki, indexing::RootFolderTypes::aiFolder}}));
}

TEST_F(FolderEndpointsTest, removesAnEntryByItsIdentifier) {
    const SearchFolderEntry folder{belege.string(), Kind::searchableFolder};
    const SearchFolderEntry mail{"Apple Mail", Kind::mailSource};
    engine.host->setEntries({folder, mail});

    // The leading "+" shows that the id is read as a number and not compared as text. The folder
    // was never created in this test, so an entry can be removed without its folder being on disk.
    EXPECT_EQ(jsonOf(folders.removeFolder(apiRequest({{"id", "+" + folderIdOf(belege)}}))),
              Json::parse(R"({"message":"Folder removed"})"));
    EXPECT_EQ(folders.removeFolder(apiRequest({{"id", folderIdOf("Apple Mail")}})).statusCode, 200);
    // The host receives the complete entries, in the order of the calls, and so can tell a mail
    // source from a folder by its kind.
    EXPECT_EQ(engine.host->removed, (std::vector<SearchFolderEntry>{folder, mail}));

    // "12a" isn't a number, yet it is answered like an unknown id with 404; only an absent id gets
    // a message of its own.
    const auto unknown = folders.removeFolder(apiRequest({{"id", "12a"}}));
    EXPECT_EQ(unknown.statusCode, 404);
    EXPECT_EQ(errorMessage(unknown), "Folder not found");
    EXPECT_EQ(errorMessage(folders.removeFolder(apiRequest())), "Missing folder ID");
}

TEST_F(FolderEndpointsTest, listsAPageOfEntriesInNameOrderWithTheirDocuments) {
    fs::create_directories(belege);
    testsupport::writeTextPdf(belege / "b.pdf", {"Bbb"});
    testsupport::writeTextPdf(belege / "A.pdf", {"Aaa"});
    // Together with "A.pdf" and "b.pdf" this name tells an order that ignores case from one by
    // bytes, which would put all capitals first.
    testing::writeText(belege / "a.txt", "Kaffeemaschine Reparatur");
    // Hidden files are left out of the items and of the total, which is why the count below is 4
    // and not 5.
    testing::writeText(belege / ".versteckt.txt", "nicht gelistet");
    fs::create_directories(belege / "Unterordner");
    engine.index(belege);
    // This folder is put in the sidebar without being indexed, so its file is on disk but unknown
    // to the engine.
    const fs::path unindexed = engine.home.home() / "Ohne";
    testing::writeText(unindexed / "x.txt", "x");
    engine.host->setEntries({{belege.string(), Kind::searchableFolder},
                             {unindexed.string(), Kind::searchableFolder},
                             {"Apple Mail", Kind::mailSource}});

    const auto all = jsonOf(folders.folderContents(apiRequest({{"id", folderIdOf(belege)}})));
    std::vector<std::string> names;
    for (const auto& item : all["items"]) names.push_back(item["file_name"]);
    // By bytes, "Unterordner" would come second. Ignoring case it comes last, and folders are
    // sorted among the files instead of being grouped.
    EXPECT_EQ(names, (std::vector<std::string>{"A.pdf", "a.txt", "b.pdf", "Unterordner"}));
    EXPECT_EQ(all["total_count"], 4);
    EXPECT_EQ(all["items"][1]["processing_state"], "completed");
    // The id is the combined hash of the file's path in decimal, with no second part for a plain
    // file.
    EXPECT_EQ(all["items"][1]["id"], std::to_string(combinedHash(belege / "a.txt", std::nullopt)));
    EXPECT_EQ(all["items"][3]["is_directory"], true);
    // A subfolder is listed but is no document, so it has no id.
    EXPECT_FALSE(all["items"][3].contains("id"));

    struct PageCase {
        std::map<std::string, std::string> query;
        std::vector<std::string> names;
    };
    // A limit of 0 gives an empty page and doesn't fall back to the default. Offset 1 with limit 2
    // skips "A.pdf" and takes the next two. An offset equal to the total, 4, is past the end and
    // gives nothing. A negative offset and a limit that isn't a number don't fail the request;
    // this folder is then listed from its start.
    const std::vector<PageCase> pages{
        {{{"limit", "0"}}, {}},
        {{{"offset", "1"}, {"limit", "2"}}, {"a.txt", "b.pdf"}},
        {{{"offset", "3"}, {"limit", "1000"}}, {"Unterordner"}},
        {{{"offset", "4"}}, {}},
        {{{"offset", "-2"}, {"limit", "x"}}, {"A.pdf", "a.txt", "b.pdf", "Unterordner"}},
    };
    for (const auto& page : pages) {
        const auto body = jsonOf(folders.folderContents(apiRequest({{"id", folderIdOf(belege)}}, page.query)));
        std::vector<std::string> got;
        for (const auto& item : body["items"]) got.push_back(item["file_name"]);
        EXPECT_EQ(got, page.names) << Json(page.query).dump();
        // The total covers the whole folder whatever the page holds, so a client can page until it
        // has reached it.
        EXPECT_EQ(body["total_count"], 4);
    }

    // The listing comes from the disk: a file the engine doesn't know still appears, but without
    // an id or a processing state.
    const auto other = jsonOf(folders.folderContents(apiRequest({{"id", folderIdOf(unindexed)}})));
    EXPECT_EQ(other["items"], Json::parse(R"([{"file_name":"x.txt","file_path":")" + (unindexed / "x.txt").string() +
                                          R"(","is_directory":false}])"));
    // The mail source has no folder to read. It answers with an empty page and not with an error.
    EXPECT_EQ(jsonOf(folders.folderContents(apiRequest({{"id", folderIdOf("Apple Mail")}}))),
              Json::parse(R"({"folder_id":")" + folderIdOf("Apple Mail") +
                          R"(","path":"Apple Mail","items":[],"total_count":0})"));
}

TEST_F(FolderEndpointsTest, countsTheFoldersDocumentsByState) {
    testing::writeText(belege / "a.txt", "Kaffeemaschine Reparatur");
    testsupport::writeTextPdf(belege / "b.pdf", {"Quittung"});
    testing::writeText(belege / "seite.html", "<p>nicht indexiert</p>");
    // Has the extension and the header of a PDF but no PDF content, so it is accepted by type and
    // then fails to process. It counts as an error, whereas the HTML file above counts as not
    // supported.
    testing::writeText(belege / "kaputt.pdf", "%PDF-1.4 kein PDF");
    engine.index(belege);
    // The second folder is neither created nor indexed; it is only an entry in the sidebar.
    engine.showInSidebar({belege, engine.home.home() / "Leer"});

    // The states add up to the total: 2 + 1 + 1 = 4, so failed and unsupported files are counted
    // too. States without any file are left out.
    EXPECT_EQ(jsonOf(folders.folderStats(apiRequest({{"id", folderIdOf(belege)}}))),
              Json::parse(R"({"folder_id":")" + folderIdOf(belege) +
                          R"(","total_files":4,"by_state":{"completed":2,"error":1,"not_supported":1}})"));
    // An entry without documents gives a total of 0 and an empty object, not an error.
    EXPECT_EQ(jsonOf(folders.folderStats(apiRequest({{"id", folderIdOf(engine.home.home() / "Leer")}}))),
              Json::parse(R"({"folder_id":")" + folderIdOf(engine.home.home() / "Leer") +
                          R"(","total_files":0,"by_state":{}})"));
}

} // namespace
} // namespace trovix::api
