// The processing endpoints on folders indexed by the real engine: progress
// and counts, reprocessing guarded by the document's state, and rescans that
// coalesce while one runs.
#include "IndexedFolders.hpp"

#include "Trovix/api/documents/FolderRescans.hpp"
#include "Trovix/api/documents/ProcessingHandler.hpp"
#include "Trovix/api/documents/ProcessingStateNames.hpp"
#include "Trovix/indexing/ProgressActor.hpp"
#include "Trovix/processing/ProcessingTasks.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace trovix::api {
namespace {

using testing::apiRequest;
using testing::folderIdOf;
using testing::errorMessage;
using testing::jsonOf;
using S = PimItemProcessingStates;

// Calls ProcessingHandler directly, with no server between, and compares its JSON answers with the
// state of real indexed folders. The constructor writes and indexes one folder. The tests then
// replace a document's state, add progress counts or index another folder through the shared
// engine, and the handler, built on that engine's context, shows the change in its next answer.
// Work the engine does in the background has to be waited for before its outcome is read. The
// coalescing test uses no handler: it drives a FolderRescans of its own with a scan function that
// blocks until released.
class ProcessingEndpointsTest : public ::testing::Test {
protected:
    ProcessingEndpointsTest() {
        testing::writeText(belege / "a.txt", "Kaffeemaschine Reparatur");
        testing::writeText(belege / "b.txt", "Gartenzaun streichen");
        // This file is the one counted as not_supported, so the folder's total is 3 although only
        // two texts are indexed.
        testing::writeText(belege / "seite.html", "<p>nicht indexiert</p>");
        manager = engine.index(belege);
        // "Leer" is listed but neither created nor indexed, which gives the tests a folder that
        // has an id and no data manager.
        engine.showInSidebar({belege, engine.home.home() / "Leer"});
    }
    // Dereferences the lookup without a check, so the name must be that of a file the constructor
    // wrote. The item comes back by value, and changing it alters nothing until replaceItem puts
    // it into the manager.
    PimItem item(const std::string& name) { return *manager->itemForUrl((belege / name).string()); }

