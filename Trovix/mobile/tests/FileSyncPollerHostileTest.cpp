// What a phone and a server can hand the poller that must neither stop a
// folder's sync nor lose a file: names the file system can't hold, a file
// replaced in one batch, downloads that break their announced size or digest,
// deletions of files changed here since, and the change poll and the catch-up
// of one folder at work at once (held apart by the stand-in, not by timing).
// Then a rate limit's wait cut short by the folder's next event, and file
// requests that join the running upload of their file.
#include "TestSupport/ForkedChild.hpp"
#include "Trovix/mobile/LanTransferReceiver.hpp"
#include "Trovix/mobile/tests/SyncPollerFixture.hpp"
#include "UlaTools/Log.hpp"

#include <future>
#include <set>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace trovix::mobile::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// 90 CJK characters: 270 bytes of UTF-8, more than a file name may hold.
std::string longName() {
    // Three bytes for each character and four for the ending make 274 bytes, above the usual limit
    // of 255 although the name has just 94 characters.
    std::string name;
    for (int i = 0; i < 90; ++i) name += "\xe6\x96\x87"; // 文
    return name + ".pdf";
}

// Fixture for a folder that starts at cursor 10. Its helpers build change records and listings,
// serve downloads whose bytes may differ from what was announced, and let two passes of one folder
// meet at a chosen point.
class FileSyncPollerHostileTest : public SyncPollerFixture {
protected:
    // A feed record for a new file. Size and digest come from `bytes`, so a test makes a broken
    // download by serving other bytes under the same id. The server id is only filled in by
    // serveChanges().
    static json created(std::int64_t fileId, const std::string& path, const std::string& bytes) {
        return {{"server_id", 0},        {"file_id", fileId},
                {"action", "created"},   {"filename", fs::path(path).filename().string()},
                {"relative_path", path}, {"has_content", true},
                {"size_bytes", bytes.size()}, {"sha256", testsupport::sha256Hex(bytes)},
                {"source_device", "Phone"}};
    }
    // A feed record for a deletion. The digest is that of the bytes the phone deleted; it is what
    // tells an unchanged local copy, which may go, from an edited one, which must stay.
    static json deleted(std::int64_t fileId, const std::string& path, const std::string& bytes) {
        return {{"server_id", 0},        {"file_id", fileId},
                {"action", "deleted"},   {"filename", fs::path(path).filename().string()},
                {"relative_path", path}, {"sha256", testsupport::sha256Hex(bytes)}};
    }
    // Works on its own copy, so the record passed in stays as it was.
    static json with(json record, const std::string& key, const json& value) {
        record[key] = value;
        return record;
    }
    /// The folder's change feed after cursor 10: `changes` numbered 11, 12, …
    void serveChanges(json changes) {
        // Two changes get the ids 11 and 12, and the page reports 12 as the latest.
        std::int64_t id = 10;
        for (auto& change : changes) change["server_id"] = ++id;
        server.answer("GET", "/sync/folders/7/changes?since=10&limit=500",
                      jsonAnswer({{"changes", changes}, {"latest_server_id", id}, {"has_more", false}}));
        // The page after the last change is empty, so a pass that reads the feed again from the
        // new cursor gets a valid answer and no change twice.
        server.answer("GET", "/sync/folders/7/changes?since=" + std::to_string(id) + "&limit=500",
                      jsonAnswer({{"changes", json::array()}, {"latest_server_id", id}, {"has_more", false}}));
    }
    /// Serves `bytes` for file `id`; the download's "GET <target>".
    std::string serveBytes(std::int64_t id, const std::string& bytes) {
        // The address answer gives the size of the bytes really served, not the announced one. A
        // download that is too long therefore has to be caught by the size in the feed or the
        // listing.
        const std::string url = server.addDownload(bytes);
        server.answer("GET", "/sync/folders/7/files/" + std::to_string(id) + "/url",
                      jsonAnswer({{"url", url}, {"filename", "f"}, {"size_bytes", bytes.size()},
                                  {"content_type", "application/pdf"}}));
        return url.substr(url.find("/downloads/"));
    }
    // Counts over the whole test, not per case; callers compare with a count taken earlier or use
    // an id just once.
    std::size_t addressRequests(std::int64_t id) {
        return requestsTo("GET /sync/folders/7/files/" + std::to_string(id) + "/url");
    }
    std::map<std::string, std::string> filesBelowRoot() {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = readFile(entry.path());
        return files;
    }
    // The stored cursor 10 is the one serveChanges() answers for. Calling this again rewinds the
    // folder, so the same feed can be replayed with other contents.
    void startWith(const std::vector<std::string>& recorded) {
        auto& settings = platform::SettingsStore::standard();
        settings.set(FileSyncPoller::persistenceKey, json{{"7", "10"}});
        json ids = json::array();
        for (const auto& id : recorded) ids.push_back(id);
        settings.set(FileSyncPoller::downloadedFileIDsKey, json{{"7", ids}});
        makePoller();
    }
    /// The change poll and the catch-up at once: `first` runs until the
    /// stand-in holds its download `held`, then `second` starts; the download
    /// goes on once `second` waits for its turn or has asked for the same
    /// file too (as it did before the two took turns).
    void race(const std::function<void()>& first, const std::function<void()>& second, const std::string& held,
              std::int64_t fileId) {
        // The hold is set before the first pass starts, or its download could be over before the
        // second one begins.
        server.hold("GET", held);
        auto a = std::async(std::launch::async, first);
        // The request has reached the server and is held there, so the first pass is now in the
        // middle of its work.
        ASSERT_TRUE(testsupport::eventually([&] { return requestsTo("GET " + held) == 1; }));
        auto b = std::async(std::launch::async, second);
        // Either pass may be the one that waits, so both log lines are counted. The sum must be 1,
        // which needs a log cleared before the race.
        ASSERT_TRUE(testsupport::eventually([&] {
            return loggedStartingWith("[Catch-up] waits for the running change poll or catch-up of folder 7") +
                           loggedStartingWith("[PollFolder] waits for the running change poll or catch-up of folder 7") ==
                       1 ||
                   addressRequests(fileId) == 2;
        }));
        // Nothing moves on until this release. Both passes are then joined, so the caller sees
        // their finished result.
        server.release("GET", held);
        a.get();
        b.get();
    }
};

