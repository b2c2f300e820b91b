/*
 * Checks how a folder presenter turns raw change reports into delivered events, and which reports
 * it drops. Except in the last test, a test changes a file, reports its path by hand and moves a
 * manual clock forward. The presenter compares the file with the attributes it remembers, holds
 * the event until the reports pause, then posts it to the main executor, where the receiver stores
 * it under a mutex. The order matters: the action must be installed and the file changed before
 * the report, and the clock moved before the result is read. The last test takes its reports from
 * inotify and runs in real time.
 */
#include "Trovix/indexing/PimFilePresenter_v3.hpp"

#include "Platform/Executor.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using trovix::indexing::PimFilePresenter_v3;
using Change = PimFilePresenter_v3::FileChangeType;
using namespace std::chrono_literals;

namespace {

// One delivered event. Equality lets whole event lists be compared, so the tests check order and
// duplicates as well as content.
struct Delivered {
    fs::path url;
    Change type;
    friend bool operator==(const Delivered&, const Delivered&) = default;
};

// Lets gtest print an event readably when a comparison fails. It sits in the same namespace as the
// type so that argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const Delivered& d) {
    return out << trovix::indexing::toString(d.type) << " " << d.url;
}

// Receives the presenter's events (on the main executor) and what it tells
// diagnostics and the log.
class Receiver {
public:
    // Events already posted to the main executor still reach this receiver.
    ~Receiver() { platform::drainMainExecutor(); }

    // The callbacks capture this receiver, so it must outlive each presenter that holds them;
    // tests therefore create the presenter after it. With watch false no file-system events come
    // in, and the test reports each change itself.
    PimFilePresenter_v3::Environment environment(bool watch = false) {
        PimFilePresenter_v3::Environment env;
        env.watchFileSystem = watch;
        env.incrementDiagnostics = [this](std::string_view counter, std::int64_t by) {
            std::lock_guard lock(mutex);
            // A counter gets its entry on the first increment. A key absent from the map was
            // therefore never incremented, which lets a test compare the whole map.
            counters[std::string(counter)] += by;
        };
        env.recordDiagnostics = [this](std::string_view source, std::string_view detail) {
            std::lock_guard lock(mutex);
            records.push_back(std::string(source) + " | " + std::string(detail));
        };
        env.log = [this](std::string_view line) {
            std::lock_guard lock(mutex);
            logLines.emplace_back(line);
        };
        return env;
    }
    // The returned action runs on the main executor while the test thread waits or reads, hence
    // the lock and the notification.
    PimFilePresenter_v3::EventAction action() {
        return [this](const fs::path& url, Change type) {
            EXPECT_TRUE(platform::isMainThread());
            std::lock_guard lock(mutex);
            events.push_back({url, type});
            arrived.notify_all();
        };
    }
    /// Everything delivered so far (after the main executor has run what was posted).
    std::vector<Delivered> delivered() {
        // Drain before taking the mutex: posted events need that mutex to be stored, so draining
        // while holding it would block.
        platform::drainMainExecutor();
        std::lock_guard lock(mutex);
        return events;
    }
    // Returns false if the event has not come within five seconds. The predicate searches the
    // whole history, so an event that arrived before the call counts too, and a test must wait for
    // a path and type pair it has not already seen. It must not be called on the main executor,
    // since the wait would hold up the delivery it waits for.
    bool waitFor(const Delivered& event) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, 5s,
                                [&] { return std::find(events.begin(), events.end(), event) != events.end(); });
    }
    std::map<std::string, std::int64_t> counterValues() {
        std::lock_guard lock(mutex);
        return counters;
    }
    std::vector<std::string> recorded() {
        std::lock_guard lock(mutex);
        return records;
    }
    std::vector<std::string> log() {
        std::lock_guard lock(mutex);
        return logLines;
    }

private:
    // Guards all the containers below, which callbacks fill while the test thread reads them. The
    // getters return copies, so callers compare them without the lock.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Delivered> events;
    std::map<std::string, std::int64_t> counters;
    std::vector<std::string> records;
    std::vector<std::string> logLines;
};

// Creates the file if it is missing, even for empty text. The temporary stream is closed at the
// end of the statement, so the new size is on disk before the caller reports the change.
void append(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::app) << text;
}

class PimFilePresenterTest : public ::testing::Test {
protected:
    // Installs the action before returning, because events that come up without one are dropped.
    std::shared_ptr<PimFilePresenter_v3> makePresenter(const fs::path& folder) {
        auto presenter = PimFilePresenter_v3::create(folder, receiver.environment());
        presenter->setEventAction(receiver.action());
        return presenter;
    }