    // Has to stay the first member: processing and belege are initialised from it, and it is
    // destroyed after them.
    testing::IndexedFolders engine;
    ProcessingHandler processing{engine.context()};
    fs::path belege = engine.home.home() / "Belege";
    std::shared_ptr<indexing::BalancedDataManager> manager;
};

TEST_F(ProcessingEndpointsTest, reportsProgressAndCountsOfEveryFolder) {
    // Leaves one document in each of three states: a.txt completed, b.txt failed, seite.html not
    // supported. The API reports cloudFailed as "error".
    engine.replaceItem(*manager, testing::withState(item("b.txt"), S::cloudFailed));
    // Raises only ui_busy_indicator; is_processing stays false below, so the two answers come from
    // different sources.
    engine.host->busy = true;
    // A folder whose counts say more completed than handed in shows none left.
    const fs::path counted = engine.home.home() / "Gezaehlt";
    engine.registry->progressAync().addItemsToProcess(counted, 5);
    // 5 handed in less 7 completed would be -2; not_processed is expected as 0 while completed
    // keeps its 7.
    engine.registry->progressAync().addCompleted(counted, 7);

    const auto progress = jsonOf(processing.progress());
    EXPECT_EQ(progress["queue"], Json::parse(R"({"active_tasks":0,"queued_tasks":0})"));
    EXPECT_EQ(progress["is_processing"], false);
    EXPECT_EQ(progress["ui_busy_indicator"], true);
    {
        // A result being saved after the queue let go of its document (or
        // documents an index repair hands back) keeps processing going.
        const auto saving = trovix::processing::ProcessingTasks::shared().hold();
        EXPECT_EQ(jsonOf(processing.progress())["is_processing"], true);
    }
    // Keyed by path so that the order of the folders in the answer doesn't matter. The assertion
    // comes before the lookups because operator[] would insert a null entry for a missing folder.
    std::map<std::string, Json> byPath;
    for (const auto& folder : progress["folders"]) byPath[folder["path"]] = folder;
    ASSERT_TRUE(byPath.contains(belege.string())) << progress.dump();
    EXPECT_EQ(byPath[belege.string()]["folder_id"], folderIdOf(belege));
    EXPECT_EQ(byPath[counted.string()]["not_processed"], 0);
    EXPECT_EQ(byPath[counted.string()]["completed"], 7);

    // A folder's entry names only total, completed and error, so 1 and 1 don't add up to its 3:
    // the unsupported file shows in by_state alone. "Leer" and the folder with made-up counts have
    // no entry here.
    EXPECT_EQ(jsonOf(processing.stats()),
              Json::parse(R"({"total_documents":3,"by_state":{"completed":1,"error":1,"not_supported":1},
                "folders":[{"folder_id":")" + folderIdOf(belege) + R"(","path":")" + belege.string() +
                          R"(","total":3,"completed":1,"error":1}]})"));

    const auto folder = jsonOf(processing.folderProcessing(apiRequest({{"id", folderIdOf(belege)}})));
    EXPECT_EQ(folder["by_state"], Json::parse(R"({"completed":1,"error":1,"not_supported":1})"));
    EXPECT_EQ(folder["total_files"], 3);
    // Its progress counts are its documents too: all three in a final state.
    EXPECT_EQ(folder["progress"]["completed"], 3);
    EXPECT_EQ(folder["progress"]["not_processed"], 0);
    // Both endpoints have to give the same counts for one folder, hence the same numbers once more
    // from the overall progress.
    EXPECT_EQ(byPath[belege.string()]["completed"], 3);
    EXPECT_EQ(byPath[belege.string()]["not_processed"], 0);
    // A folder the engine doesn't know: no progress entry, nothing counted.
    const auto empty = jsonOf(processing.folderProcessing(apiRequest({{"id", folderIdOf(engine.home.home() / "Leer")}})));
    // Nothing to do counts as done, so 0 of 0 documents gives a progress of 1.0. by_state leaves
    // out states without documents instead of listing zeros.
    EXPECT_EQ(empty["progress"], Json::parse(R"({"not_processed":0,"completed":0,"ocr_pages":0,"progress":1.0})"));
    EXPECT_EQ(empty["by_state"], Json::object());
    EXPECT_EQ(errorMessage(processing.folderProcessing(apiRequest({{"id", "1"}}))), "Folder not found");
}

// An Office file while conversion is off waits for the consent: not
// processed, neither completed nor busy, and the folder settles. Every count
// is the folder's documents, with the file Trovix doesn't index among them,
// at the start that finds the files and at the next one.
TEST_F(ProcessingEndpointsTest, countsAddUpWhileAnOfficeFileWaitsForTheConsentAndAcrossAStart) {
    const fs::path ablage = engine.home.home() / "Ablage";
    testing::writeText(ablage / "notiz.txt", "Wartungsvertrag");
    testing::writeText(ablage / "tabelle.csv", "Monat;Betrag\nMai;12\n");
    testing::writeText(ablage / "daten.xyz", "ohne Typ");
    const std::string id = folderIdOf(ablage);
    // The text and the file of no type completed, the Office file not processed.
    const auto check = [&] {
        // Checks the counts through both endpoints and returns the progress fraction unchecked,
        // because it is only required to be 1.0 after the folder settled.
        const auto folder = jsonOf(processing.folderProcessing(apiRequest({{"id", id}})));
        EXPECT_EQ(folder["by_state"], (Json{{"completed", 1}, {"not_processed", 1}, {"not_supported", 1}})) << folder;
        // Completed here means a final state: 1 completed and 1 not supported make 2, and with the
        // 1 waiting document they add up to the 3 files.
        EXPECT_EQ(folder["progress"]["completed"], 2) << folder;
        EXPECT_EQ(folder["progress"]["not_processed"], 1) << folder;
        EXPECT_EQ(folder["total_files"], 3) << folder;
        const auto progress = jsonOf(processing.progress());
        EXPECT_EQ(progress["is_processing"], false) << progress;
        for (const auto& entry : progress["folders"])
            if (entry["path"] == ablage.string()) {
                EXPECT_EQ(entry["completed"], 2) << entry;
                EXPECT_EQ(entry["not_processed"], 1) << entry;
            }
        return folder["progress"]["progress"];
    };

    // The second pass indexes the same unchanged files again, and the counts must neither double
    // nor lose the waiting document.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        const auto ablageManager = engine.index(ablage);
        engine.showInSidebar({belege, ablage});
        EXPECT_EQ(
            apiProcessingStateName(ablageManager->itemForUrl((ablage / "tabelle.csv").string())->processingState()),
            "not_processed");
        check();
        // Two quiet periods: the checkpoint that a folder's settling queues
        // counts as work under way at the first.
        for (int quiet = 0; quiet < 2; ++quiet) {
            // Taken from ProgressActor's own constants, so the step stays long enough if they
            // change.
            engine.time.advance(indexing::ProgressActor::settleAfterSeconds + indexing::ProgressActor::busyPollSeconds);
            engine.settle();
        }
        // The fraction is 1.0 although only 2 of the 3 documents are completed: a document waiting
        // for consent doesn't hold the folder below done.
        EXPECT_EQ(check(), 1.0) << "the folder settled";
    }
}

