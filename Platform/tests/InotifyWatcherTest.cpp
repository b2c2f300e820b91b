#include "Platform/Inotify/InotifyWatcher.hpp"

#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using platform::InotifyWatcher;
using namespace std::chrono_literals;

namespace {

// Collects what a watcher reports. Waits are bounded: a change that never
// arrives fails the test after a few seconds instead of hanging it.
class Reports {
public:
    void changed(const fs::path& item) {
        std::lock_guard lock(mutex);
        items.insert(item);
        updated.notify_all();
    }
    void rescanned(const fs::path& scope) {
        std::lock_guard lock(mutex);
        scopes.push_back(scope);
        updated.notify_all();
    }
    void logged(std::string_view line) {
        std::lock_guard lock(mutex);
        logLines.emplace_back(line);
    }
    bool waitForItem(const fs::path& item) {
        std::unique_lock lock(mutex);
        return updated.wait_for(lock, 5s, [&] { return items.count(item) > 0; });
    }
    bool waitForRescans(std::size_t count) {
        std::unique_lock lock(mutex);
        return updated.wait_for(lock, 10s, [&] { return scopes.size() >= count; });
    }
    bool has(const fs::path& item) {
        std::lock_guard lock(mutex);
        return items.count(item) > 0;
    }
    void clear() {
        std::lock_guard lock(mutex);
        items.clear();
    }
    std::vector<fs::path> rescanScopes() {
        std::lock_guard lock(mutex);
        return scopes;
    }
    std::vector<std::string> log() {
        std::lock_guard lock(mutex);
        return logLines;
    }

    InotifyWatcher::Options options() {
        InotifyWatcher::Options o;
        o.log = [this](std::string_view line) { logged(line); };
        return o;
    }

private:
    std::mutex mutex;
    std::condition_variable updated;
    std::set<fs::path> items;
    std::vector<fs::path> scopes;
    std::vector<std::string> logLines;
};

/// The inotify instances this process holds, from its descriptor table.
std::size_t inotifyInstances() {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error).string() == "anon_inode:inotify") ++count;
    }
    return count;
}

void write(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text;
}

class InotifyWatcherTest : public ::testing::Test {
protected:
    std::unique_ptr<InotifyWatcher> watch(InotifyWatcher::Options options) {
        return std::make_unique<InotifyWatcher>(
            root, [this](const fs::path& p) { reports.changed(p); },
            [this](const fs::path& p) { reports.rescanned(p); }, std::move(options));
    }

    testsupport::TempHome home;
    const fs::path root = [this] {
        fs::create_directories(home.scratch() / "docs" / "sub");
        return home.scratch() / "docs";
    }();
    Reports reports;
};

} // namespace

TEST_F(InotifyWatcherTest, ReportsNewModifiedRemovedAndRenamedFiles) {
    write(root / "sub" / "old.txt", "a");
    write(root / "kept.txt", "a");
    auto watcher = watch(reports.options());
    EXPECT_EQ(watcher->watchCount(), 2u);

    write(root / "new.pdf", "new");
    EXPECT_TRUE(reports.waitForItem(root / "new.pdf"));
    write(root / "kept.txt", "changed");
    EXPECT_TRUE(reports.waitForItem(root / "kept.txt"));
    fs::rename(root / "sub" / "old.txt", root / "sub" / "renamed.txt");
    EXPECT_TRUE(reports.waitForItem(root / "sub" / "old.txt"));
    EXPECT_TRUE(reports.waitForItem(root / "sub" / "renamed.txt"));
    reports.clear();
    fs::remove(root / "new.pdf");
    EXPECT_TRUE(reports.waitForItem(root / "new.pdf"));
    EXPECT_TRUE(reports.log().empty());
    EXPECT_FALSE(watcher->isPolling());
}

