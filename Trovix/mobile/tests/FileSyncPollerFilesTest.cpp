// The passes over the server listing (backfill, catch-up), the phone's file
// requests, and the whole road from the event stream to a placed file.
#include "Trovix/mobile/tests/SyncPollerFixture.hpp"

#include <future>

namespace trovix::mobile::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class FileSyncPollerFilesTest : public SyncPollerFixture {
protected:
    // Both stored maps are written before makePoller(), so the new poller starts from exactly this
    // state. They are keyed by folder id, with file ids and cursors as strings: {"7": ["81"]}
    // means file 81 of folder 7 is already recorded. Leaving out the cursors also clears those of
    // an earlier poller.
    void startWith(const json& downloaded, const json& cursors = json::object()) {
        auto& settings = platform::SettingsStore::standard();
        settings.set(FileSyncPoller::persistenceKey, cursors);
        settings.set(FileSyncPoller::downloadedFileIDsKey, downloaded);
        makePoller();
    }
    // Gives the answers to file requests in the order the server received them, as "<request id>
    // <status>".
    std::vector<std::string> statusesSent() {
        std::vector<std::string> sent;
        // rfind with position 0 is a prefix test. The prefix is 30 characters long, so substr(30)
        // leaves the request id: a PUT to /sync/folders/7/file-requests/8 with status fulfilled
        // becomes "8 fulfilled".
        for (const auto& request : server.requests())
            if (request.method == "PUT" && request.path.rfind("/sync/folders/7/file-requests/", 0) == 0)
                sent.push_back(request.path.substr(30) + " " + json::parse(request.body).at("status").get<std::string>());
        return sent;
    }
};

