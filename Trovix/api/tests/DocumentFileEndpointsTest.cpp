// Upload and download through the document-file endpoints, on a folder
// indexed by the real engine: the gate, the order of the checks, the folder
// kinds that take no uploads, what is stored and answered, the wait for the
// index on the scheduler's clock, and downloads that serve only files inside
// their folder.
#include "IndexedFolders.hpp"

#include "TestSupport/FileBytes.hpp"
#include "TestSupport/FolderSwap.hpp"
#include "TestSupport/SpinWait.hpp"
#include "Trovix/api/documents/DocumentFileHandler.hpp"
#include "Trovix/api/server/ApiFileBody.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace trovix::api {
namespace {

using testing::apiRequest;
using testing::folderIdOf;
using testing::errorMessage;
using testing::jsonOf;
using Kind = SearchFolderEntry::Kind;

// Uploads write into the folder and some tests replace files by links, so each test gets its own
// indexed folder with one file, and a second directory beside it that must stay free of uploads.
class DocumentFileEndpointsTest : public ::testing::Test {
protected:
    DocumentFileEndpointsTest() {
        testing::writeText(belege / "a.txt", "Kaffeemaschine Reparatur");
        fs::create_directories(outside);
        manager = engine.index(belege);
        // The AI folder and the mail source exist only as entries in this list; they are there to
        // be refused.
        engine.host->setEntries({{belege.string(), Kind::searchableFolder},
                                 {"/daten/KI", Kind::aiFolder},
                                 {"Apple Mail", Kind::mailSource}});
        // The switch must be on before any request: with it off, uploads and downloads alike
        // answer 403, as the last test shows.
        engine.settings.set(SettingsKeys::apiFileTransferEnabledKey, true);
    }
    // Passing std::nullopt stands for a request without a body, which is different from leaving
    // the argument out.
    ApiResponse upload(std::map<std::string, std::string> query, std::optional<std::string> body = "Inhalt") {
        return files.upload(apiRequest({}, std::move(query), std::move(body)));
    }
    // Sorted because a directory iterator has no fixed order. It does not descend, so a subfolder
    // appears by name only.
    std::vector<std::string> entries() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(belege)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testing::IndexedFolders engine;
    // With zero seconds to wait for the index, uploads answer at once. A longer wait would hang on
    // the manual clock, which the upload tests don't advance.
    DocumentFileHandler files{engine.context(), 0.0};
    fs::path belege = engine.home.home() / "Belege";
    fs::path outside = engine.home.home() / "Fremd";
    std::shared_ptr<indexing::BalancedDataManager> manager;
};

TEST_F(DocumentFileEndpointsTest, uploadsAreCheckedInOrderAndRefusedWithNothingWritten) {
    const std::string folder = folderIdOf(belege);
    // A way out of the folder from within. It is created before the listing below is taken, so it
    // appears in both listings.
    fs::create_directory_symlink(outside, belege / "Verweis");
    struct UploadCase {
        std::map<std::string, std::string> query;
        std::optional<std::string> body;
        int status;
        std::string message;
    };
    // Some rows carry two faults to show which check comes first: the empty query is told about
    // the folder, and ".b.txt" without a body about its name. A mail source is answered as not
    // found, while an AI folder is named as such. "FAIL" shows that the case of `if_exists` does
    // not matter.
    const std::vector<UploadCase> cases{
        {{}, "x", 400,
         "Missing query parameter `folder_id` (from GET /api/v1/folders), e.g. POST "
         "/api/v1/documents/upload?folder_id=123&filename=report.pdf with the file's bytes as the body."},
        {{{"folder_id", folder}}, "x", 400,
         "Missing query parameter `filename`, e.g. POST /api/v1/documents/upload?folder_id=" + folder +
             "&filename=report.pdf with the file's bytes as the body."},
        {{{"folder_id", folder}, {"filename", "b.txt"}, {"if_exists", "overwrite"}}, "x", 400,
         "`if_exists` must be 'rename' (default) or 'fail'."},
        {{{"folder_id", "abc"}, {"filename", "b.txt"}}, "x", 404,
         "Search folder abc not found. list_folders (GET /api/v1/folders) lists the IDs."},
        {{{"folder_id", folderIdOf("Apple Mail")}, {"filename", "b.txt"}}, "x", 404,
         "Search folder " + folderIdOf("Apple Mail") + " not found. list_folders (GET /api/v1/folders) lists the IDs."},
        {{{"folder_id", folderIdOf("/daten/KI")}, {"filename", "b.txt"}}, "x", 400,
         "Folder " + folderIdOf("/daten/KI") + " is an AI folder. Uploads go into search folders only."},
        {{{"folder_id", folder}, {"filename", ".b.txt"}}, std::nullopt, 400,
         "Unusable filename '.b.txt': must not start with '.' (hidden files are not indexed). Nothing was written."},
        {{{"folder_id", folder}, {"filename", "b.txt"}}, std::nullopt, 400,
         "The file is empty. Send the file's bytes (raw body for the REST upload, base64 in 'content' for "
         "upload_document). Nothing was written."},
        {{{"folder_id", folder}, {"filename", "b.txt"}, {"subpath", "../x"}}, "x", 400,
         "Unusable subpath '../x': '.' and '..' are not allowed. Nothing was written."},
        {{{"folder_id", folder}, {"filename", "b.txt"}, {"subpath", "Verweis/neu"}}, "x", 400,
         "'Verweis/neu' leads outside the search folder (symbolic link or '..'). Nothing was written."},
        {{{"folder_id", folder}, {"filename", "a.txt"}, {"if_exists", "FAIL"}}, "x", 409,
         "A file already exists at " + (belege / "a.txt").string() +
             " and if_exists is 'fail'. Pass if_exists 'rename' to store it under a free name. Nothing was written."},
    };
    const auto before = entries();
    for (const auto& c : cases) {
        const auto response = upload(c.query, c.body);
        EXPECT_EQ(response.statusCode, c.status) << Json(c.query).dump();
        EXPECT_EQ(errorMessage(response), c.message) << Json(c.query).dump();
    }
    // The listing shows that no name was added, the empty directory that nothing followed the
    // link, and the content that a.txt was not overwritten.
    EXPECT_EQ(entries(), before);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(testsupport::fileBytes(belege / "a.txt"), "Kaffeemaschine Reparatur");

    // The last argument is the limit in bytes: 5 bytes against 4 are refused, 4 against 4 are
    // stored. Both sizes round to 0.0 in the message.
    const auto tooLarge = files.storeUpload(folder, "b.txt", std::nullopt, false, "12345", 4);
    EXPECT_EQ(tooLarge.statusCode, 413);
    EXPECT_EQ(errorMessage(tooLarge), "The file is 0.0 MB, the limit here is 0.0 MB. Nothing was written.");
    EXPECT_EQ(files.storeUpload(folder, "b.txt", std::nullopt, false, "1234", 4).statusCode, 201) << "the limit itself passes";
}

TEST_F(DocumentFileEndpointsTest, anUploadIsStoredAndAnsweredWithItsIdentity) {
    const std::string folder = folderIdOf(belege);
    // The blanks around the name are trimmed and the missing subfolders created. In "Neu/2024" the
    // name is still free, so nothing is renamed although `belege` has an a.txt of its own.
    const auto response = upload({{"folder_id", folder}, {"filename", " a.txt "}, {"subpath", "Neu/2024"}}, "Inhalt");
    ASSERT_EQ(response.statusCode, 201) << response.body.value_or("");
    const fs::path stored = belege / "Neu" / "2024" / "a.txt";
    // The id can be given before the file is indexed, because it is computed from the path alone.
    EXPECT_EQ(jsonOf(response),
              (Json{{"document_id", std::to_string(combinedHash(stored, std::nullopt))},
                    {"file_path", stored.string()},
                    {"file_name", "a.txt"},
                    {"folder_id", folder},
                    {"size", 6},
                    {"sha256", DocumentFileTransfer::sha256Hex("Inhalt")},
                    {"renamed", false},
                    {"processing_state", "queued"},
                    {"note", "The file is stored; Trovix has not picked it up yet. Check get_document_by_path with "
                             "file_path in a few seconds, then get_document_metadata for the processing state."}}));
    EXPECT_EQ(testsupport::fileBytes(stored), "Inhalt");
    EXPECT_EQ(engine.host->reloads, 1);

    // Here the name is taken by the fixture's file, and without `if_exists` the upload moves on to
    // the next free name, "a 1.txt".
    const auto again = jsonOf(upload({{"folder_id", folder}, {"filename", "a.txt"}}, "Zweiter"));
    EXPECT_EQ(again["file_name"], "a 1.txt");
    EXPECT_EQ(again["renamed"], true);
}

TEST_F(DocumentFileEndpointsTest, anUploadIntoAFolderALinkTookThePlaceOfIsRefusedWith409) {
    // A registered folder without an engine whose path is a link now.
    const auto ablage = engine.home.home() / "Ablage";
    // The link leads to an existing, writable directory. Writing through it would succeed, so only
    // the upload's own check keeps `outside` empty.
    fs::create_directory_symlink(outside, ablage);
    engine.host->setEntries({{belege.string(), Kind::searchableFolder}, {ablage.string(), Kind::searchableFolder}});
    const auto refused = upload({{"folder_id", folderIdOf(ablage)}, {"filename", "n.txt"}});
    EXPECT_EQ(refused.statusCode, 409) << refused.body.value_or("");
    EXPECT_TRUE(fs::is_empty(outside));

    // The engine's folder swapped with a link over and over: each upload is
    // stored in the folder, or refused as the folder's state says.
    fs::create_directory_symlink(outside, engine.home.home() / "Belege-Link");
    std::vector<std::string> stored;
    std::set<int> statuses;
    {
        // The swapping is confined to this block. The stored files are read back through the
        // folder's path afterwards, which must not lead to the link by then.
        testsupport::FolderSwap swap(belege, engine.home.home() / "Belege-Link");
        // Without waiting for a first swap, the uploads could be over before the folder changes
        // even once.
        testsupport::waitUntil([&] { return swap.swaps() > 0; });
        for (int i = 0; i < 1000; ++i) {
            const auto response = upload({{"folder_id", folderIdOf(belege)}, {"filename", "n.txt"}}, "Neu");
            statuses.insert(response.statusCode);
            if (response.statusCode == 201) stored.push_back(jsonOf(response)["file_path"]);
        }
    }
    statuses.erase(201);
    statuses.erase(409);
    // The first status is dereferenced only when the check fails, and then the set has an element;
    // the streamed message is not evaluated otherwise.
    EXPECT_TRUE(statuses.empty()) << *statuses.begin();
    EXPECT_TRUE(fs::is_empty(outside));
    for (const auto& file : stored) EXPECT_EQ(testsupport::fileBytes(file), "Neu") << file;
}

TEST_F(DocumentFileEndpointsTest, theWaitForTheIndexLooksAgainOnTheSchedulersClock) {
    const DocumentFileHandler waiting{engine.context(), 1.0};
    // No one moves the clock here, so the item has to be found at the first look.
    EXPECT_EQ(waiting.waitForIndexedItem(belege / "a.txt", belege.string(), 1.0)->fileName(), "a.txt")
        << "an indexed file is found at once";

    // The wait blocks until the manual clock moves, so it runs on a thread of its own while this
    // one advances the time. neu.txt is not written, so the wait can only run out.
    auto pending = std::async(std::launch::async,
                              [&] { return waiting.waitForIndexedItem(belege / "neu.txt", belege.string(), 1.0); });
    // Each step of the manual clock lets it look once more; after a second it gives up.
    while (pending.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) engine.time.advance(0.25);
    EXPECT_EQ(pending.get(), std::nullopt);
}

TEST_F(DocumentFileEndpointsTest, aDownloadServesOnlyAReadableFileInsideItsFolder) {
    const std::string id = std::to_string(manager->itemForUrl((belege / "a.txt").string())->combinedHash());
    const auto download = [&](const std::string& documentId) {
        return files.download(apiRequest({{"id", documentId}}));
    };

    const auto served = download(id);
    ASSERT_EQ(served.statusCode, 200) << served.body.value_or("");
    // Sent from the open file as the client takes it, never held whole.
    EXPECT_FALSE(served.body);
    ASSERT_TRUE(served.fileBody);
    EXPECT_EQ(served.fileBody->size(), 24u);
    // Asking for 1024 bytes returns just the 24 there are.
    EXPECT_EQ(served.fileBody->read(0, 1024), "Kaffeemaschine Reparatur");
    EXPECT_EQ(served.headers, (std::map<std::string, std::string>{
                                  {"Content-Type", "text/plain"},
                                  {"Content-Disposition", "attachment; filename=\"a.txt\"; filename*=UTF-8''a.txt"},
                                  {"X-Content-SHA256", DocumentFileTransfer::sha256Hex("Kaffeemaschine Reparatur")}}));
    EXPECT_EQ(errorMessage(download("12x")), "Invalid document ID");
    EXPECT_EQ(errorMessage(download("4294967296")), "Invalid document ID");
    EXPECT_EQ(errorMessage(download("7")), "Document not found");

    // The indexed name now leads outside the folder: nothing is served.
    testing::writeText(outside / "geheim.txt", "geheim");
    // The old file must go first, as a link can't be created under a name in use. The index is
    // left alone, so the id still leads to this path and the refusal has to come when the file is
    // opened.
    fs::remove(belege / "a.txt");
    fs::create_symlink(outside / "geheim.txt", belege / "a.txt");
    const auto redirected = download(id);
    EXPECT_EQ(redirected.statusCode, 404);
    EXPECT_EQ(errorMessage(redirected),
              "The indexed file cannot be read at " + (belege / "a.txt").string() + ": it lies outside its search folder");

    // Removes the link itself and not its target, so the same id now meets a missing file and the
    // message ends in the system's own error text.
    fs::remove(belege / "a.txt");
    EXPECT_EQ(errorMessage(download(id)), "The indexed file cannot be read at " + (belege / "a.txt").string() +
                                              ": No such file or directory");

    // Both requests would also fail with the switch on, one with 404 and the other with 400.
    // Getting 403 for both shows that the switch is checked before anything else.
    engine.settings.set(SettingsKeys::apiFileTransferEnabledKey, false);
    for (const auto& response : {download(id), upload({})}) {
        EXPECT_EQ(response.statusCode, 403);
        EXPECT_EQ(errorMessage(response), DocumentFileTransfer::disabledMessage());
    }
}

} // namespace
} // namespace trovix::api