TEST_F(InotifyWatcherTest, NewDirectoriesGetAWatchAndTheirContentsAreReported) {
    auto watcher = watch(reports.options());
    // A directory with contents moved in from outside: nothing inside it ever
    // produced an event under the watched folder.
    const fs::path outside = home.scratch() / "outside";
    fs::create_directories(outside / "deep");
    write(outside / "deep" / "scan.pdf", "x");
    fs::rename(outside, root / "moved-in");
    EXPECT_TRUE(reports.waitForItem(root / "moved-in"));
    EXPECT_TRUE(reports.waitForItem(root / "moved-in" / "deep" / "scan.pdf"));

    // A directory created and filled at once.
    fs::create_directories(root / "fresh" / "a" / "b");
    write(root / "fresh" / "a" / "b" / "note.txt", "x");
    EXPECT_TRUE(reports.waitForItem(root / "fresh" / "a" / "b" / "note.txt"));

    // Both are watched afterwards.
    write(root / "moved-in" / "deep" / "later.txt", "x");
    write(root / "fresh" / "a" / "later.txt", "x");
    EXPECT_TRUE(reports.waitForItem(root / "moved-in" / "deep" / "later.txt"));
    EXPECT_TRUE(reports.waitForItem(root / "fresh" / "a" / "later.txt"));
    EXPECT_EQ(watcher->watchCount(), 7u); // root, sub, moved-in, deep, fresh, a, b
}

TEST_F(InotifyWatcherTest, DirectoriesMovedAwayOrDeletedLoseTheirWatches) {
    fs::create_directories(root / "gone" / "inner");
    fs::create_directories(root / "away" / "inner");
    auto watcher = watch(reports.options());
    EXPECT_EQ(watcher->watchCount(), 6u);
    fs::remove_all(root / "gone");
    fs::rename(root / "away", home.scratch() / "away");
    EXPECT_TRUE(reports.waitForItem(root / "gone"));
    EXPECT_TRUE(reports.waitForItem(root / "away"));
    // Changes in the moved-away tree are not reported under their old path.
    write(home.scratch() / "away" / "inner" / "x.txt", "x");
    write(root / "sub" / "marker.txt", "x");
    EXPECT_TRUE(reports.waitForItem(root / "sub" / "marker.txt"));
    // Events arrive in order, so the earlier write would have been seen by now.
    EXPECT_FALSE(reports.has(root / "away" / "inner" / "x.txt"));
    EXPECT_EQ(watcher->watchCount(), 2u);
}

TEST_F(InotifyWatcherTest, SkipsUnwatchableAndMissingDirectoriesWithoutFailing) {
    fs::create_directories(root / ".git" / "objects");
    fs::create_directories(root / "locked");
    fs::permissions(root / "locked", fs::perms::none);
    auto options = reports.options();
    options.shouldWatch = [](const fs::path& dir) { return dir.filename() != ".git"; };
    auto watcher = watch(std::move(options));
    // root, sub, and "locked" only when the test runs with the power to read it anyway
    EXPECT_EQ(watcher->watchCount(), geteuid() == 0 ? 3u : 2u);
    write(root / ".git" / "HEAD", "x");
    write(root / "sub" / "a.txt", "x");
    EXPECT_TRUE(reports.waitForItem(root / "sub" / "a.txt"));
    fs::permissions(root / "locked", fs::perms::owner_all);

    // A root that does not exist gets no watch and reports nothing.
    InotifyWatcher missing(home.scratch() / "nope", nullptr, nullptr, reports.options());
    EXPECT_EQ(missing.watchCount(), 0u);
    EXPECT_TRUE(reports.log().empty());

    // The watched root itself vanishing is reported.
    fs::remove_all(root);
    EXPECT_TRUE(reports.waitForItem(root));
}

TEST_F(InotifyWatcherTest, RootMayBeALinkButLinksBelowItAreNotFollowed) {
    const fs::path elsewhere = home.scratch() / "elsewhere";
    fs::create_directories(elsewhere / "inner");
    fs::create_directory_symlink(elsewhere, root / "link");
    const fs::path linkedRoot = home.scratch() / "linked-root";
    fs::create_directory_symlink(root, linkedRoot);
    InotifyWatcher watcher(
        linkedRoot, [this](const fs::path& p) { reports.changed(p); }, nullptr, reports.options());
    EXPECT_EQ(watcher.watchCount(), 2u); // the root and "sub", not the linked folder
    write(linkedRoot / "sub" / "a.txt", "x");
    EXPECT_TRUE(reports.waitForItem(linkedRoot / "sub" / "a.txt"));
}