    // Declaration order matters. The root below is built from the home, and the receiver,
    // destroyed before the clock and the home, drains the main executor while both still exist.
    testsupport::TempHome home;
    testsupport::ManualTime time;
    Receiver receiver;
    // The last path component, "docs", is the name that the expected diagnostics sources and
    // summary lines contain.
    const fs::path root = [this] {
        fs::create_directories(home.scratch() / "docs");
        return home.scratch() / "docs";
    }();
};

} // namespace

// Additions and modifications of one file wait separately. The report at 0 s gives the addition at
// 0.3 s, although more reports follow. The report at 0.1 s starts a modification due at 0.4 s, and
// the one at 0.2 s moves it to 0.5 s, so the two writes arrive as one event.
TEST_F(PimFilePresenterTest, FileWrittenInThreeStepsIsAddedThenModified) {
    auto presenter = makePresenter(root);
    const fs::path file = root / "scan.pdf";
    append(file, "");
    presenter->presentedSubitemDidChange(file);
    time.advance(0.1);
    append(file, "page one");
    presenter->presentedSubitemDidChange(file);
    time.advance(0.1);
    append(file, "page two");
    presenter->presentedSubitemDidChange(file);
    time.advance(0.1); // 0.3 s after the first report
    EXPECT_EQ(receiver.delivered(), (std::vector<Delivered>{{file, Change::added}}));
    time.advance(0.19);
    EXPECT_EQ(receiver.delivered().size(), 1u);
    time.advance(0.01); // 0.3 s after the last report
    EXPECT_EQ(receiver.delivered(), (std::vector<Delivered>{{file, Change::added}, {file, Change::modified}}));
    EXPECT_EQ(receiver.recorded(), (std::vector<std::string>{"fsevent.deliver.docs | added scan.pdf",
                                                             "fsevent.deliver.docs | modified scan.pdf"}));
}

// Reports 0.1 s apart never leave the 0.3 s pause that ends a burst, so only the upper limit of
// two seconds can release one. The first modification is reported at 0.1 s and so comes at 2.1 s.
TEST_F(PimFilePresenterTest, SteadyChangesAreDeliveredAtLeastEveryTwoSeconds) {
    auto presenter = makePresenter(root);
    const fs::path file = root / "growing.txt";
    append(file, "x");
    presenter->presentedSubitemDidChange(file);
    std::vector<double> modifiedAt;
    const auto note = [&](double t) {
        // The first event is the addition, so modifications number one less than the events: with
        // one event nothing is noted, with two the first time is stored.
        for (auto size = receiver.delivered().size(); modifiedAt.size() + 1 < size;) modifiedAt.push_back(t);
    };
    for (int i = 1; i <= 50; ++i) { // every 0.1 s for 5 s
        time.advance(0.1);
        note(i * 0.1);
        append(file, "x");
        presenter->presentedSubitemDidChange(file);
        note(i * 0.1);
    }
    time.advance(0.3);
    const auto events = receiver.delivered();
    ASSERT_EQ(events.size(), 4u); // added, then modified at about 2 s, 4 s and after the last report
    EXPECT_EQ(events[0].type, Change::added);
    // Two times for three modifications: the last one arrives at about 5.3 s, after the final call
    // of note.
    ASSERT_EQ(modifiedAt.size(), 2u);
    EXPECT_NEAR(modifiedAt[0], 2.1, 0.01);
    // The wider tolerance leaves room for the second burst to start one 0.1 s step later than the
    // first delivery.
    EXPECT_NEAR(modifiedAt[1], 4.1, 0.11);
}

// The second report finds the same attributes as the first and ends there. It is counted as raw
// but not as ignored, and the exact map comparison shows that no other counter moved.
TEST_F(PimFilePresenterTest, UnchangedAttributesDeliverNothingAndCountOnlyTheRawReport) {
    auto presenter = makePresenter(root);
    const fs::path file = root / "a.pdf";
    append(file, "x");
    presenter->presentedSubitemDidChange(file);
    time.advance(0.3);
    presenter->presentedSubitemDidChange(file);
    time.advance(3.0);
    EXPECT_EQ(receiver.delivered(), (std::vector<Delivered>{{file, Change::added}}));
    EXPECT_EQ(presenter->rawEventCount(), 2);
    EXPECT_EQ(presenter->ignoredEventCount(), 0);
    EXPECT_EQ(receiver.counterValues(), (std::map<std::string, std::int64_t>{{"fsevent.raw", 2}}));
}

