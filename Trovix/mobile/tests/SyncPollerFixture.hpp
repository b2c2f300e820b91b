#pragma once
// The sync poller's test bench: a fresh home, the manual clock, the stand-in
// sync server, a shared folder "Shared" and a poller whose listeners record
// what it tells the application.
#include "Platform/SettingsStore.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/SpinWait.hpp"
#include "TestSupport/StandInSyncServer.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/mobile/FileSyncPoller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace trovix::mobile::testing {

class SyncPollerFixture : public ::testing::Test {
protected:
    // The body runs after the members are built, so the temporary home and the path in root exist
    // by now.
    SyncPollerFixture() { std::filesystem::create_directories(root); }
    // Ends the poller while the server, the clock and the recorders its callbacks use are still
    // alive. The member order gives the same guarantee, since poller is declared last and members
    // are destroyed in reverse.
    ~SyncPollerFixture() override { poller.reset(); }

    /// A new poller (the old one is destroyed first) on the standard store.
    FileSyncPoller& makePoller(const std::string& deviceName = "Desk") {
        // Without this reset the assignment below would build the new poller before destroying the
        // old one, and two pollers would briefly share the settings store and the recorders.
        poller.reset();
        poller = std::make_unique<FileSyncPoller>(
            platform::SettingsStore::standard(),
            [this] { return std::make_unique<FileSyncClient>(server.baseUrl()); },
            FileSyncPollerListeners{
                .scanArrived =
                    [this](const std::filesystem::path& file, const std::filesystem::path&) {
                        {
                            std::lock_guard lock(mutex);
                            scans.push_back(file);
                        }
                        // Called after the lock's scope has closed, so the hook may itself call
                        // scanned() or log(). Those lock the same non-recursive mutex and would
                        // deadlock inside the scope.
                        if (onScan) onScan(file);
                    },
                .refreshInterface =
                    [this](const SyncInterfaceRefresh& what) {
                        std::lock_guard lock(mutex);
                        refreshes.push_back(what);
                    },
                .structureSync =
                    [this](const std::filesystem::path& folder) {
                        std::lock_guard lock(mutex);
                        // Goes into the same list as the log lines, so a test can check its order
                        // among them. For root the entry reads "structure sync Shared".
                        lines.push_back("structure sync " + folder.filename().string());
                    },
                .countEvent =
                    [this](std::string_view name, std::int64_t amount) {
                        std::lock_guard lock(mutex);
                        counters[std::string(name)] += amount;
                    },
                .log =
                    [this](const std::string& line) {
                        std::lock_guard lock(mutex);
                        lines.push_back(line);
                    }},
            deviceName);
        // The reference holds until the next makePoller call, which destroys this poller.
        return *poller;
    }

    std::int64_t counter(const std::string& name) {
        std::lock_guard lock(mutex);
        // A name never counted is inserted with 0 and returned as 0, so a test can expect zero
        // without a special case.
        return counters[name];
    }
    std::vector<std::string> log() {
        // The copy lets the caller search the lines without the lock while the poller goes on
        // appending. Do not call this with the mutex already held.
        std::lock_guard lock(mutex);
        return lines;
    }
    std::vector<std::filesystem::path> scanned() {
        std::lock_guard lock(mutex);
        return scans;
    }
    bool logged(const std::string& line) {
        const auto all = log();
        // Matches a whole line exactly; for a line with a varying tail use loggedStartingWith.
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    std::size_t loggedStartingWith(const std::string& prefix) {
        const auto all = log();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    std::size_t requestsTo(const std::string& line) {
        const auto all = server.requestLines();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
    }

    /// Steps the manual clock from deadline to deadline until `done` holds.
    template <typename Condition> void driveUntil(Condition done) {
        // Each round tests the condition before touching the clock, so time stops at the first
        // deadline that satisfies it. A failed ASSERT leaves only this function; the calling test
        // carries on.
        ASSERT_TRUE(testsupport::eventually([&] {
            if (done()) return true;
            // With no deadline pending the round changes nothing and the next one looks again. A
            // deadline already past is clamped: due at 5 s with the clock at 8 s, the step is 0
            // and not -3 s.
            if (const auto next = time.scheduler.nextDeadline())
                time.scheduler.advance(std::max(platform::Duration::zero(), *next - time.clock.now()));
            return false;
        }));
    }
    /// Waits until every thread the poller started (streams excepted) has ended,
    /// stepping the clock through their waits.
    void settle(std::size_t streams = 0) {
        // Needs a poller from makePoller. Pass the number of streams meant to stay open: with
        // settle(1), one task may still be running.
        driveUntil([&] { return poller->runningTasks() <= streams; });
    }

    void writeFile(const std::string& relative, const std::string& bytes) {
        const auto path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        // Binary mode keeps the bytes exact, so size and hash match what the test computes. The
        // temporary stream closes at the end of the statement, so the file is complete on return.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string readFile(const std::filesystem::path& path) {
        // A file that cannot be opened reads as an empty string, so check existence separately
        // where absent and empty must differ.
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static testsupport::StandInResponse jsonAnswer(const nlohmann::json& body, int status = 200) {
        return {status, {{"Content-Type", "application/json"}}, body.dump()};
    }
    /// A listing entry / change record with content.
    nlohmann::json fileEntry(std::int64_t id, const std::string& path, const std::string& bytes,
                             const std::string& device = "Phone") {
        // The hash is taken from the given bytes. Pass the same bytes to serveFile for this id, or
        // the download will not match its entry.
        nlohmann::json entry{{"id", id},       {"filename", std::filesystem::path(path).filename().string()},
                             {"relative_path", path}, {"sha256", testsupport::sha256Hex(bytes)},
                             {"has_content", true},   {"source_device", device}};
        return entry;
    }
    /// Makes the server hand out `bytes` for file `id` of folder 7.
    void serveFile(std::int64_t id, const std::string& bytes) {
        // Fetching content takes two steps: this route answers with an address from addDownload,
        // and the bytes are served there.
        server.answer("GET", "/sync/folders/7/files/" + std::to_string(id) + "/url",
                      jsonAnswer({{"url", server.addDownload(bytes)},
                            {"filename", "f"},
                            {"size_bytes", bytes.size()},
                            {"content_type", "application/pdf"}}));
    }
    void serveListing(const nlohmann::json& files) {
        // The query is part of the registered route. Pass a JSON array, since total comes from its
        // size.
        server.answer("GET", "/sync/folders/7/files?source=device",
                      jsonAnswer({{"files", files}, {"total", files.size()}}));
    }

    testsupport::TempHome home;
    testsupport::ManualTime time;
    testsupport::StandInSyncServer server;
    // Built from home, and item is built from root, so these declarations must keep their order.
    const std::filesystem::path root = home.scratch() / "Shared";
    // The folder id "7" is the one written into the routes of serveFile and serveListing; change
    // them together.
    const FileSyncPoller::Item item{root, "7", "token-7"};
    std::mutex mutex;
    std::vector<std::string> lines;                 // guarded by mutex
    std::map<std::string, std::int64_t> counters;   // guarded by mutex
    std::vector<std::filesystem::path> scans;       // guarded by mutex
    // No accessor copies this list, so a test that reads it while the poller runs takes the mutex
    // itself.
    std::vector<SyncInterfaceRefresh> refreshes;    // guarded by mutex
    /// Called after each scan is recorded, on the poller's thread.
    std::function<void(const std::filesystem::path&)> onScan;
    std::unique_ptr<FileSyncPoller> poller;
};

} // namespace trovix::mobile::testing
