#include "OrvFeedbackKit/FeedbackConnectivity.hpp"

#include "Platform/Executor.hpp"
#include "TestSupport/ManualTime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace {

template <class F> auto connectivityOnMain(F&& work) {
    std::packaged_task<std::invoke_result_t<F&>()> task(std::forward<F>(work));
    auto result = task.get_future();
    platform::mainExecutor().post([&task] { task(); });
    return result.get();
}

} // namespace

// The monitor reads the interfaces as it is made: its first report at launch
// is no change, so the store sees no "network back" then (which would run the
// reply check at once instead of after its launch delay).
TEST(FeedbackConnectivityTest, TheFirstReadingIsTheStartingStateAndNoChange) {
    testsupport::ManualTime time;
    const ula::NetworkInterfaceState ethernet{"eth0", true, false, true, false};
    auto up = std::make_shared<std::atomic<bool>>(true);
    auto listings = std::make_shared<std::atomic<int>>(0);
    const auto lister = [ethernet, up, listings] {
        ++*listings;
        return *up ? std::vector{ethernet} : std::vector<ula::NetworkInterfaceState>{};
    };
    std::mutex mutex;
    std::vector<bool> changes; // guarded by mutex

    auto monitor = connectivityOnMain([&] {
        auto made = std::make_unique<orv::FeedbackPathMonitor>(lister, platform::seconds(2), time.scheduler);
        made->onChange = [&](bool online) {
            const std::lock_guard lock(mutex);
            changes.push_back(online);
        };
        return made;
    });
    EXPECT_TRUE(connectivityOnMain([&] { return monitor->isOnline(); })) << "online from the start";

    // Its own first listing, then going offline: the reports come in order, so
    // the offline one arrives after whatever the first one caused.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (*listings < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_GE(*listings, 2);
    *up = false;
    while (std::chrono::steady_clock::now() < until) {
        {
            const std::lock_guard lock(mutex);
            if (!changes.empty()) break;
        }
        time.advance(2); // the next poll, once the source has armed it
        platform::drainMainExecutor();
    }
    {
        const std::lock_guard lock(mutex);
        EXPECT_EQ(changes, std::vector<bool>{false});
    }
    EXPECT_FALSE(connectivityOnMain([&] { return monitor->isOnline(); }));
    connectivityOnMain([&] { monitor.reset(); });
}