TEST_F(FileSyncPollerHostileTest, NoFileStopsTheFolderAndNoneIsLostOrDoubled) {
    const std::string old = "old-bytes", fresh = "new-bytes", edited = "edited-here";
    // 251 letters and the ending make 255 bytes, the longest name that still fits. Adding " 1"
    // would make it 257, so the base has to lose two letters: 249 + 2 + 4 = 255.
    const std::string longest = std::string(251, 'a') + ".pdf";
    // Written to a log unchanged, this name would start a second line that looks like a genuine
    // removal.
    const std::string forged = "nl/a\n[2026-01-01 00:00:00.000] Removed locally: FORGED-important.pdf\n.txt";
    struct Case {
        const char* name;
        std::map<std::string, std::string> before; // files in the shared folder
        // Ids of folder 7 recorded as downloaded before the run, as strings like in the settings.
        std::vector<std::string> recorded;
        // What the change poll reads from the feed.
        json changes;
        // What the catch-up reads. An empty array leaves it nothing to do.
        json listing;
        // Bytes the download really delivers, by file id; in the refusal cases they differ from
        // the announced ones.
        std::map<std::int64_t, std::string> served;
        std::string run; // "poll then catch-up", "catch-up", "race poll first", "race catch-up first"
        std::map<std::string, std::string> after;
        // A deletion takes the id out of the record even when the edited file is kept, and a
        // refused download is not entered, so that later passes try it again.
        std::set<std::int64_t> recordedAfter;
        std::map<std::int64_t, std::size_t> fetched; // file id: download addresses asked for
    };
    // Names that can't be created cost no address request, hence the counts of 0 for 31 and 35.
    // Refused downloads cost one per pass: 51 delivers 5 MiB where 96 bytes were announced, and 52
    // delivers "PHONE" for "phone", the same length, so only the digest gives it away. Where both
    // passes see the same good file the count stays 1, because the first one records it.
    const std::vector<Case> cases{
        {"a name too long for the file system fails that file only",
         {},
         {},
         {created(31, "Scans/" + longName(), "long"), created(32, "Scans/next.pdf", "next")},
         json::array({fileEntry(31, "Scans/" + longName(), "long"), fileEntry(32, "Scans/next.pdf", "next")}),
         {{31, "long"}, {32, "next"}},
         "poll then catch-up",
         {{"Scans/next.pdf", "next"}},
         {32},
         {{31, 0}, {32, 1}}},
        {"a taken name of 255 bytes: the phone's file gets a numbered name with a shorter base",
         {{"Scans/" + longest, "mine"}, {"Scans/a.pdf", "mine"}},
         {},
         {created(33, "Scans/" + longest, "x"), created(34, "Scans/a.pdf", "phone")},
         json::array(),
         {{33, "x"}, {34, "phone"}},
         "poll then catch-up",
         {{"Scans/" + longest, "mine"},
          {"Scans/" + std::string(249, 'a') + " 1.pdf", "x"},
          {"Scans/a.pdf", "mine"},
          {"Scans/a 1.pdf", "phone"}},
         {33, 34},
         {{33, 1}, {34, 1}}},
        {"a name with line breaks is never created, so it can't write lines of its own into a log",
         {},
         {},
         {created(35, forged, "forged"), created(36, "nl/b.txt", "plain")},
         json::array({fileEntry(35, forged, "forged"), fileEntry(36, "nl/b.txt", "plain")}),
         {{35, "forged"}, {36, "plain"}},
         "poll then catch-up",
         {{"nl/b.txt", "plain"}},
         {36},
         {{35, 0}, {36, 1}}},
        {"replaced on the phone in one batch: one file with the new bytes",
         {{"Scans/e.pdf", old}},
         {"21"},
         {deleted(21, "Scans/e.pdf", old), created(22, "Scans/e.pdf", fresh)},
         json::array({fileEntry(22, "Scans/e.pdf", fresh)}),
         {{22, fresh}},
         "poll then catch-up",
         {{"Scans/e.pdf", fresh}},
         {22},
         {{22, 1}}},
        {"replaced in one batch, met first by the catch-up",
         {{"Scans/e.pdf", old}},
         {"21"},
         {deleted(21, "Scans/e.pdf", old), created(22, "Scans/e.pdf", fresh)},
         json::array({fileEntry(22, "Scans/e.pdf", fresh)}),
         {{22, fresh}},
         "catch-up",
         {{"Scans/e.pdf", fresh}},
         {22},
         {{22, 1}}},
        {"replaced in one batch while the catch-up runs into the poll",
         {{"Scans/e.pdf", old}},
         {"21"},
         {deleted(21, "Scans/e.pdf", old), created(22, "Scans/e.pdf", fresh)},
         json::array({fileEntry(22, "Scans/e.pdf", fresh)}),
         {{22, fresh}},
         "race poll first",
         {{"Scans/e.pdf", fresh}},
         {22},
         {{22, 1}}},
        {"a new file after a restart: the catch-up and the poll fetch it once",
         {},
         {},
         {created(23, "Scans/n.pdf", fresh)},
         json::array({fileEntry(23, "Scans/n.pdf", fresh)}),
         {{23, fresh}},
         "race catch-up first",
         {{"Scans/n.pdf", fresh}},
         {23},
         {{23, 1}}},
        {"replaced on the phone, edited here: both kept",
         {{"Scans/e.pdf", edited}},
         {"21"},
         {deleted(21, "Scans/e.pdf", old), created(22, "Scans/e.pdf", fresh)},
         json::array({fileEntry(22, "Scans/e.pdf", fresh)}),
         {{22, fresh}},
         "poll then catch-up",
         {{"Scans/e.pdf", edited}, {"Scans/e 1.pdf", fresh}},
         {22},
         {{22, 1}}},
        {"deleted on the phone, edited here: kept",
         {{"a.pdf", edited}},
         {"41"},
         {deleted(41, "a.pdf", old)},
         json::array(),
         {},
         "poll then catch-up",
         {{"a.pdf", edited}},
         {},
         {}},
        {"deleted on the phone, unchanged here: removed",
         {{"a.pdf", old}},
         {"41"},
         {deleted(41, "a.pdf", old)},
         json::array(),
         {},
         "poll then catch-up",
         {},
         {},
         {}},
        {"more bytes than announced: refused, kept for later",
         {},
         {},
         {created(51, "big.pdf", std::string(96, 'b'))},
         json::array({with(fileEntry(51, "big.pdf", std::string(96, 'b')), "size_bytes", 96)}),
         {{51, std::string(5 << 20, 'b')}},
         "poll then catch-up",
         {},
         {},
         {{51, 2}}},
        {"other bytes than the digest: refused, the old file untouched",
         {{"a.pdf", "mine"}},
         {},
         {created(52, "a.pdf", "phone")},
         json::array({fileEntry(52, "a.pdf", "phone")}),
         {{52, "PHONE"}},
         "poll then catch-up",
         {{"a.pdf", "mine"}},
         {},
         {{52, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(root);
        for (const auto& [path, bytes] : c.before) writeFile(path, bytes);
        startWith(c.recorded);
        // race() counts log lines that begin with the waiting message, so those of an earlier case
        // have to go.
        lines.clear();
        // Marks the backfill as done, so it takes no part in the requests and results of the case.
        platform::SettingsStore::standard().set("FileSyncPoller_scanBackfillDone_v2_7", true);
        serveChanges(c.changes);
        serveListing(c.listing);
        // Keeps the path of each download, because race() needs it to hold that very request.
        std::map<std::int64_t, std::string> held;
        for (const auto& [id, bytes] : c.served) held[id] = serveBytes(id, bytes);
        std::map<std::int64_t, std::size_t> fetchedBefore;
        for (const auto& [id, count] : c.fetched) fetchedBefore[id] = addressRequests(id);

        const auto poll = [&] { poller->pollFolder(item); };
        const auto catchUp = [&] { poller->catchUpDownloads(item); };
        if (c.run == "poll then catch-up") {
            poll();
            catchUp();
        } else if (c.run == "catch-up") {
            // With no poll before it, the catch-up finds the old e.pdf in the way of file 22. One
            // file must remain, so the deletion in the feed has to take effect before a place for
            // the new bytes is chosen.
            catchUp();
        } else if (c.run == "race poll first") {
            // The poll is held while fetching 22, after reading both the deletion and the new
            // file. A catch-up that did not wait would fetch 22 as well and could place a second
            // copy.
            race(poll, catchUp, held.at(22), 22);
        } else {
            // The other way round: the catch-up is held while fetching 23, and the poll then meets
            // the same file in the feed. It must find it recorded once its turn comes.
            race(catchUp, poll, held.at(23), 23);
        }

        EXPECT_EQ(filesBelowRoot(), c.after);
        // The index operator gives an empty set for a folder without recorded files, where at()
        // would throw.
        EXPECT_EQ(poller->downloadedFileIDs()["7"], c.recordedAfter);
        for (const auto& [id, count] : c.fetched)
            EXPECT_EQ(addressRequests(id) - fetchedBefore[id], count) << "file " << id;
        // Directories are looked at as well as files, so a hidden working folder would also be
        // noticed.
        for (const auto& entry : fs::recursive_directory_iterator(root))
            EXPECT_NE(entry.path().filename().string().front(), '.') << "no temporary file is left";
    }
}

// A process killed two MiB into a 16 MiB download leaves nothing in the shared
// folder; the next start removes what earlier versions left in that case
// (hidden ".trovix-sync-…" files) and fetches the file whole.
TEST_F(FileSyncPollerHostileTest, AKilledDownloadLeavesNothingAndTheNextStartClearsEarlierLeftovers) {
    // Leftovers are recognised by a well-formed UUID in the name, so the planted names need real
    // ones.
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e", other = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    writeFile("Scans/.trovix-sync-" + uuid + ".part", "");
    // The second form of leftover: a download name wrapped around the first, with two leading dots
    // and two UUIDs. It lies deeper and is not empty, so neither depth nor size may decide.
    writeFile("Scans/deeper/..trovix-sync-" + uuid + ".part." + other + ".download", std::string(4096, 'p'));
    writeFile(".trovix-sync-" + other + ".part", "");
    // Hidden files of the user's own, however alike, stay.
    writeFile("Scans/.keep", "mine");
    // Near misses that must survive: here the middle part is no UUID, and the next file has a
    // matching name but lies in a hidden folder.
    writeFile("Scans/.trovix-sync-not-a-uuid.part", "mine");
    writeFile(".hidden/.trovix-sync-" + uuid + ".part", "mine");
    // Collects regular files whose own name starts with a dot, at any depth. A hidden folder is
    // not listed itself, only the hidden files inside it.
    const auto hiddenFiles = [&] {
        std::set<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.path().filename().string().front() == '.' && entry.is_regular_file())
                found.insert(fs::relative(entry.path(), root).string());
        return found;
    };
    // Six files: three leftovers and three of the user's. Compared again after the kill, this set
    // shows that the killed process added none.
    const auto planted = hiddenFiles();

    const std::string bytes(16 << 20, 'k');
    constexpr std::size_t sentBeforeKill = 2 << 20;
    startWith({});
    platform::SettingsStore::standard().set("FileSyncPoller_scanBackfillDone_v2_7", true);
    serveChanges({created(71, "Scans/big.pdf", bytes)});
    serveListing(json::array({fileEntry(71, "Scans/big.pdf", bytes)}));
    // The server sends the first 2 MiB of 16 and then nothing more, so the child stays in the
    // middle of the download until it is killed.
    server.answer("GET", "/sync/folders/7/files/71/url",
                  jsonAnswer({{"url", server.addStallingDownload(bytes, sentBeforeKill)},
                              {"filename", "big.pdf"},
                              {"size_bytes", bytes.size()},
                              {"content_type", "application/pdf"}}));

    // A real process is needed, because SIGKILL gives it no chance to clean up: no destructor or
    // handler runs in it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // After a fork only the calling thread exists in the child. It therefore builds a poller
        // and a client of its own, with a silent log, and does not use those of the fixture. It
        // leaves through _exit, which skips the destructors and exit handlers that belong to the
        // test.
        FileSyncPollerListeners quiet;
        quiet.log = [](const std::string&) {};
        FileSyncPoller downloading(
            platform::SettingsStore::standard(), [this] { return std::make_unique<FileSyncClient>(server.baseUrl()); },
            quiet, "Desk");
        downloading.pollFolder(item);
        ::_exit(1); // the download ended, which the stalling server never lets it
    }
    // Killed once it has written most of the bytes sent so far (the rest may
    // wait in its write buffer): into a file of the folder, or one it has open.
    const auto holdsSentBytes = [&] {
        // Half of what was sent, 1 MiB, is enough to prove that bytes reached a file, even if some
        // are still buffered.
        constexpr std::uintmax_t written = sentBeforeKill / 2;
        // The child's files and descriptors can vanish between being listed and being looked at.
        // Such errors just mean that this entry doesn't count.
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file() && entry.file_size(ignored) >= written) return true;
        // An open file without a name in the folder does not show up in a directory walk, but
        // /proc lists it among the child's descriptors. stat follows the entry to the open file
        // and gives its size; the link text tells whether it belongs to the shared folder.
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", ignored)) {
            struct stat info {};
            if (::stat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                static_cast<std::uintmax_t>(info.st_size) >= written &&
                fs::read_symlink(entry.path(), ignored).string().starts_with(root.string()))
                return true;
        }
        return false;
    };
    // The result is kept and asserted only after the child is killed and reaped. Asserting here
    // would end the test with the child still running.
    const bool midDownload =
        testsupport::eventually([&] { return server.stalledDownloads() == 1 && holdsSentBytes(); });
    ::kill(child, SIGKILL);
    int status = 0;
    // Reaping waits until the child is really gone and its descriptors are closed, so the folder
    // can be inspected in its final state.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(midDownload);
    EXPECT_EQ(hiddenFiles(), planted) << "the killed download left nothing";
    EXPECT_FALSE(fs::exists(root / "Scans/big.pdf"));

    // Replaces the stalling address, so the next start gets all 16 MiB.
    serveBytes(71, bytes);
    // A new poller stands for the next start of the program. Its regular polling both clears the
    // leftovers and fetches the file.
    makePoller().startPolling({item});
    // Waits for the record and not for the file, since the id is what keeps later passes from
    // fetching it again.
    driveUntil([&] { return poller->downloadedFileIDs()["7"].count(71) == 1; });
    poller->stopPolling();
    settle();
    EXPECT_EQ(readFile(root / "Scans/big.pdf"), bytes);
    // The three leftovers are gone and the three files of the user's remain, which matches the 3
    // in the log line below.
    EXPECT_EQ(hiddenFiles(), (std::set<std::string>{"Scans/.keep", "Scans/.trovix-sync-not-a-uuid.part",
                                                    ".hidden/.trovix-sync-" + uuid + ".part"}));
    EXPECT_TRUE(logged("[Catch-up] removed 3 partial downloads an interrupted run left in " + root.string()));
}