// The extension matters only for a modified file. The addition and removal of notes.xyz get
// through and its one modification is counted as ignored, while the folder, which has no
// extension, keeps its modification.
TEST_F(PimFilePresenterTest, ModificationsOfUnsupportedFilesAreIgnoredButNotAdditionsRemovalsOrFolders) {
    auto presenter = makePresenter(root);
    const fs::path notes = root / "notes.xyz";
    const fs::path folder = root / "folder";
    append(notes, "x");
    fs::create_directory(folder);
    presenter->presentedSubitemDidChange(notes);
    presenter->presentedSubitemDidChange(folder);
    time.advance(0.3);
    append(notes, "more");
    append(folder / "inside.bin", "x"); // changes the folder's attributes
    presenter->presentedSubitemDidChange(notes);
    presenter->presentedSubitemDidChange(folder);
    time.advance(0.3);
    fs::remove(notes);
    presenter->presentedSubitemDidChange(notes);
    time.advance(0.3);
    EXPECT_EQ(
        receiver.delivered(),
        (std::vector<Delivered>{
            {notes, Change::added}, {folder, Change::added}, {folder, Change::modified}, {notes, Change::removed}}));
    EXPECT_EQ(presenter->ignoredEventCount(), 1);
    EXPECT_EQ(receiver.counterValues()["fsevent.ignored_extension"], 1);
    // An item never seen and not there is reported as removed.
    presenter->presentedSubitemDidChange(root / "never.pdf");
    time.advance(0.3);
    EXPECT_EQ(receiver.delivered().back(), (Delivered{root / "never.pdf", Change::removed}));
}

// The markers are written before the first query because the answer for a folder is cached. A
// "build" folder is ignored only beside a marker such as the Makefile, and "Library" only beside
// ProjectSettings.
TEST_F(PimFilePresenterTest, HiddenDependencyAndBuildOutputPathsAreIgnored) {
    fs::create_directories(root / "proj");
    append(root / "proj" / "Makefile", "all:");
    fs::create_directories(root / "game");
    append(root / "game" / "ProjectSettings", "");
    auto presenter = makePresenter(root);
    struct Case {
        fs::path path;
        bool ignored;
    };
    // The paths themselves are not created, so the decision rests on their names and the markers
    // next to them. Letter case is disregarded for "Node_Modules" and "Build", but not for
    // "Library".
    const Case cases[] = {
        {root / ".git" / "config", true},
        {root / "Node_Modules" / "x.pdf", true},
        {root / "app" / "DerivedData" / "x.pdf", true},
        {root / "proj" / "build" / "a.pdf", true},
        {root / "plain" / "build" / "a.pdf", false},
        {root / "Build" / "a.pdf", false}, // root holds no marker
        {root / "game" / "Library" / "a.pdf", true},
        {root / "other" / "Library" / "a.pdf", false},
        {root / "game" / "library" / "a.pdf", false}, // only the exact name is tested
        {root / "docs.pdf", false},
    };
    for (const auto& c : cases) EXPECT_EQ(presenter->isIgnoredPath(c.path), c.ignored) << c.path;

    // The folder tests are cached for a minute.
    append(root / "Makefile", "all:");
    // The "Build" case in the table has already stored a negative answer for this folder, so the
    // new Makefile goes unnoticed until the entry expires.
    EXPECT_FALSE(presenter->isIgnoredPath(root / "Build" / "b.pdf"));
    time.advance(61);
    EXPECT_TRUE(presenter->isIgnoredPath(root / "Build" / "b.pdf"));

    presenter->presentedSubitemDidChange(root / ".git" / "config");
    // The count is one although many ignored paths were queried above: asking isIgnoredPath counts
    // nothing, only a report does.
    EXPECT_EQ(presenter->ignoredEventCount(), 1);
    EXPECT_EQ(receiver.counterValues()["fsevent.ignored"], 1);
}

// Replaces the folder test with one that accepts everything and notes its argument. The lower-case
// name must be rejected without calling it, and the exact name must pass the "Library" folder
// itself, not its parent or the file.
TEST_F(PimFilePresenterTest, LibraryFolderTestOnlyForTheExactName) {
    std::vector<fs::path> tested;
    auto env = receiver.environment();
    env.isProjectLibraryFolder = [&](const fs::path& p) {
        tested.push_back(p);
        return true;
    };
    auto presenter = PimFilePresenter_v3::create(root, env);
    EXPECT_FALSE(presenter->isIgnoredPath(root / "library" / "a.pdf"));
    EXPECT_TRUE(tested.empty());
    EXPECT_TRUE(presenter->isIgnoredPath(root / "x" / "Library" / "a.pdf"));
    EXPECT_EQ(tested, std::vector<fs::path>{root / "x" / "Library"});
}

