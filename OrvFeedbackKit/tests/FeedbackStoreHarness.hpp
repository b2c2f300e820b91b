#pragma once
// A feedback store on the main executor, talking to a stand-in support service,
// on a manual clock, in a fresh home. Tests call the store through onMain() and
// wait for its asynchronous operations with await().

#include "OrvFeedbackKit/FeedbackStore.hpp"
#include "Platform/Executor.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/StandInSupportService.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

class FeedbackStoreHarness : public ::testing::Test {
protected:
    ~FeedbackStoreHarness() override {
        onMain([&] { store.reset(); });
    }

    orv::FeedbackConfiguration configuration(double interval = 3600) const {
        auto token = accountToken;
        return orv::FeedbackConfiguration(
            "trovix", "Trovix", service.baseUrl(), service.baseUrl(), "trovix-linux/test", "direct",
            "support@example.org", true, interval, [token] { return *token; });
    }

    void makeStore(double interval = 3600) {
        onMain([&] {
            orv::FeedbackStore::Options options;
            options.connectivity = connectivity;
            options.contextProvider = [] {
                return orv::FeedbackContext{"trovix", "Trovix", "2.1", "210", "linux", "Debian GNU/Linux 12",
                                            "direct", "de"};
            };
            store = orv::FeedbackStore::create(configuration(interval), options);
        });
    }

    template <class F> std::invoke_result_t<F&> onMain(F&& work) {
        using R = std::invoke_result_t<F&>;
        std::packaged_task<R()> task(std::forward<F>(work));
        auto result = task.get_future();
        platform::mainExecutor().post([&task] { task(); });
        return result.get();
    }

    /// Starts an asynchronous operation on the main executor and waits until it calls its completion.
    void await(const std::function<void(std::function<void()>)>& start) {
        std::promise<void> finished;
        platform::mainExecutor().post([&] { start([&] { finished.set_value(); }); });
        ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }

    /// Moves the manual clock, then lets the main executor run what came due.
    void advance(double seconds) {
        time.advance(seconds);
        platform::drainMainExecutor();
    }

    /// Waits for work that went to the network without a completion of its
    /// own (a timer's flush, a scheduler's check) to show its effect.
    void waitFor(const std::function<bool()>& condition) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!onMain(condition)) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "condition not met";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    orv::FeedbackHistoryEntry entryAt(std::size_t index) {
        return onMain([&] { return store->entries().at(index); });
    }

    testsupport::TempHome home;
    testsupport::ManualTime time;
    testsupport::StandInSupportService service;
    std::shared_ptr<orv::FixedConnectivity> connectivity = std::make_shared<orv::FixedConnectivity>(true);
    std::shared_ptr<std::optional<std::string>> accountToken = std::make_shared<std::optional<std::string>>();
    std::shared_ptr<orv::FeedbackStore> store;
};