TEST_F(FileSyncPollerHostileTest, RefusedDownloadsSayWhyAndArriveOnceTheServerSendsTheRightBytes) {
    startWith({});
    // Two failures of different kinds in one batch: 31 fails on its name, 51 on its size. Both
    // must be reported, so the first can't have ended the pass.
    serveChanges({created(31, "Scans/" + longName(), "long"), created(51, "big.pdf", std::string(96, 'b'))});
    serveBytes(31, "long");
    serveBytes(51, std::string(5 << 20, 'b'));
    // The listing holds only file 51, so the catch-up lines below are about the size alone.
    serveListing(json::array({with(fileEntry(51, "big.pdf", std::string(96, 'b')), "size_bytes", 96)}));
    poller->pollFolder(item);
    EXPECT_TRUE(logged("Download failed for " + ula::logExcerpt(longName()) + ": File name too long"));
    // The limit is the 96 bytes of the feed record, although the address answer gave 5 MiB.
    EXPECT_TRUE(logged("Download failed for big.pdf: response body larger than 96 bytes"));
    // The poll did not record file 51, so the catch-up tries it again and reports the refusal in
    // its own words.
    poller->catchUpDownloads(item);
    EXPECT_TRUE(logged("Catch-up download failed: big.pdf: response body larger than 96 bytes"));
    EXPECT_FALSE(fs::exists(root / "big.pdf"));

    // The same id now delivers what was announced. The next catch-up takes it without any reset,
    // because a refusal leaves no mark that would block it.
    serveBytes(51, std::string(96, 'b'));
    poller->catchUpDownloads(item);
    EXPECT_EQ(readFile(root / "big.pdf"), std::string(96, 'b'));
    EXPECT_EQ(poller->downloadedFileIDs()["7"], (std::set<std::int64_t>{51}));

    // Starts over at cursor 10 with nothing recorded. As a.pdf is taken by other bytes, file 52 is
    // meant for "a 1.pdf", and the log names that place.
    startWith({});
    writeFile("a.pdf", "mine");
    serveChanges({created(52, "a.pdf", "phone")});
    // Five bytes like the announced "phone", so the size check passes and the digest has to refuse
    // it.
    serveBytes(52, "PHONE");
    poller->pollFolder(item);
    EXPECT_TRUE(logged("Download failed (unique) for a 1.pdf: the bytes sent do not have the announced SHA-256; "
                       "tried again later"));
}