TEST_F(ProcessingEndpointsTest, reprocessingIsRefusedWhereItWouldInterfere) {
    // Every case starts from this one copy, so what an earlier case queued or changed doesn't
    // carry over into the next state.
    const PimItem original = item("a.txt");
    const std::string id = std::to_string(original.combinedHash());
    struct ReprocessCase {
        S state;
        // Without a value the request has no body at all, which is a different case from an empty
        // JSON object.
        std::optional<std::string> body;
        int status;
        std::string answer; ///< previous_state, or the error message
    };
    const std::string busy = "Document is currently being processed. Use {\"force\": true} to override.";
    // Only a JSON true counts as force. A missing body, an empty object, the string "yes" and text
    // that isn't JSON all leave a busy document refused with 409. Force doesn't help an
    // unsupported type, which stays at 400, and a completed document needs no force, so there even
    // an unreadable body is accepted.
    const std::vector<ReprocessCase> cases{
        {S::textFileProcessing, std::nullopt, 409, busy},
        {S::textFileProcessing, "{}", 409, busy},
        {S::textFileProcessing, R"({"force":"yes"})", 409, busy},
        {S::textFileProcessing, "kein JSON", 409, busy},
        {S::textFileProcessing, R"({"force":true})", 202, "processing"},
        {S::uploaded, R"({"force":true})", 202, "syncing"},
        {S::notSupported, R"({"force":true})", 400, "Document type is not supported for processing"},
        {S::complete, "kein JSON", 202, "completed"},
    };
    for (const auto& c : cases) {
        engine.replaceItem(*manager, testing::withState(original, c.state));
        const auto response = processing.reprocessDocument(apiRequest({{"id", id}}, {}, c.body));
        EXPECT_EQ(response.statusCode, c.status) << static_cast<int>(c.state) << " " << c.body.value_or("");
        const auto body = jsonOf(response);
        if (c.status == 202) {
            EXPECT_EQ(body, Json::parse(R"({"id":")" + id + R"(","file_name":"a.txt","previous_state":")" + c.answer +
                                        R"(","new_state":"not_processed","message":"Document queued for reprocessing"})"));
        } else {
            EXPECT_EQ(body["error"]["message"], c.answer);
        }
    }
    // 4294967296 is 2^32, one more than 32 unsigned bits can hold. These ids are refused as
    // malformed, whereas 7 is well formed, belongs to no document and gives 404.
    for (const auto* invalid : {"4294967296", "-1", "abc"})
        EXPECT_EQ(errorMessage(processing.reprocessDocument(apiRequest({{"id", invalid}}))), "Invalid document ID");
    EXPECT_EQ(processing.reprocessDocument(apiRequest({{"id", "7"}})).statusCode, 404);

    // The document reprocessed last comes back finished.
    engine.settle();
    EXPECT_EQ(manager->itemForUrl((belege / "a.txt").string())->processingState(), S::complete);
}

