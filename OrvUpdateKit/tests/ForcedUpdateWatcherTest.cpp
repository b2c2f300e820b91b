#include "OrvUpdateKit/ForcedUpdateWatcher.hpp"

#include "Platform/Executor.hpp"
#include "Platform/Paths.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/StandInUpdateService.hpp"
#include "TestSupport/TempHome.hpp"
#include "UlaTools/JsonFiles.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

class RecordingAlert : public orv::ForcedUpdateAlertPresenter {
public:
    // Returns at once with the prepared answer: true stands for the update button, false for quit.
    bool presentBlockingAlert(const orv::ForcedUpdateAlert& alert) override {
        alerts.push_back(alert);
        return openPage;
    }
    bool openPage = true;
    std::vector<orv::ForcedUpdateAlert> alerts; // written on the main executor, read after draining it
};

/// Waits (without a timer of the program) until `condition` holds; false after a generous deadline.
bool eventually(const std::function<bool()>& condition) {
    // Measured on the real clock, because the manual clock stands still while the worker is busy.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

class ForcedUpdateWatcherTest : public ::testing::Test {
protected:
    ForcedUpdateWatcherTest() {
        // The running build is 100 in all tests here; each announced minimum is decided against
        // that number.
        ula::setMainBundle({{}, {{"name", "Trovix"}, {"version", "1.0.0"}, {"build", "100"}}});
    }
    // The bundle information is global to the process, so it is reset for the tests that follow.
    ~ForcedUpdateWatcherTest() override { ula::setMainBundle({}); }

    orv::ForcedUpdateWatcher::Options options() {
        orv::ForcedUpdateWatcher::Options o;
        o.policy = {orv::ForcedUpdateDeadline::app(), orv::ForcedUpdateMessage::current(),
                    orv::ForcedUpdateStrings::bundleDefaults()};
        o.presenter = alert;
        o.settings = &settings;
        o.beforeBlocking = [this] { ++beforeBlocking; };
        o.openAction = [this](const std::string& url) { opened.push_back(url); };
        // Counting instead of exiting lets a test go on after the watcher has "ended" the
        // application, and shows whether that happened more than once.
        o.terminateAction = [this] { ++terminated; };
        o.fallbackUpdatePage = "https://store.example/trovix";
        // The base URL is copied into the function, so the worker thread doesn't reach into the
        // fixture for it.
        o.fetchRequirement = [base = service.baseUrl()](std::stop_token stop) {
            return orv::ForcedUpdateRequirement::from(
                orv::UpdateAPIClient(base, {"en"}, 10).fetchLatestVersion("trovix", stop));
        };
        return o;
    }

    /// True once the block is due within the running grace (the worker has decided).
    bool blockIsScheduled() {
        return eventually([&] {
            const auto next = time.scheduler.nextDeadline();
            // The next regular check is 3600 s away and can't satisfy this; only a timer at most
            // 15 s ahead, such as the block's, does.
            return next && *next <= time.clock.now() + platform::seconds(15);
        });
    }

    // Members are built in this order: the temporary home has to exist before the settings store
    // below asks for its file path.
    testsupport::TempHome home;
    testsupport::ManualTime time;
    testsupport::StandInUpdateService service;
    platform::SettingsStore settings{platform::paths::settingsFile()};
    std::shared_ptr<RecordingAlert> alert = std::make_shared<RecordingAlert>();
    std::atomic<int> beforeBlocking = 0;
    std::atomic<int> terminated = 0;
    std::vector<std::string> opened;
};

} // namespace