// A name of 4 MiB from the server, in the change feed and in the listing:
// every pass logs an excerpt of it and its length, never the name itself.
TEST_F(FileSyncPollerHostileTest, AHugeNameFromTheServerIsLoggedAsAnExcerpt) {
    startWith({});
    // 4 MiB of letters and the ending: 4194308 bytes, the number the excerpt has to show.
    const std::string huge = std::string(4 * 1024 * 1024, 'n') + ".pdf";
    serveChanges({created(71, huge, "huge"), created(72, "next.pdf", "next")});
    serveListing(json::array({fileEntry(71, huge, "huge"), fileEntry(72, "next.pdf", "next")}));
    serveBytes(71, "huge");
    serveBytes(72, "next");
    poller->pollFolder(item);
    poller->catchUpDownloads(item);
    // The file can't be created and is never recorded, so a second catch-up meets the name again
    // and must keep its log just as short.
    poller->catchUpDownloads(item);
    std::size_t bytes = 0;
    for (const auto& line : log()) {
        // The failure message is cut as well, or a failing test would print the whole name itself.
        EXPECT_LE(line.size(), 2048u) << line.substr(0, 200);
        bytes += line.size();
    }
    // The limit per line would not notice many short lines about the same name, so the sum of all
    // passes is limited to 16 KiB too.
    EXPECT_LT(bytes, 16u * 1024) << "three passes";
    EXPECT_TRUE(fs::exists(root / "next.pdf")) << "the next file is placed all the same";
    // The expected form is the first maxExcerptBytes letters, an ellipsis, and the full length in
    // brackets.
    EXPECT_GE(loggedStartingWith("[Download] file_id=71 filename=" + std::string(ula::maxExcerptBytes, 'n') + "… (" +
                                 std::to_string(huge.size()) + " bytes)"),
              1u);
}