TEST_F(ProcessingEndpointsTest, aRescanStartsOnlyForARegisteredFolder) {
    const auto started = processing.rescanFolder(apiRequest({{"id", folderIdOf(belege)}}));
    EXPECT_EQ(started.statusCode, 202);
    EXPECT_EQ(jsonOf(started), Json::parse(R"({"folder_id":")" + folderIdOf(belege) + R"(","path":")" + belege.string() +
                                           R"(","message":"Folder scan initiated"})"));
    // The 202 only says that the scan was handed over; waiting here keeps it from running on while
    // the sidebar entries change.
    engine.rescans->waitUntilIdle();

    // Both entries are found by their id but have no manager, one never indexed and the other a
    // mail source. That is told apart from the id "x", which matches no entry.
    engine.host->setEntries({{(engine.home.home() / "Leer").string(), SearchFolderEntry::Kind::searchableFolder},
                             {"Apple Mail", SearchFolderEntry::Kind::mailSource}});
    for (const auto& folder : {folderIdOf(engine.home.home() / "Leer"), folderIdOf("Apple Mail")})
        EXPECT_EQ(errorMessage(processing.rescanFolder(apiRequest({{"id", folder}}))),
                  "Folder has no active data manager");
    EXPECT_EQ(errorMessage(processing.rescanFolder(apiRequest({{"id", "x"}}))), "Folder not found");
}

TEST_F(ProcessingEndpointsTest, rescansOfOneFolderWhileItsScanRunsCoalesceIntoOneMore) {
    const fs::path other = engine.home.home() / "Andere";
    fs::create_directories(other);
    const auto otherManager = engine.index(other);

    // Guards released and scans. The one condition variable works both ways: a scan announces that
    // it began, and the test announces the release.
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::map<std::string, int> scans;
    // Counts itself before it blocks, so a count of 1 means a scan that has begun and can't end
    // yet. Declared after the variables it captures by reference, so that they outlive it.
    FolderRescans rescans([&](const std::shared_ptr<indexing::BalancedDataManager>& scanned) {
        std::unique_lock lock(mutex);
        ++scans[scanned->rootFolderUrlString()];
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    // Call only with the mutex held. A folder not scanned yet reads as 0.
    const auto count = [&](const fs::path& folder) { return scans[folder.string()]; };
    const auto waitFor = [&](const fs::path& folder, int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return count(folder) == n; });
    };

    rescans.request(manager);
    // The first scan must have begun before the next requests, since they are to meet a running
    // scan and not one still waiting to start.
    ASSERT_TRUE(waitFor(belege, 1));
    for (int i = 0; i < 3; ++i) rescans.request(manager);
    rescans.request(otherManager);
    // The first folder's scan is still blocked here, so this count can only rise if the two
    // folders don't wait for each other.
    ASSERT_TRUE(waitFor(other, 1)) << "another folder's scan runs beside the first";
    {
        // The lock ends with this block because the scans need the mutex to wake up and return.
        // The flag stays true, so the follow-up scan passes without blocking.
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    rescans.waitUntilIdle();
    std::lock_guard lock(mutex);
    // Four requests make two scans: the first one, and one more for the three that came while it
    // ran.
    EXPECT_EQ(count(belege), 2);
    EXPECT_EQ(count(other), 1);
}

} // namespace
} // namespace trovix::api