// Only components below the root may decide whether a path is ignored. If the whole path were
// tested, ".config" and "node_modules" above the root would silence everything in it.
TEST_F(PimFilePresenterTest, RootInsideAHiddenFolderStillDeliversItsFiles) {
    const fs::path hiddenRoot = home.scratch() / ".config" / "node_modules" / "docs";
    fs::create_directories(hiddenRoot);
    auto presenter = makePresenter(hiddenRoot);
    append(hiddenRoot / "a.pdf", "x");
    presenter->presentedSubitemDidChange(hiddenRoot / "a.pdf");
    time.advance(0.3);
    EXPECT_EQ(receiver.delivered(), (std::vector<Delivered>{{hiddenRoot / "a.pdf", Change::added}}));
}

// The limit is tested at the start of a report: the cache may hold one entry more than the limit,
// and the next report empties it before storing its own. A forgotten file then counts as new, so
// it is delivered as added although it did not change.
TEST_F(PimFilePresenterTest, AttributeCacheIsEmptiedAboveItsLimit) {
    auto presenter = PimFilePresenter_v3::create(root, receiver.environment()); // no action yet
    const fs::path known = root / "known.pdf";
    append(known, "x");
    presenter->presentedSubitemDidChange(known);
    // The cache is keyed by the reported path, so a few files reported under
    // many spellings ("root//f1", "root///f1", ...) fill it as fast as many
    // files would, without writing 50000 of them.
    constexpr std::size_t files = 26;
    for (std::size_t j = 0; j < files; ++j) append(root / ("f" + std::to_string(j)), "");
    for (std::size_t i = 0; i < PimFilePresenter_v3::maxKnownFileAttributes; ++i) {
        // Each pass over the 26 files uses one more slash: i = 27 gives two slashes and "f1". The
        // path is joined as a string because the path operator would not keep the extra slashes.
        const std::string slashes(1 + i / files, '/');
        presenter->presentedSubitemDidChange(root.string() + slashes + "f" + std::to_string(i % files));
    }
    EXPECT_EQ(presenter->knownItemCount(), PimFilePresenter_v3::maxKnownFileAttributes + 1);
    // Lets anything still waiting from these reports run out while no action is installed, so that
    // only the last report can reach the receiver.
    time.advance(0.3);
    presenter->setEventAction(receiver.action());
    presenter->presentedSubitemDidChange(known); // unchanged, but forgotten
    EXPECT_EQ(presenter->knownItemCount(), 1u);
    time.advance(0.3);
    EXPECT_EQ(receiver.delivered(), (std::vector<Delivered>{{known, Change::added}}));
}

// Stopping must cancel the waiting burst and the repeating summary, and make later reports do
// nothing. The 120 s would cover two summaries, and the empty scheduler shows that no timer is
// left behind.
TEST_F(PimFilePresenterTest, StopDropsPendingBurstsAndTheSummary) {
    auto presenter = makePresenter(root);
    append(root / "a.pdf", "x");
    presenter->presentedSubitemDidChange(root / "a.pdf");
    presenter->stop();
    EXPECT_FALSE(presenter->presentedItemURL());
    time.advance(120);
    presenter->presentedSubitemDidChange(root / "a.pdf");
    time.advance(1);
    EXPECT_TRUE(receiver.delivered().empty());
    EXPECT_TRUE(receiver.log().empty());
    EXPECT_EQ(time.scheduler.pending(), 0u);
}

// Without an action the event is lost, but the file's attributes are still remembered. The next
// change is therefore delivered as a modification, not as an addition.
TEST_F(PimFilePresenterTest, EventsBeforeAnActionIsInstalledAreDropped) {
    auto presenter = PimFilePresenter_v3::create(root, receiver.environment());
    EXPECT_EQ(presenter->presentedItemURL(), root);
    append(root / "a.pdf", "x");
    presenter->presentedSubitemDidChange(root / "a.pdf");
    time.advance(0.3);
    presenter->setEventAction(receiver.action());
    append(root / "a.pdf", "y");
    presenter->presentedSubitemDidChange(root / "a.pdf");
    time.advance(0.3);
    EXPECT_EQ(receiver.delivered(), (std::vector<Delivered>{{root / "a.pdf", Change::modified}}));
}