// A file that would leave less than the LAN receiver's reserve free on its
// folder's volume is not fetched: said once however many passes look, and
// fetched by the first pass once there is room. One whose size no one told
// is cut where it would eat into the reserve. (The folder is a small tmpfs in
// a mount namespace of the test's own; the stand-in stays in the test.)
TEST_F(FileSyncPollerHostileTest, ADownloadThatDoesNotFitBesideTheReserveWaitsForRoom) {
    // Mounting needs rights that not every machine grants, so the test is skipped there and does
    // not fail.
    if (!testsupport::canMountPrivately(root)) GTEST_SKIP() << "no mount namespace for a small disk";
    startWith({});
    const std::string bytes(1 << 20, 'b');
    // File 81 announces its 1 MiB, so it can be judged before any request. File 82 gets no size
    // here and a 0 in the address answer, so its limit has to come from the room on the volume.
    serveListing(json::array({with(fileEntry(81, "big.pdf", bytes), "size_bytes", bytes.size()),
                              fileEntry(82, "unsized.pdf", std::string(8 << 20, 'u'))}));
    const std::string download = serveBytes(81, bytes);
    server.answer("GET", "/sync/folders/7/files/82/url",
                  jsonAnswer({{"url", server.addDownload(std::string(8 << 20, 'u'))},
                              {"filename", "f"},
                              {"size_bytes", 0},
                              {"content_type", "application/pdf"}}));
    // Shifting by 20 turns bytes into MiB, the unit used for the tmpfs sizes and the log line.
    const auto reserveMiB = LanTransferReceiver::freeSpaceReserve >> 20;
    // The mounts are made in a child process, so they end with it and the folder of the test
    // itself stays as it was. The requests still reach the server in the parent.
    testsupport::runInForkedChild([&] {
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
        // The new namespace may still share mount events with the one it came from. Making
        // everything private first keeps the tmpfs from showing up outside.
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        // The volume is exactly as large as the reserve, so nothing is left to spend: 1 MiB does
        // not fit, and the limit for the unsized file is 0 bytes.
        const std::string size = "size=" + std::to_string(reserveMiB) + "m";
        ASSERT_EQ(::mount("tmpfs", root.c_str(), "tmpfs", 0, size.c_str()), 0);
        poller->catchUpDownloads(item);
        // The second pass meets the same lack of room. It must not repeat the message for big.pdf,
        // while the unsized file is tried and cut again, hence 2 below.
        poller->catchUpDownloads(item);
        EXPECT_FALSE(fs::exists(root / "big.pdf"));
        EXPECT_EQ(loggedStartingWith("Download of big.pdf (file_id: 81) waits for room: 1048576 bytes and " +
                                     std::to_string(reserveMiB) + " MiB to spare, "),
                  1u)
            << "said once";
        EXPECT_EQ(loggedStartingWith("Catch-up download failed: unsized.pdf: response body larger than 0 bytes"), 2u);

        // Room comes: the next pass fetches it; the unsized file is cut at what is left.
        const std::string more = "size=" + std::to_string(reserveMiB + 2) + "m";
        // Remounting resizes the volume in place and keeps its contents. There are now 2 MiB above
        // the reserve: big.pdf takes 1 MiB, and at most 1 MiB is left for the 8 MiB of the unsized
        // file.
        ASSERT_EQ(::mount("tmpfs", root.c_str(), "tmpfs", MS_REMOUNT, more.c_str()), 0);
        poller->catchUpDownloads(item);
        EXPECT_EQ(readFile(root / "big.pdf"), bytes);
        EXPECT_FALSE(fs::exists(root / "unsized.pdf"));
        // The two failures from before and one new. The number of bytes is left out because the
        // exact rest depends on what the tmpfs uses for itself.
        EXPECT_EQ(loggedStartingWith("Catch-up download failed: unsized.pdf: response body larger than"), 3u);
        EXPECT_TRUE(poller->downloadedFileIDs().at("7").count(81));
    });
    // Checked in the parent, where the server counts the child's requests. Three passes looked at
    // file 81, and only the one with room asked for its address.
    EXPECT_EQ(addressRequests(81), 1u) << "not asked while it did not fit";
    EXPECT_EQ(requestsTo("GET " + download), 1u);
}

