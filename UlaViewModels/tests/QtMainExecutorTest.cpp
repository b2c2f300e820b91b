#include "UlaViewModels/QtMainExecutor.hpp"

#include "TestSupport/QtApplication.hpp"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <thread>
#include <vector>

namespace {

class QtMainExecutorTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::qtApplication(); }
};

// Work from several threads runs on the main thread, each thread's work in
// the order it was posted, and nothing is lost; the plain vector written by
// the work needs no lock, since it is only touched on the main thread (a race
// detector checks that the hand-off orders it).
TEST_F(QtMainExecutorTest, RunsEveryThreadsWorkOnTheMainThreadInPostingOrder) {
    ula::viewmodels::QtMainExecutor executor;
    constexpr int threads = 4;
    constexpr int perThread = 500;
    std::vector<std::vector<int>> seen(threads);
    std::vector<int> payload(threads * perThread);
    bool offMain = false;
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                payload[t * perThread + i] = i; // written before the post, read by the work
                executor.post([&, t, i] {
                    if (!executor.isCurrent()) offMain = true;
                    seen[t].push_back(payload[t * perThread + i]);
                });
            }
        });
    for (auto& poster : posters) poster.join();
    testsupport::pumpMainQueue();
    EXPECT_FALSE(offMain);
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(perThread)) << "thread " << t;
        for (int i = 0; i < perThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TEST_F(QtMainExecutorTest, CloseDropsQueuedAndLaterWork) {
    ula::viewmodels::QtMainExecutor executor;
    int runs = 0;
    executor.post([&] { ++runs; });
    executor.close();
    executor.post([&] { ++runs; });
    testsupport::pumpMainQueue();
    EXPECT_EQ(runs, 0);
}

// A piece of work that runs a nested event loop (as a modal dialog does)
// lets later work run inside it, as plain queued calls would.
TEST_F(QtMainExecutorTest, NestedEventLoopRunsLaterWork) {
    ula::viewmodels::QtMainExecutor executor;
    std::vector<std::string> order;
    executor.post([&] {
        order.push_back("outer start");
        QEventLoop loop;
        executor.post([&] {
            order.push_back("inner");
            loop.quit();
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit); // a stuck hand-off fails, not hangs
        loop.exec();
        order.push_back("outer end");
    });
    executor.post([&] { order.push_back("after"); });
    testsupport::pumpMainQueue();
    testsupport::pumpMainQueue();
    EXPECT_EQ(order, (std::vector<std::string>{"outer start", "after", "inner", "outer end"}));
}

} // namespace
