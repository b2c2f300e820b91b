// Change polling against the stand-in: the first poll over the history, the
// paths a regular poll must not follow out of the shared folder, merged ids,
// unknown actions, a cursor that does not move, rate limits and a stop in
// the middle of a page; then placing and removing files as tables of cases.
#include "Trovix/mobile/tests/SyncPollerFixture.hpp"

#include <future>

namespace trovix::mobile::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class FileSyncPollerChangesTest : public SyncPollerFixture {
protected:
    // The digest is taken from the given bytes, so a test that serves the file must serve the same
    // bytes for the two to agree. The device name matters too: "Phone" stands for another device,
    // while the cases that pass "Desk" expect the change to be treated as this computer's own.
    static json created(std::int64_t serverId, std::int64_t fileId, const std::string& path,
                        const std::string& bytes = "pdf", const std::string& device = "Phone") {
        return {{"server_id", serverId}, {"file_id", fileId},
                {"action", "created"},   {"filename", fs::path(path).filename().string()},
                {"relative_path", path}, {"has_content", true},
                {"sha256", testsupport::sha256Hex(bytes)}, {"source_device", device}};
    }
    static json page(const json& changes, std::int64_t latest, bool more) {
        return {{"changes", changes}, {"latest_server_id", latest}, {"has_more", more}};
    }
    // The address is scripted with its full query, so a poll with another cursor or another limit
    // misses this answer. Scripting the same cursor twice lines up two answers, which the test of
    // the cursor that does not move relies on.
    void scriptPage(std::int64_t since, const json& body) {
        server.script("GET", "/sync/folders/7/changes?since=" + std::to_string(since) + "&limit=500",
                      {jsonAnswer(body)});
    }
    // The settings are written before the poller is made, so that it starts from them. Both values
    // are keyed by folder id and hold their numbers as strings, as in {"7": "10"} for a cursor and
    // {"7": ["21", "22"]} for recorded files.
    void startWith(const json& cursors, const json& downloaded = json::object()) {
        auto& settings = platform::SettingsStore::standard();
        settings.set(FileSyncPoller::persistenceKey, cursors);
        settings.set(FileSyncPoller::downloadedFileIDsKey, downloaded);
        makePoller();
    }
    /// pollFolder on a thread of its own, the clock stepped through its waits.
    double timedPoll() {
        // The result is the time that passed on the manual clock, not real time, which is why
        // callers can compare it exactly. The poll needs its own thread because this one has to
        // move the clock while the poll waits.
        const auto start = time.clock.now();
        auto run = std::async(std::launch::async, [this] { poller->pollFolder(item); });
        driveUntil([&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return platform::toSeconds(time.clock.now() - start);
    }
    // Reads the settings back from disk rather than from the poller, so a comparison with it shows
    // what a restart would find.
    json storedFile() { return json::parse(readFile(platform::SettingsStore::standard().file())); }
};

TEST_F(FileSyncPollerChangesTest, FirstPollSkipsHistoryThenNothingLeavesTheSharedFolder) {
    // Numbers the changes from the given id upwards, all for the same path: history(501, 500)
    // covers ids 501 to 1000. One check on old.pdf is then enough to show that no historical
    // change was applied.
    auto history = [](std::int64_t from, int count) {
        json changes = json::array();
        for (int i = 0; i < count; ++i) changes.push_back(created(from + i, from + i, "old.pdf"));
        return changes;
    };
    // The pages chain through their latest ids: 0 leads to 500, 500 to 1000, and 1000 to 1200,
    // where has_more is false. That makes 500 + 500 + 200 = 1200 skipped changes.
    scriptPage(0, page(history(1, 500), 500, true));
    scriptPage(500, page(history(501, 500), 1000, true));
    scriptPage(1000, page(history(1001, 200), 1200, false));
    const fs::path outside = home.scratch() / "Outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, root / "Linked");
    fs::create_directories(root / "Folder" / "inner");
    // File 15 is recorded as placed here, so the later deletion of "Folder" can't be turned down
    // merely because the id is unknown.
    startWith(json::object(), {{"7", {"15"}}});
    poller->pollFolder(item);
    EXPECT_TRUE(logged("First poll for folder 7: skipped 1200 historical changes, synced to server_id 1200"));
    EXPECT_EQ(counter("sync.persist.flush"), 3) << "each page's cursor is stored";
    EXPECT_EQ(poller->lastServerIDs().at("7"), 1200);
    EXPECT_FALSE(fs::exists(root / "old.pdf"));

    serveFile(11, "a-bytes");
    // The refused files can be downloaded as well, so their absence afterwards comes from their
    // paths and not from a failed download.
    for (std::int64_t id : {12, 13, 14}) serveFile(id, "evil");
    // With an empty listing, a newer file at the same path can't be the reason the folder survives
    // its deletion.
    serveListing(json::array());
    json deleted{{"server_id", 1205}, {"file_id", 15}, {"action", "deleted"}, {"filename", "Folder"},
                 {"relative_path", "Folder"}};
    // One path is good apart from the blanks around it, which must be trimmed. The next three
    // climb out with "..", enter a hidden folder, and pass through the link to the outside folder.
    // The last change deletes a path where a folder stands.
    scriptPage(1200, page({created(1201, 11, " Scans/2024/a.pdf ", "a-bytes"), created(1202, 12, "../../x.pdf"),
                           created(1203, 13, ".hidden/x.pdf"), created(1204, 14, "Linked/y.pdf"), deleted},
                          1205, false));
    poller->pollFolder(item);
    EXPECT_EQ(readFile(root / "Scans" / "2024" / "a.pdf"), "a-bytes");
    EXPECT_FALSE(fs::exists(root / ".hidden"));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(home.scratch() / "x.pdf"));
    EXPECT_FALSE(fs::exists(home.root() / "x.pdf"));
    EXPECT_TRUE(fs::exists(root / "Folder" / "inner")) << "a folder is never removed for a deleted file";
    // The prefix is looked for at position 0 only, so a match means the name starts with it. The
    // iterator does not follow directory links by default, which is why the folder behind "Linked"
    // has its own check above.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        EXPECT_NE(entry.path().filename().string().rfind(".trovix-sync-", 0), 0u) << "no temporary file is left";
    // A refused path is dropped before the download address is even asked for.
    EXPECT_EQ(requestsTo("GET /sync/folders/7/files/12/url"), 0u);
    EXPECT_EQ(scanned(), (std::vector<fs::path>{root / "Scans" / "2024" / "a.pdf"}));

    // Changed state may not be on disk yet, so it is flushed before the file is read.
    poller->flushPersistedState();
    const json stored = storedFile();
    // The cursor passes the refused changes as well, so they are not offered again at the next
    // poll. File 11 has joined the recorded ids, the refused 12 to 14 have not, and 15 stays
    // because its deletion removed nothing.
    EXPECT_EQ(stored[FileSyncPoller::persistenceKey], (json{{"7", "1205"}}));
    EXPECT_EQ(stored[FileSyncPoller::downloadedFileIDsKey], (json{{"7", {"11", "15"}}}));
}

TEST_F(FileSyncPollerChangesTest, MergedIdsUnknownActionsAndACursorThatDoesNotMove) {
    startWith({{"7", "10"}}, {{"7", {"21", "22"}}});
    // Files 21 and 22 were merged into 31 and 32. A merged id is replaced in the recorded set
    // whatever the action says, so the deletion of 22 must not remove a file. The "renamed" action
    // is unknown: it records nothing but still moves the cursor to 13.
    scriptPage(10, page({{{"server_id", 11}, {"file_id", 21}, {"action", "created"}, {"merged_into", 31},
                          {"filename", "m.pdf"}},
                         {{"server_id", 12}, {"file_id", 22}, {"action", "deleted"}, {"merged_into", 32},
                          {"filename", "n.pdf"}},
                         {{"server_id", 13}, {"file_id", 23}, {"action", "renamed"}, {"filename", "o.pdf"}}},
                        13, true));
    // An empty page that claims more but keeps the cursor at 13 is asked for again with the same
    // since, and the second answer ends the call.
    scriptPage(13, page(json::array(), 13, true));
    scriptPage(13, page(json::array(), 13, false));
    poller->pollFolder(item);
    EXPECT_EQ(poller->downloadedFileIDs().at("7"), (std::set<std::int64_t>{31, 32}));
    EXPECT_TRUE(logged("[Compaction] Remapped file_id 21 → 31 in folder 7"));
    EXPECT_TRUE(logged("[Poll] Skipped delete handler for merged file_id=22 → 32"));
    EXPECT_EQ(requestsTo("GET /sync/folders/7/changes?since=13&limit=500"), 2u) << "the same since, asked again";
    EXPECT_EQ(poller->lastServerIDs().at("7"), 13);
    // The missing listing request shows from the server's side that no deletion was carried out
    // for the merged file.
    EXPECT_EQ(requestsTo("GET /sync/folders/7/files?source=device"), 0u);
}

// Page i answers since=1000+i with 1001+i, so forty pages lead from 1000 to 1040. On the fortieth,
// i + 1 < 40 is false and has_more depends on moreAfterForty alone; the cap line is expected
// either way.
TEST_F(FileSyncPollerChangesTest, ACallStopsAtFortyPagesAndSaysSoEvenWhenTheFortiethIsTheLast) {
    for (const bool moreAfterForty : {false, true}) {
        SCOPED_TRACE(moreAfterForty ? "more after forty" : "the fortieth is the last");
        startWith({{"7", "1000"}});
        // The log is emptied for each round, or the line from the first round would satisfy the
        // check in the second.
        lines.clear();
        for (int i = 0; i < FileSyncPoller::changesPageCap; ++i)
            scriptPage(1000 + i, page(json::array(), 1001 + i, i + 1 < FileSyncPoller::changesPageCap || moreAfterForty));
        poller->pollFolder(item);
        EXPECT_TRUE(logged("Poll for folder 7 hit page cap (40), resuming next tick from since=1040"));
        EXPECT_EQ(requestsTo("GET /sync/folders/7/changes?since=1040&limit=500"), 0u);
        EXPECT_EQ(poller->lastServerIDs().at("7"), 1040);
    }
}

TEST_F(FileSyncPollerChangesTest, RateLimitsWaitAndEndTheCallWithProgressKept) {
    struct Case {
        const char* name;
        std::optional<std::string> retryAfter;
        double wait;
    };
    // Without a header, the limit on the third page costs 4 s. A header of 120 is followed as
    // given, and one of 1e9 is cut down to 300 s, so a server can't hold the poller for longer
    // than that.
    for (const Case& c : {Case{"no Retry-After on the third page", std::nullopt, 4},
                          Case{"Retry-After 120", "120", 120}, Case{"a huge Retry-After", "1e9", 300}}) {
        SCOPED_TRACE(c.name);
        lines.clear();
        startWith({{"7", "100"}});
        scriptPage(100, page(json::array(), 200, true));
        scriptPage(200, page(json::array(), 300, true));
        testsupport::StandInResponse limited{429, {}, "{}"};
        if (c.retryAfter) limited.headers.emplace_back("Retry-After", *c.retryAfter);
        server.script("GET", "/sync/folders/7/changes?since=300&limit=500", {limited});
        // The two good pages have already moved the cursor from 100 to 300 when the limit is met.
        // The call sits out the wait and then returns, leaving since=300 to the next poll.
        EXPECT_EQ(timedPoll(), c.wait);
        EXPECT_TRUE(logged("Poll rate-limited on folder 7 — sleeping " + std::to_string(static_cast<int>(c.wait)) +
                           "s, pagination progress preserved at since=300"));
        EXPECT_EQ(poller->lastServerIDs().at("7"), 300);
    }
}

TEST_F(FileSyncPollerChangesTest, AStopInTheMiddleOfAPageLeavesTheRestForTheNextPoll) {
    startWith({{"7", "300"}});
    serveFile(41, "first");
    serveFile(42, "second");
    const json changes{created(301, 41, "a.pdf", "first"), created(302, 42, "b.pdf", "second")};
    scriptPage(300, page(changes, 302, false));
    std::stop_source stopper;
    // The scan of a.pdf comes after the file is placed and before the next change is taken up, so
    // the stop lands exactly between the two changes.
    onScan = [&](const fs::path&) { stopper.request_stop(); };
    poller->pollFolder(item, stopper.get_token());
    EXPECT_TRUE(fs::exists(root / "a.pdf"));
    EXPECT_FALSE(fs::exists(root / "b.pdf"));
    EXPECT_EQ(poller->lastServerIDs().at("7"), 301) << "the last change applied, not the page's latest";
    onScan = nullptr;
    // The next poll has to start from 301, and from there the server has just the second change
    // left. json::array is spelled out because braces around a single JSON value may copy it
    // instead of wrapping it in an array.
    scriptPage(301, page(json::array({changes[1]}), 302, false));
    poller->pollFolder(item);
    EXPECT_EQ(readFile(root / "b.pdf"), "second");
    EXPECT_EQ(requestsTo("GET /sync/folders/7/files/41/url"), 1u) << "nothing is applied twice";
    EXPECT_EQ(poller->lastServerIDs().at("7"), 302);
}

TEST_F(FileSyncPollerChangesTest, CreatedChangesArePlacedOnceAndNeverOverwrite) {
    struct Case {
        const char* name;
        std::optional<std::string> present; // bytes already at Scans/a.pdf
        json change;
        std::map<std::string, std::string> files; // expected content of Scans/*
        bool recorded;
        std::vector<std::string> scans; // names under Scans/
        bool badge;
    };
    const std::string served = "new-bytes";
    json upper = created(1, 51, "Scans/a.pdf", served);
    upper["sha256"] = testsupport::sha256Hex(served);
    // The digest string is changed in place inside the JSON. It still describes the served bytes,
    // but the comparison is case-sensitive, so the file already present counts as different.
    std::transform(upper["sha256"].get_ref<std::string&>().begin(), upper["sha256"].get_ref<std::string&>().end(),
                   upper["sha256"].get_ref<std::string&>().begin(), ::toupper);
    // A change without has_content is read as having none, so nothing is placed or recorded.
    json noContent = created(1, 51, "Scans/a.pdf", served);
    noContent.erase("has_content");
    json noDigest = created(1, 51, "Scans/a.pdf", served);
    noDigest.erase("sha256");
    // Three things decide a case: whether a file is already there, whether its digest matches, and
    // which device sent the change. A missing digest counts as a match, so "old" is kept and
    // recorded, while a differing one leads to "a 1.pdf". Changes from this computer are recorded
    // without a scan or a badge, and never as a second copy.
    const std::vector<Case> cases{
        {"new, from the phone: folders made, a scan", std::nullopt, created(1, 51, "Scans/a.pdf", served),
         {{"a.pdf", served}}, true, {"a.pdf"}, true},
        {"new, from this computer: placed, no scan", std::nullopt, created(1, 51, "Scans/a.pdf", served, "Desk"),
         {{"a.pdf", served}}, true, {}, false},
        {"present with the same digest: recorded and a scan", served, created(1, 51, "Scans/a.pdf", served),
         {{"a.pdf", served}}, true, {"a.pdf"}, true},
        {"present without a digest", "old", noDigest, {{"a.pdf", "old"}}, true, {"a.pdf"}, true},
        {"present with another digest: a unique copy", "old", created(1, 51, "Scans/a.pdf", served),
         {{"a.pdf", "old"}, {"a 1.pdf", served}}, true, {"a 1.pdf"}, true},
        {"an upper-case digest never matches", served, upper, {{"a.pdf", served}, {"a 1.pdf", served}}, true,
         {"a 1.pdf"}, true},
        {"present, from this computer: only recorded", "old", created(1, 51, "Scans/a.pdf", served, "Desk"),
         {{"a.pdf", "old"}}, true, {}, false},
        {"no content: nothing", std::nullopt, noContent, {}, false, {}, false},
    };
    serveFile(51, served);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "Scans");
        if (c.present) writeFile("Scans/a.pdf", *c.present);
        startWith(json::object());
        // The fixture collects scans and refreshes across cases, so both are emptied along with
        // the folder and the recorded ids.
        scans.clear();
        refreshes.clear();
        const FileSyncClient client(server.baseUrl());
        // The handler is called directly, without a page or a cursor, so a case shows the placing
        // alone.
        poller->handleCreatedChange(FileChange::fromJson(c.change), item, client);
        std::map<std::string, std::string> files;
        if (fs::exists(root / "Scans"))
            for (const auto& entry : fs::directory_iterator(root / "Scans"))
                files[entry.path().filename().string()] = readFile(entry.path());
        EXPECT_EQ(files, c.files);
        // The count for the folder is checked first because at() throws when nothing has been
        // recorded for it.
        EXPECT_EQ(poller->downloadedFileIDs().count("7") && poller->downloadedFileIDs().at("7").count(51), c.recorded);
        std::vector<fs::path> expectedScans;
        for (const auto& name : c.scans) expectedScans.push_back(root / "Scans" / name);
        EXPECT_EQ(scanned(), expectedScans);
        EXPECT_EQ(std::any_of(refreshes.begin(), refreshes.end(), [](const auto& r) { return r.dockBadge; }), c.badge);
    }
    // A second differing copy takes the next free number.
    writeFile("Scans/a.pdf", "old");
    writeFile("Scans/a 1.pdf", "older");
    const FileSyncClient client(server.baseUrl());
    poller->handleCreatedChange(FileChange::fromJson(created(1, 52, "Scans/a.pdf", served)), item, client);
    // The failed attempt must leave nothing behind: a leftover "a 2.pdf" would push the retry
    // below on to number 3.
    EXPECT_FALSE(fs::exists(root / "Scans" / "a 2.pdf")) << "file 52 has no download address";
    serveFile(52, served);
    poller->handleCreatedChange(FileChange::fromJson(created(1, 52, "Scans/a.pdf", served)), item, client);
    EXPECT_EQ(readFile(root / "Scans" / "a 2.pdf"), served);
    EXPECT_EQ(readFile(root / "Scans" / "a 1.pdf"), "older");
}