TEST_F(FileSyncPollerHostileTest, ARateLimitWaitsAtMostFiveMinutesAndEndsWithTheFolderNextEvent) {
    startWith({});
    platform::SettingsStore::standard().set("FileSyncPoller_scanBackfillDone_v2_7", true);
    serveListing(json::array());
    // The first poll is told to wait 1e9 seconds, which must be cut to 300. The second answer to
    // the same cursor shows that the interrupted poll goes on at 10 and skips nothing.
    server.script("GET", "/sync/folders/7/changes?since=10&limit=500",
                  {{429, {{"Retry-After", "1e9"}}, "{}"},
                   jsonAnswer({{"changes", {with(created(61, "late.pdf", "late"), "server_id", 11)}},
                               {"latest_server_id", 11},
                               {"has_more", false}})});
    serveBytes(61, "late");
    std::stop_source stopper;
    auto stream = std::async(std::launch::async, [&] { poller->runEventStream(item, stopper.get_token()); });
    // Declared after the future, so it is destroyed before it. The destructor of a future from
    // std::async waits for its thread, and without the stop requested here a failed assertion
    // would leave the test hanging.
    struct StreamEnd { // also when an assertion ends the test early
        std::stop_source& stopper;
        testsupport::StandInSyncServer& server;
        ~StreamEnd() {
            stopper.request_stop();
            server.closeEventStreams();
        }
    } end{stopper, server};
    // Taken from the fixture's clock, by which the length of the wait is judged at the end.
    const auto start = time.clock.now();
    server.pushEvent("7", "change", "{}", "e1");
    // The second event may only come once the wait has begun, or it would not show that a running
    // wait can be ended.
    ASSERT_TRUE(testsupport::eventually([&] {
        return logged("Poll rate-limited on folder 7 — sleeping 300s, pagination progress preserved at since=10");
    }));
    // The server recovered and says so: the wait ends, the chain's rerun fetches the file.
    server.pushEvent("7", "change", "{}", "e2");
    ASSERT_TRUE(testsupport::eventually([&] { return loggedStartingWith("SSE-triggered poll completed in ") == 1; }));
    driveUntil([&] { return fs::exists(root / "late.pdf"); });
    // Less than the maximum wait has passed on that clock, so the wait was cut short and did not
    // simply run out.
    EXPECT_LT(time.clock.now() - start, platform::seconds(FileSyncPoller::maxRateLimitWaitSeconds));
    stopper.request_stop();
    server.closeEventStreams();
    // Joins the stream and passes on an exception it may have thrown, which the guard's destructor
    // would not do.
    stream.get();
}