TEST_F(FileSyncPollerFilesTest, CatchUpTakesOverWhatIsInPlaceAndFetchesTheRest) {
    struct Case {
        const char* name;
        std::optional<std::string> present; // bytes already at the resolved place
        json entry;
        std::map<std::string, std::string> files; // every file below the shared folder afterwards
        // Whether file 81 stands among the downloaded ids of folder 7 after the pass.
        bool recorded;
        // Paths below the shared folder expected to be registered as scans, in order.
        std::vector<std::string> scans;
    };
    const std::string served = "server-bytes";
    // The same digest in the other letter case. It shows that the comparison with a file already
    // in place goes by spelling: the equal bytes are not taken over, and a second copy arrives.
    std::string upperDigest = testsupport::sha256Hex(served);
    std::transform(upperDigest.begin(), upperDigest.end(), upperDigest.begin(), ::toupper);
    // Each case changes a few keys of one good entry. update() overwrites and adds keys but never
    // removes one, so the has_content case ends up with a null value, not with an absent key.
    auto entry = [&](const json& changes) {
        json e = fileEntry(81, "Scans/2024/a.pdf", served);
        e.update(changes);
        return e;
    };
    // Every case concerns file 81. A free place gets the file, equal bytes are taken over without
    // a copy, and other bytes stay while the server's go to "a 1.pdf". A file whose source is
    // "Desk", this computer, is recorded but gives no scan. The blank path "   " falls back to "
    // b.pdf ", trimmed to b.pdf, while "Scans/../../a.pdf" goes up one level more than it came
    // down and so leaves the folder.
    const std::vector<Case> cases{
        {"missing: sub-folders made, a scan", std::nullopt, entry(json::object()), {{"Scans/2024/a.pdf", served}}, true,
         {"Scans/2024/a.pdf"}},
        {"missing, from this computer: no scan", std::nullopt, entry({{"source_device", "Desk"}}),
         {{"Scans/2024/a.pdf", served}}, true, {}},
        {"in place with the same digest", served, entry(json::object()), {{"Scans/2024/a.pdf", served}}, true,
         {"Scans/2024/a.pdf"}},
        {"in place with another digest: a unique copy", "mine", entry(json::object()),
         {{"Scans/2024/a.pdf", "mine"}, {"Scans/2024/a 1.pdf", served}}, true, {"Scans/2024/a 1.pdf"}},
        {"an upper-case digest: a unique copy", served, entry({{"sha256", upperDigest}}),
         {{"Scans/2024/a.pdf", served}, {"Scans/2024/a 1.pdf", served}}, true, {"Scans/2024/a 1.pdf"}},
        {"no has_content: skipped", std::nullopt, entry({{"has_content", nullptr}}), {}, false, {}},
        {"a blank relative path falls back to the file name", std::nullopt,
         entry({{"relative_path", "   "}, {"filename", " b.pdf "}}), {{"b.pdf", served}}, true, {"b.pdf"}},
        {"a climbing path is skipped", std::nullopt, entry({{"relative_path", "Scans/../../a.pdf"}}), {}, false, {}},
    };
    serveFile(81, served);
    // Before a second copy, the catch-up reads the change feed: nothing new there.
    server.answer("GET", "/sync/folders/7/changes?since=0&limit=500",
                  jsonAnswer({{"changes", json::array()}, {"latest_server_id", 0}, {"has_more", false}}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder and the record are both reset for each case. An id recorded by the case
        // before would make the catch-up skip the entry, since they all use 81.
        fs::remove_all(root);
        fs::create_directories(root);
        if (c.present) writeFile("Scans/2024/a.pdf", *c.present);
        startWith(json::object());
        // The list belongs to the fixture and outlives the poller, so scans of the previous case
        // must go before this pass.
        scans.clear();
        serveListing(json::array({c.entry}));
        poller->catchUpDownloads(item);
        // The whole tree is compared, not just the expected path, so a stray copy or a temporary
        // file left behind fails the case too.
        std::map<std::string, std::string> files;
        for (const auto& found : fs::recursive_directory_iterator(root))
            if (found.is_regular_file()) files[fs::relative(found.path(), root).string()] = readFile(found.path());
        EXPECT_EQ(files, c.files);
        // count("7") is asked first because at("7") throws for a folder without any recorded file,
        // which is the normal state after a skipped entry.
        EXPECT_EQ(poller->downloadedFileIDs().count("7") > 0 && poller->downloadedFileIDs().at("7").count(81), c.recorded);
        std::vector<fs::path> expected;
        for (const auto& name : c.scans) expected.push_back(root / name);
        EXPECT_EQ(scanned(), expected);
    }
    // The summary line is written even for an empty listing. Clearing the log first keeps lines of
    // the cases above from satisfying the check.
    lines.clear();
    serveListing(json::array());
    poller->catchUpDownloads(item);
    EXPECT_TRUE(logged("[Catch-up] folder=7 root=" + root.string() + " total=0 new=0 alreadyDownloaded=0"));
    startWith({{"7", {"81"}}});
    serveListing(json::array({entry(json::object())}));
    // The cases above already asked for this address, so the count is taken here and only its
    // growth matters.
    const auto urlRequests = requestsTo("GET /sync/folders/7/files/81/url");
    poller->catchUpDownloads(item);
    EXPECT_EQ(requestsTo("GET /sync/folders/7/files/81/url"), urlRequests) << "a recorded file costs no request";
    EXPECT_TRUE(logged("[Catch-up] folder=7 root=" + root.string() + " total=1 new=0 alreadyDownloaded=1"));
}

// Walks the done flag through its states: a failed listing leaves it false, a successful pass sets
// it, and a set flag stops the next pass before it asks for the listing.
TEST_F(FileSyncPollerFilesTest, BackfillRunsOncePerFolderAndAgainAfterAFailedListing) {
    writeFile("a.pdf", "a");
    writeFile("Sub/b.pdf", "b");
    writeFile("mine.pdf", "m");
    writeFile("never.pdf", "n");
    writeFile(".hidden.pdf", "h");
    // File 4 is left out on purpose: never.pdf exists on disk, but was not recorded as downloaded
    // and so must not be registered.
    startWith({{"7", {"1", "2", "3", "5", "6", "7"}}});
    // No listing is served yet, so this pass fails. It must log that once and leave the flag
    // unset, or the missed scans would never be looked for again.
    poller->backfillMissedScans(item);
    EXPECT_EQ(loggedStartingWith("[Backfill] failed for folder 7: "), 1u);
    EXPECT_FALSE(platform::SettingsStore::standard().boolValue("FileSyncPoller_scanBackfillDone_v2_7", false));

    // A blank path is not replaced by the file name here, unlike in the catch-up. Otherwise entry
    // 5 would register a.pdf a second time.
    json blank = fileEntry(5, "a.pdf", "a");
    blank["relative_path"] = " ";
    // Only entries 1 and 2 qualify. Entry 3 came from this computer, 4 is not recorded, 5 has a
    // blank path, 6 is a hidden file, and 7 is recorded but no longer on disk.
    serveListing(json::array({fileEntry(1, "a.pdf", "a"), fileEntry(2, "Sub/b.pdf", "b"),
                              fileEntry(3, "mine.pdf", "m", "Desk"), fileEntry(4, "never.pdf", "n"), blank,
                              fileEntry(6, ".hidden.pdf", "h"), fileEntry(7, "gone.pdf", "g")}));
    poller->backfillMissedScans(item);
    EXPECT_EQ(scanned(), (std::vector<fs::path>{root / "a.pdf", root / "Sub" / "b.pdf"}));
    EXPECT_TRUE(logged("[Backfill] folder=7 registered 2 missed scan items"));
    EXPECT_TRUE(platform::SettingsStore::standard().boolValue("FileSyncPoller_scanBackfillDone_v2_7", false));
    // The failed and the successful pass have both asked for the listing, so the third pass is
    // measured against this count.
    const auto listings = requestsTo("GET /sync/folders/7/files?source=device");
    poller->backfillMissedScans(item);
    EXPECT_EQ(requestsTo("GET /sync/folders/7/files?source=device"), listings);
    EXPECT_TRUE(logged("[Backfill] checking folder=7 key=FileSyncPoller_scanBackfillDone_v2_7 done=true"));
}

TEST_F(FileSyncPollerFilesTest, FileRequestsUploadWhatIsThereAndAnswerTheRestNotExisting) {
    makePoller();
    // With nothing pending the run ends early, and the file listing is not fetched at all.
    server.answer("GET", "/sync/folders/7/file-requests?status=pending", jsonAnswer({{"requests", json::array()}, {"total", 0}}));
    poller->processFileRequests(item);
    EXPECT_TRUE(logged("[FileRequests] No pending requests for folder 7"));
    EXPECT_EQ(requestsTo("GET /sync/folders/7/files"), 0u);

    writeFile("a.pdf", "a-content");
    writeFile("Sub/b.pdf", "b-content");
    // This file lies outside the shared folder. Request 6 tries to reach it through a link inside
    // the folder; request 2 names a path that climbs out.
    const fs::path secret = home.scratch() / "secret.pdf";
    // The unnamed stream closes at the end of the statement, so the bytes are on disk before the
    // link is used.
    std::ofstream(secret) << "secret";
    fs::create_symlink(secret, root / "link.pdf");
    auto request = [](std::int64_t id, std::int64_t fileId) {
        return json{{"id", id}, {"file_id", fileId}, {"status", "pending"}};
    };
    // One request for each outcome: 71 has only a file name, 72 climbs out of the folder, 73 is
    // listed but gone from disk, 74 is not listed, 75 lies in a sub-folder and 76 is a link.
    server.answer("GET", "/sync/folders/7/file-requests?status=pending",
                  jsonAnswer({{"requests", {request(1, 71), request(2, 72), request(3, 73), request(4, 74),
                                            request(5, 75), request(6, 76)}},
                              {"total", 6}}));
    // Without a relative path the file name serves as the path, and without a digest there is
    // nothing to compare the local bytes with; the file is still sent.
    json noPath{{"id", 71}, {"filename", "a.pdf"}};
    server.answer("GET", "/sync/folders/7/files",
                  jsonAnswer({{"files",
                               {noPath, fileEntry(72, "../secret.pdf", ""), fileEntry(73, "deleted.pdf", ""),
                                fileEntry(75, "Sub/b.pdf", "b-content"), fileEntry(76, "link.pdf", "")}},
                              {"total", 5}}));
    poller->processFileRequests(item);
    // Exactly two uploads, keyed by file id. The map also proves that no byte of secret.pdf left
    // the computer.
    EXPECT_EQ(server.uploadedContents(),
              (std::map<std::int64_t, std::string>{{71, "a-content"}, {75, "b-content"}}));
    // Each request gets an answer, in the order listed, so one that can't be met does not hold up
    // those after it.
    EXPECT_EQ(statusesSent(), (std::vector<std::string>{"1 fulfilled", "2 not_existing", "3 not_existing",
                                                        "4 not_existing", "5 fulfilled", "6 not_existing"}));
    EXPECT_TRUE(logged("[FileRequests] Fulfilled request 1 for file a.pdf"));
    EXPECT_TRUE(logged("[FileRequests] File not found locally: ../secret.pdf"));
    EXPECT_TRUE(logged("[FileRequests] File not found locally: deleted.pdf"));
}

TEST_F(FileSyncPollerFilesTest, ARequestIsAnsweredOnlyWithTheFileThatHoldsThatIdsBytes) {
    // The user's own files; then a phone adds another r1/report.txt, and two
    // phones each add photo.txt: the later ones arrive under numbered names.
    writeFile("r1/report.txt", "the user's report");
    writeFile("notes.txt", "the user's notes");
    const std::string report = "the phone's report", photoA = "photo of phone A", photoB = "photo of phone B";
    startWith(json::object());
    server.answer("GET", "/sync/folders/7/changes?since=0&limit=500",
                  jsonAnswer({{"changes", json::array()}, {"latest_server_id", 0}, {"has_more", false}}));
    const json listing =
        json::array({fileEntry(91, "r1/report.txt", report), fileEntry(92, "photo.txt", photoA, "A"),
                     fileEntry(93, "photo.txt", photoB, "B"), fileEntry(94, "notes.txt", "the phone's notes")});
    for (const auto& [id, bytes] : {std::pair{91, report}, {92, photoA}, {93, photoB}}) serveFile(id, bytes);
    // Two passes fix who comes first. In this one r1/report.txt is taken by the user's file, so 91
    // becomes "report 1.txt", and 92 gets the free photo.txt. The next pass finds photo.txt taken
    // and puts 93 at "photo 1.txt".
    serveListing(json::array({listing[0], listing[1]}));
    poller->catchUpDownloads(item);
    serveListing(json::array({listing[0], listing[1], listing[2]}));
    poller->catchUpDownloads(item);
    // The rest of the test means nothing unless the files landed under the numbered names, so it
    // stops here if they did not.
    ASSERT_EQ(readFile(root / "r1" / "report 1.txt"), report);
    ASSERT_EQ(readFile(root / "photo 1.txt"), photoB);

    server.answer("GET", "/sync/folders/7/files", jsonAnswer({{"files", listing}, {"total", 4}}));
    // Asks for all four files under fresh request ids, since an answered id is not answered again:
    // ask(11) sends 11 to 14, and file 93 gets 11 + 93 - 91 = 13.
    const auto ask = [&](std::int64_t first) {
        json requests = json::array();
        for (std::int64_t fileId = 91; fileId <= 94; ++fileId)
            requests.push_back({{"id", first + fileId - 91}, {"file_id", fileId}, {"status", "pending"}});
        server.answer("GET", "/sync/folders/7/file-requests?status=pending",
                      jsonAnswer({{"requests", requests}, {"total", 4}}));
        poller->processFileRequests(item);
    };
    const std::map<std::int64_t, std::string> phonesBytes{{91, report}, {92, photoA}, {93, photoB}};
    // The listed path alone would send the wrong bytes: r1/report.txt holds the user's report and
    // photo.txt holds phone A's photo, though 93 is listed there as well. File 94 was never
    // fetched, and the notes.txt in its place is the user's own.
    ask(1);
    EXPECT_EQ(server.uploadedContents(), phonesBytes) << "nothing of the user's own files";
    EXPECT_EQ(statusesSent(),
              (std::vector<std::string>{"1 fulfilled", "2 fulfilled", "3 fulfilled", "4 not_existing"}));
    EXPECT_TRUE(logged("[FileRequests] notes.txt does not hold the bytes of file 94, not sent for it"));

    // The places are known after a restart too.
    makePoller();
    ask(11);
    EXPECT_EQ(server.uploadedContents(), phonesBytes);
    // Four answers from each round. The last is again a refusal, for file 94.
    EXPECT_EQ(statusesSent().size(), 8u);
    EXPECT_EQ(statusesSent().back(), "14 not_existing");
}

TEST_F(FileSyncPollerFilesTest, TheEventStreamBringsFilesAndAnswersRequestsWithoutAPollCycle) {
    // The cursor starts at 5, so the first poll asks for changes since 5.
    startWith(json::object(), {{"7", "5"}});
    // With the flag set and an empty listing, neither backfill nor catch-up can bring a file;
    // whatever arrives came through the change feed.
    platform::SettingsStore::standard().set("FileSyncPoller_scanBackfillDone_v2_7", true);
    serveListing(json::array());
    serveFile(91, "from-the-phone");
    serveFile(92, "second");
    // A feed page with one change, numbered one above the cursor: since 5 gives server id 6, which
    // becomes the next cursor.
    auto changes = [](std::int64_t since, std::int64_t fileId, const std::string& name) {
        json change{{"server_id", since + 1}, {"file_id", fileId}, {"action", "created"}, {"filename", name},
                    {"relative_path", name}, {"has_content", true}, {"source_device", "Phone"}};
        return jsonAnswer({{"changes", {change}}, {"latest_server_id", since + 1}, {"has_more", false}});
    };
    server.script("GET", "/sync/folders/7/changes?since=5&limit=500", {changes(5, 91, "scan.pdf")});
    server.script("GET", "/sync/folders/7/changes?since=6&limit=500", {changes(6, 92, "late.pdf")});
    std::stop_source stopper;
    // The stream runs on its own thread while the test pushes events and drives the waits. It uses
    // the locals by reference, so it must be joined before they go.
    auto stream = std::async(std::launch::async, [&] { poller->runEventStream(item, stopper.get_token()); });

    // The event carries no file data. It only starts a poll, which reads the change since 5 and
    // moves the cursor to 6.
    server.pushEvent("7", "change", "{}", "e1");
    driveUntil([&] { return fs::exists(root / "scan.pdf"); });
    EXPECT_EQ(readFile(root / "scan.pdf"), "from-the-phone");
    EXPECT_EQ(counter("sync.sse.change"), 1);

    server.pushRaw("7", ": keepalive 9\n\n"); // the server is ahead of our cursor 6
    driveUntil([&] { return fs::exists(root / "late.pdf"); });
    EXPECT_TRUE(logged("SSE keepalive gap detected: server=9 local=6, triggering poll"));

    // The file, both listings and the answer to the PUT are in place before the event goes out,
    // because the stream's thread may act on it at once.
    writeFile("asked.pdf", "asked-for");
    server.answer("GET", "/sync/folders/7/file-requests?status=pending",
                  jsonAnswer({{"requests", {{{"id", 8}, {"file_id", 93}, {"status", "pending"}}}}, {"total", 1}}));
    server.answer("GET", "/sync/folders/7/files",
                  jsonAnswer({{"files", {{{"id", 93}, {"filename", "asked.pdf"}}}}, {"total", 1}}));
    server.answer("PUT", "/sync/folders/7/file-requests/8", jsonAnswer({{"status", "fulfilled"}, {"request_id", 8}}));
    server.pushEvent("7", "file_request", "{}");
    driveUntil([&] { return statusesSent().size() == 1; });
    EXPECT_EQ(server.uploadedContents().at(93), "asked-for");
    EXPECT_EQ(statusesSent(), (std::vector<std::string>{"8 fulfilled"}));

    // The server still lists the request as pending; answered once, it is not answered again.
    server.pushEvent("7", "cache_interrupt", "{}");
    // The resume line comes after the request run, so waiting for it makes the counts below final
    // for this event.
    driveUntil([&] { return logged("[ContentCache] Resumed after file request"); });
    EXPECT_TRUE(logged("[ContentCache] Pause requested (file request priority)"));
    // Two listings for two events, yet still one answer and one upload: the second run did look,
    // and passed over request 8.
    EXPECT_EQ(requestsTo("GET /sync/folders/7/file-requests?status=pending"), 2u);
    EXPECT_EQ(statusesSent().size(), 1u);
    EXPECT_EQ(requestsTo("PUT /sync/folders/7/files/93/content"), 1u);
    EXPECT_FALSE(poller->contentCacheManager().isPaused());

    // The stop is asked for before the streams close, so the poller finds it set when its
    // connection ends. get() joins the thread and passes on anything it threw.
    stopper.request_stop();
    server.closeEventStreams();
    stream.get();
    settle();
    // The keepalive's number 9 has replaced the event id e1 as the stored last id.
    EXPECT_EQ(poller->sseLastEventIDs().at("7"), "9");
    // Only files that came from the phone count as scans; asked.pdf was merely uploaded.
    EXPECT_EQ(scanned(), (std::vector<fs::path>{root / "scan.pdf", root / "late.pdf"}));
}

} // namespace
} // namespace trovix::mobile::testing