TEST_F(FileSyncPollerChangesTest, DeletedChangesRemoveOnlyFilesThisComputerPlaced) {
    struct Case {
        const char* name;
        bool recorded;
        std::string kind; // what stands at Scans/a.pdf: "file", "link", "folder" or ""
        json listing;
        bool removed;
        bool stillRecorded;
    };
    // Another id at the same path means the server has a newer file there, so the local one stays
    // and the old id is forgotten. The same id, 61, in the listing does not prevent the removal.
    const json replaced = json::array({{{"id", 99}, {"filename", "a.pdf"}, {"relative_path", "Scans/a.pdf"}}});
    const json same = json::array({{{"id", 61}, {"filename", "a.pdf"}, {"relative_path", "Scans/a.pdf"}}});
    // What is still recorded does not simply mirror what was removed. A missing file and a folder
    // in its place both leave the id recorded, while a replaced file stays on disk and loses its
    // record.
    const std::vector<Case> cases{
        {"recorded: removed", true, "file", json::array(), true, false},
        {"listed again with the same id: removed", true, "file", same, true, false},
        {"never recorded here: kept", false, "file", json::array(), false, false},
        {"replaced at the same path: kept, unrecorded", true, "file", replaced, false, false},
        {"already gone: stays recorded", true, "", json::array(), false, true},
        {"a link: the link goes, not its target", true, "link", json::array(), true, false},
        {"a folder: kept", true, "folder", json::array(), false, true},
    };
    const fs::path target = home.scratch() / "target.pdf";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "Scans");
        // The unnamed stream closes at the end of the statement, so the bytes are written before
        // anything reads them. Writing them again for each case keeps the cases independent.
        std::ofstream(target) << "target";
        fs::create_directories(root / "Scans");
        if (c.kind == "file") writeFile("Scans/a.pdf", "x");
        if (c.kind == "link") fs::create_symlink(target, root / "Scans" / "a.pdf");
        if (c.kind == "folder") fs::create_directories(root / "Scans" / "a.pdf" / "inner");
        startWith(json::object(), c.recorded ? json{{"7", {"61"}}} : json::object());
        serveListing(c.listing);
        const FileSyncClient client(server.baseUrl());
        const json change{{"server_id", 1}, {"file_id", 61}, {"action", "deleted"}, {"filename", "a.pdf"},
                          {"relative_path", "Scans/a.pdf"}};
        poller->handleDeletedChange(FileChange::fromJson(change), item, client);
        // symlink_status looks at the link itself, so a link left dangling would still count as
        // present. The empty kind is added because nothing stands at the path there although
        // nothing was removed.
        EXPECT_EQ(!fs::exists(fs::symlink_status(root / "Scans" / "a.pdf")), c.removed || c.kind.empty());
        EXPECT_EQ(readFile(target), "target");
        EXPECT_EQ(poller->downloadedFileIDs().count("7") && poller->downloadedFileIDs().at("7").count(61),
                  c.stillRecorded);
    }
    // An empty path never names the shared folder itself.
    startWith(json::object(), {{"7", {"62"}}});
    const FileSyncClient client(server.baseUrl());
    // File 62 is recorded, so the empty path has to be what stops the removal. Joined to the root,
    // it would name the shared folder and everything in it.
    poller->handleDeletedChange(
        FileChange::fromJson({{"server_id", 1}, {"file_id", 62}, {"action", "deleted"}, {"filename", ""},
                              {"relative_path", ""}}),
        item, client);
    EXPECT_TRUE(fs::exists(root / "Scans"));
}

} // namespace
} // namespace trovix::mobile::testing