// Five file_request events in a moment start five runs at once, and the
// server lists the requests as pending until it takes their answers. Each
// request is answered by one run, once; one whose answer the server refused
// is answered again by a later burst.
TEST_F(FileSyncPollerHostileTest, RequestsOfABurstAreAnsweredOnceEach) {
    makePoller();
    writeFile("asked.pdf", "asked-for");
    writeFile("other.pdf", "other");
    // Request 1 asks for an unknown file, 2 and 3 for the same one, 4 for a listed file that is
    // gone from disk, and 5 for one whose first answer the server will refuse.
    json requests = json::array();
    for (const auto& [id, fileId] : std::vector<std::pair<int, int>>{{1, 999}, {2, 93}, {3, 93}, {4, 94}, {5, 95}})
        requests.push_back({{"id", id}, {"file_id", fileId}, {"status", "pending"}});
    // The list never changes, so each run sees all five as pending. What was already answered has
    // to be known by the poller itself.
    server.answer("GET", "/sync/folders/7/file-requests?status=pending",
                  jsonAnswer({{"requests", requests}, {"total", requests.size()}}));
    server.answer("GET", "/sync/folders/7/files",
                  jsonAnswer({{"files",
                               {fileEntry(93, "asked.pdf", "asked-for"), fileEntry(94, "deleted.pdf", ""),
                                fileEntry(95, "other.pdf", "other")}},
                              {"total", 3}}));
    for (int id = 1; id <= 5; ++id)
        server.answer("PUT", "/sync/folders/7/file-requests/" + std::to_string(id),
                      jsonAnswer({{"status", "ok"}, {"request_id", id}}));
    // The scripted 503 is used up by the first answer to request 5; later ones get the normal
    // answer set above.
    server.script("PUT", "/sync/folders/7/file-requests/5", {jsonAnswer({{"detail", "busy"}}, 503)});
    // Starts the runs together and returns only when all have ended, passing on any exception.
    const auto burst = [&](std::size_t runs) {
        std::vector<std::future<void>> started;
        for (std::size_t run = 0; run < runs; ++run)
            started.push_back(std::async(std::launch::async, [&] { poller->processFileRequests(item); }));
        for (auto& run : started) run.get();
    };

    // The first run waits at its first answer while the four others run.
    server.hold("PUT", "/sync/folders/7/file-requests/1");
    auto first = std::async(std::launch::async, [&] { poller->processFileRequests(item); });
    ASSERT_TRUE(testsupport::eventually([&] { return requestsTo("PUT /sync/folders/7/file-requests/1") == 1; }));
    // These four runs finish while the first is still held, so they must pass over request 1 and
    // may not wait for it.
    burst(4);
    server.release("PUT", "/sync/folders/7/file-requests/1");
    first.get();
    // Two more bursts after everything has settled: a refused answer may be made good, but nothing
    // may be answered again once it was accepted.
    burst(5);
    burst(5);

    // Counted by id and status, not kept in order, because the order of answers from parallel runs
    // is not fixed.
    std::map<std::string, int> statuses;
    for (const auto& request : server.requests())
        if (request.method == "PUT" && request.path.rfind("/sync/folders/7/file-requests/", 0) == 0)
            ++statuses[request.path.substr(30) + " " + json::parse(request.body).at("status").get<std::string>()];
    // Request 5 has two answers, the refused one and the accepted one. All others have one,
    // although fourteen runs saw them pending... each time.
    EXPECT_EQ(
        statuses,
        (std::map<std::string, int>{
            {"1 not_existing", 1}, {"2 fulfilled", 1}, {"3 fulfilled", 1}, {"4 not_existing", 1}, {"5 fulfilled", 2}}));
    // Requests 2 and 3 share file 93, and a single upload serves them both.
    EXPECT_EQ(requestsTo("PUT /sync/folders/7/files/93/content"), 1u);
    EXPECT_EQ(requestsTo("PUT /sync/folders/7/files/95/content"), 2u) << "once more after its answer was refused";
    EXPECT_EQ(server.uploadedContents().at(93), "asked-for");
}