TEST_F(InotifyWatcherTest, OutOfWatchesPollsTheUnwatchedSubtreeAndLogsOnce) {
    testsupport::ManualTime time;
    fs::create_directories(root / "sub" / "deeper");
    auto options = reports.options();
    options.maxWatches = 1; // only the root gets a watch
    options.pollingRescanSeconds = 30;
    auto watcher = watch(std::move(options));
    EXPECT_EQ(watcher->watchCount(), 1u);
    EXPECT_TRUE(watcher->isPolling());
    ASSERT_EQ(reports.log().size(), 1u);
    EXPECT_NE(reports.log()[0].find("out of inotify watches"), std::string::npos);

    write(root / "sub" / "deeper" / "a.pdf", "x");
    time.advance(30);
    ASSERT_TRUE(reports.waitForRescans(1));
    EXPECT_EQ(reports.rescanScopes()[0], root / "sub");
    EXPECT_TRUE(reports.waitForItem(root / "sub" / "deeper" / "a.pdf"));

    write(root / "sub" / "b.pdf", "x");
    // The watcher's thread arms the next poll after its rescan: step time only
    // once it has.
    for (int i = 0; i < 1000 && time.scheduler.pending() == 0; ++i) std::this_thread::sleep_for(5ms);
    time.advance(30);
    ASSERT_TRUE(reports.waitForRescans(2));
    EXPECT_TRUE(reports.waitForItem(root / "sub" / "b.pdf"));
    EXPECT_EQ(reports.log().size(), 1u);
    EXPECT_EQ(watcher->rescanCount(), 2u);
    watcher->stop();
    EXPECT_EQ(time.scheduler.pending(), 0u);
}

TEST_F(InotifyWatcherTest, QueueOverflowRescansTheWholeFolderAndLogsOnce) {
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    if (!(limitFile >> limit) || limit > 20000) GTEST_SKIP() << "event queue too large to overflow quickly";

    // The first report blocks the watcher thread while the queue fills up.
    std::mutex gateMutex;
    std::condition_variable gate;
    bool open = false;
    bool blocked = false;
    auto watcher = std::make_unique<InotifyWatcher>(
        root,
        [&](const fs::path& p) {
            {
                std::unique_lock lock(gateMutex);
                blocked = true;
                gate.notify_all();
                gate.wait(lock, [&] { return open; });
            }
            reports.changed(p);
        },
        [&](const fs::path& p) { reports.rescanned(p); }, reports.options());
    write(root / "first.txt", "x");
    {
        std::unique_lock lock(gateMutex);
        ASSERT_TRUE(gate.wait_for(lock, 5s, [&] { return blocked; }));
    }
    // Each new empty file queues two events (created, closed after writing).
    const long files = limit / 2 + 64;
    for (long i = 0; i < files; ++i) {
        const int fd = ::open((root / "sub" / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    {
        std::lock_guard lock(gateMutex);
        open = true;
    }
    gate.notify_all();
    ASSERT_TRUE(reports.waitForRescans(1));
    EXPECT_EQ(reports.rescanScopes()[0], root);
    EXPECT_TRUE(reports.waitForItem(root / "sub" / ("f" + std::to_string(files - 1))));
    ASSERT_EQ(reports.log().size(), 1u);
    EXPECT_NE(reports.log()[0].find("overflowed"), std::string::npos);
    // Watching goes on afterwards.
    write(root / "sub" / "after.txt", "x");
    EXPECT_TRUE(reports.waitForItem(root / "sub" / "after.txt"));
    EXPECT_EQ(watcher->watchCount(), 2u);
}

// A stopped watcher that its owner keeps (a folder's, until the process ends)
// holds no inotify instance: the kernel ends each after a grace period, and
// instances left to the process's exit end one after another.
TEST_F(InotifyWatcherTest, StopReleasesTheInotifyInstance) {
    const std::size_t before = inotifyInstances();
    auto watcher = watch(reports.options());
    ASSERT_EQ(inotifyInstances(), before + 1);
    write(root / "seen.txt", "x");
    ASSERT_TRUE(reports.waitForItem(root / "seen.txt"));

    watcher->stop();
    EXPECT_EQ(inotifyInstances(), before);
    watcher->stop();
    watcher.reset();
    EXPECT_EQ(inotifyInstances(), before);
}