TEST_F(ForcedUpdateWatcherTest, ANewerForcedVersionStopsTheRunningBuildAfterTheGraceAndTheNextLaunchAtOnce) {
    service.setLatest("trovix", {{"version", "2.0.0"},
                                 {"build", 200},
                                 {"minimumBuild", 200},
                                 {"downloadUrl", "https://store.example/trovix-2"}});
    {
        orv::ForcedUpdateWatcher running;
        // Nothing is stored yet, so the launch decision lets the build run; the announcement
        // arrives afterwards through the worker.
        EXPECT_FALSE(running.start(options()));
        ASSERT_TRUE(blockIsScheduled());
        // Stops 0.1 s short of the 15 s grace. Draining the executor before the checks proves that
        // no block is waiting there, rather than merely not having run yet.
        time.advance(14.9);
        platform::drainMainExecutor();
        EXPECT_EQ(terminated, 0);
        EXPECT_TRUE(alert->alerts.empty());

        time.advance(0.1);
        platform::drainMainExecutor();
        EXPECT_EQ(beforeBlocking, 1);
        ASSERT_EQ(alert->alerts.size(), 1u);
        // The announced page wins over the fallback page set in the options.
        EXPECT_EQ(alert->alerts[0].updatePageURL, "https://store.example/trovix-2");
        EXPECT_NE(alert->alerts[0].message.find("Trovix (1.0.0)"), std::string::npos) << alert->alerts[0].message;
        EXPECT_NE(alert->alerts[0].message.find("2.0.0"), std::string::npos);
        EXPECT_EQ(opened, std::vector<std::string>{"https://store.example/trovix-2"});
        EXPECT_EQ(terminated, 1);
    }

    // The next launch decides from what the service said, before any request.
    const auto asked = service.latestRequestCount("trovix");
    alert->openPage = false;
    orv::ForcedUpdateWatcher nextLaunch;
    // start() runs the alert and the actions itself, so the counts can be checked without
    // advancing time or draining the executor. The stored minimum of 200 is above build 100.
    EXPECT_TRUE(nextLaunch.start(options()));
    EXPECT_EQ(beforeBlocking, 2);
    EXPECT_EQ(alert->alerts.size(), 2u);
    EXPECT_EQ(opened.size(), 1u); // "Quit" opens nothing
    EXPECT_EQ(terminated, 2);
    EXPECT_EQ(service.latestRequestCount("trovix"), asked);
}

TEST_F(ForcedUpdateWatcherTest, AnAnnouncementWithADeadlineStopsTheBuildOnlyFromThatMoment) {
    const auto deadline = time.clock.wallNow() + 2h;
    // The service's format has whole seconds, so the fraction is cut off. The deadline sent is
    // less than one second earlier than now + 2 h, and thus still ahead after 7199 s.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline.time_since_epoch()).count();
    std::time_t t = seconds;
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    service.setLatest("trovix",
                      {{"version", "2.0.0"}, {"build", 200}, {"minimumBuild", 101}, {"minimumBuildDeadline", text}});

    orv::ForcedUpdateWatcher watcher;
    EXPECT_FALSE(watcher.start(options()));
    // The announcement must be stored and both timers set before time moves; otherwise the step
    // below could pass the deadline before its timer exists.
    ASSERT_TRUE(eventually([&] { return orv::ForcedUpdateRequirement::load(settings).has_value(); }));
    ASSERT_TRUE(eventually([&] { return time.scheduler.pending() == 2; })); // the hourly check and the deadline
    // This step of 7199 s also passes the regular check due at 3600 s, which must not bring the
    // block forward.
    time.advance(2 * 3600 - 1);
    platform::drainMainExecutor();
    EXPECT_EQ(terminated, 0);
    time.advance(1);
    platform::drainMainExecutor(); // the deadline decides again on the main executor
    // Reaching the deadline only starts the 15 s grace, so a second step is needed before the
    // application ends.
    ASSERT_TRUE(blockIsScheduled());
    time.advance(15);
    platform::drainMainExecutor();
    EXPECT_EQ(terminated, 1);
}

TEST_F(ForcedUpdateWatcherTest, OnlyAnAnswerOfTheServiceChangesWhatIsStored) {
    // Starts with an announcement the running build already meets, so the test can watch the
    // stored value without causing a block.
    orv::ForcedUpdateRequirement::store(settings,
                                        orv::ForcedUpdateRequirement{100, "1.0.0", std::nullopt, std::nullopt});
    service.failWith(500);
    {
        orv::ForcedUpdateWatcher watcher;
        EXPECT_FALSE(watcher.start(options())); // build 100 fulfils a minimum of 100
        // Makes sure the failing request was really made. Leaving the scope then joins the worker,
        // so nothing can still write when the stored value is read.
        ASSERT_TRUE(eventually([&] { return service.latestRequestCount("trovix") == 1; }));
    }
    EXPECT_EQ(orv::ForcedUpdateRequirement::load(settings)->minimumBuild, 100);

    service.failWith(std::nullopt);
    // This answer names no minimum build, which counts as "nothing is announced any more" and must
    // remove the stored requirement, unlike the failed request above.
    service.setLatest("trovix", {{"version", "1.0.0"}, {"build", 100}});
    orv::ForcedUpdateWatcher watcher;
    EXPECT_FALSE(watcher.start(options()));
    ASSERT_TRUE(eventually([&] { return !orv::ForcedUpdateRequirement::load(settings).has_value(); }));
    EXPECT_EQ(terminated, 0);
}