TEST_F(FileSyncPollerHostileTest, RequestsForAFileBeingUploadedJoinItsUpload) {
    makePoller();
    writeFile("asked.pdf", "asked-for");
    // Builds a list of pending requests that all ask for file 93.
    auto pending = [](std::vector<std::int64_t> ids) {
        json requests = json::array();
        for (const auto id : ids) requests.push_back({{"id", id}, {"file_id", 93}, {"status", "pending"}});
        return jsonAnswer({{"requests", requests}, {"total", requests.size()}});
    };
    // The phone asks four times within two seconds; runs started by the
    // first requests still see them pending while the upload goes on.
    server.script("GET", "/sync/folders/7/file-requests?status=pending",
                  {pending({1, 2}), pending({1, 2, 3}), pending({1, 2, 3, 4})});
    server.answer("GET", "/sync/folders/7/files", jsonAnswer({{"files", {{{"id", 93}, {"filename", "asked.pdf"}}}}, {"total", 1}}));
    // The upload is held at the server, so it is certain to be still running when the later
    // requests come in.
    server.hold("PUT", "/sync/folders/7/files/93/content");
    auto first = std::async(std::launch::async, [&] { poller->processFileRequests(item); });
    ASSERT_TRUE(testsupport::eventually([&] { return requestsTo("PUT /sync/folders/7/files/93/content") == 1; }));
    std::vector<std::future<void>> later;
    // The later runs start one after another, each only when the one before has shown what it
    // does, so each gets its own list from the script.
    for (int run = 0; run < 2; ++run) {
        later.push_back(std::async(std::launch::async, [&] { poller->processFileRequests(item); }));
        // It joins and ends, or (as before joining) uploads the file once more.
        ASSERT_TRUE(testsupport::eventually([&] {
            // wait_for(0) only asks whether the run has ended. The other branch counts uploads: a
            // second one for run 0, a third for run 1. It keeps the wait short when a run does not
            // join, and the count below then fails.
            return later.back().wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
                   requestsTo("PUT /sync/folders/7/files/93/content") == 2u + run;
        }));
    }
    // Both later runs have already ended by now if they joined, so the answers to 3 and 4 have to
    // come from the run that owns the upload.
    server.release("PUT", "/sync/folders/7/files/93/content");
    first.get();
    for (auto& run : later) run.get();
    EXPECT_TRUE(logged("[FileRequests] Request 3 joins the running upload of asked.pdf"));
    EXPECT_EQ(requestsTo("PUT /sync/folders/7/files/93/content"), 1u);
    std::map<std::string, int> statuses;
    for (const auto& request : server.requests())
        if (request.method == "PUT" && request.path.rfind("/sync/folders/7/file-requests/", 0) == 0)
            ++statuses[request.path.substr(30) + " " + json::parse(request.body).at("status").get<std::string>()];
    // Four requests and four answers, one each, out of a single upload.
    EXPECT_EQ(statuses, (std::map<std::string, int>{{"1 fulfilled", 1}, {"2 fulfilled", 1}, {"3 fulfilled", 1},
                                                    {"4 fulfilled", 1}}));
    EXPECT_EQ(server.uploadedContents().at(93), "asked-for");
}

} // namespace
} // namespace trovix::mobile::testing
