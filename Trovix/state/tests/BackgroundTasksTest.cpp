// The shell's background threads when the system refuses to start one (a
// process under a tight `ulimit -v`): the work waits for the next thread
// instead of ending the program, and runs in order once one starts.
#include "Trovix/state/BackgroundTasks.hpp"

#include "TestSupport/ForkedChild.hpp"
#include "TestSupport/SpinWait.hpp"
#include "TestSupport/ThreadStarvation.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

TEST(BackgroundTasksTest, WorkWhoseThreadIsRefusedRunsOnTheNextThreadInOrder) {
    testsupport::runInForkedChild([] {
        std::mutex mutex;
        std::vector<int> ran;
        const auto add = [&](int n) {
            return [&, n](std::stop_token) {
                std::lock_guard lock(mutex);
                ran.push_back(n);
            };
        };
        const auto seen = [&] {
            std::lock_guard lock(mutex);
            return ran;
        };
        trovix::state::BackgroundTasks tasks;
        {
            testsupport::ThreadStarvation starvation;
            tasks.start(add(1)); // threw std::system_error out of start()
            tasks.start(add(2));
            EXPECT_TRUE(seen().empty());
        }
        tasks.start(add(3));
        EXPECT_TRUE(testsupport::eventually([&] { return seen().size() == 3; }));
        EXPECT_EQ(seen(), (std::vector<int>{1, 2, 3}));
        tasks.stopAndJoin();
    });
}

} // namespace