// The raw count includes ignored reports: the hidden path and the missing file make two, of which
// one is ignored. A quiet minute is logged too, with zeros.
TEST_F(PimFilePresenterTest, SummaryIsLoggedEveryMinuteAndResetsTheCounts) {
    auto presenter = makePresenter(root);
    time.advance(60);
    presenter->presentedSubitemDidChange(root / ".hidden");
    presenter->presentedSubitemDidChange(root / "gone.pdf");
    time.advance(60);
    EXPECT_EQ(receiver.log(), (std::vector<std::string>{
                                  "[PimFilePresenter] docs: raw file-change events in last minute: 0 (ignored: 0)",
                                  "[PimFilePresenter] docs: raw file-change events in last minute: 2 (ignored: 1)"}));
    EXPECT_EQ(presenter->rawEventCount(), 0);
}

// Here the presenter is released without stop(). The 61 s pass both the end of the waiting burst
// and the first summary, and neither may act once the last owner is gone.
TEST_F(PimFilePresenterTest, ReleasedPresenterDeliversNothingMore) {
    auto presenter = makePresenter(root);
    append(root / "a.pdf", "x");
    presenter->presentedSubitemDidChange(root / "a.pdf");
    presenter.reset();
    time.advance(61);
    EXPECT_TRUE(receiver.delivered().empty());
    EXPECT_TRUE(receiver.log().empty());
}

// Real file-system events through inotify, with the real scheduler: waits are
// bounded and end as soon as the expected event has been delivered.
TEST(PimFilePresenterWatchTest, DeliversRealFileChangesOfTheFolder) {
    // No fixture here, since its manual clock would keep the real delays from running out. The
    // presenter is declared last and so destroyed first, before the receiver its callbacks use and
    // the folder it watches.
    testsupport::TempHome home;
    Receiver receiver;
    const fs::path root = home.scratch() / "watched";
    fs::create_directories(root / "sub");
    append(root / "sub" / "old-name.pdf", "x");
    append(root / "kept.txt", "x");
    auto presenter = PimFilePresenter_v3::create(root, receiver.environment(/*watch=*/true));
    presenter->setEventAction(receiver.action());

    append(root / "new.pdf", "new");
    EXPECT_TRUE(receiver.waitFor({root / "new.pdf", Change::added}));

    append(root / "kept.txt", "more");
    EXPECT_TRUE(receiver.waitFor({root / "kept.txt", Change::added})); // first report of a file seen before start
    append(root / "kept.txt", "again");
    EXPECT_TRUE(receiver.waitFor({root / "kept.txt", Change::modified}));

    // A rename arrives as two events, a removal of the old path and an addition of the new one. It
    // also shows that subfolders present at the start are watched.
    fs::rename(root / "sub" / "old-name.pdf", root / "sub" / "new-name.pdf");
    EXPECT_TRUE(receiver.waitFor({root / "sub" / "old-name.pdf", Change::removed}));
    EXPECT_TRUE(receiver.waitFor({root / "sub" / "new-name.pdf", Change::added}));

    fs::remove(root / "new.pdf");
    EXPECT_TRUE(receiver.waitFor({root / "new.pdf", Change::removed}));

    // An inotify watch covers one directory, not the tree below it. The file may be written before
    // its new folders have watches, and it must still be delivered.
    fs::create_directories(root / "fresh" / "inner");
    append(root / "fresh" / "inner" / "scan.png", "x");
    EXPECT_TRUE(receiver.waitFor({root / "fresh", Change::added}));
    EXPECT_TRUE(receiver.waitFor({root / "fresh" / "inner" / "scan.png", Change::added}));

    // Hidden folders get no watch; changes there never arrive.
    fs::create_directories(root / ".cache");
    append(root / ".cache" / "x.pdf", "x");
    append(root / "last.pdf", "x");
    // This file is written after the hidden one, so its arrival marks the point by which an event
    // from the hidden folder should have shown up.
    EXPECT_TRUE(receiver.waitFor({root / "last.pdf", Change::added}));
    for (const auto& event : receiver.delivered()) EXPECT_EQ(event.url.string().find("/.cache"), std::string::npos);

    presenter->stop();
    append(root / "after-stop.pdf", "x");
    // Reading the events drains the main executor first, so whatever was posted by then is
    // included in the count.
    const auto events = receiver.delivered();
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [&](const Delivered& d) { return d.url == root / "after-stop.pdf"; }),
              0);
}
