// What the platform's threads do when the system refuses to start them, as a
// process under a tight `ulimit -v` meets it: a serial queue, the scheduler,
// a background thread and a watcher keep their work instead of ending the
// program, and do it once a thread can start again. Each runs in a forked
// child whose address space is held full (ThreadStarvation). Work that is
// refused memory or a thread itself fails alone: its loop goes on.
#include "Platform/Executor.hpp"
#include "Platform/Inotify/InotifyWatcher.hpp"
#include "Platform/Scheduler.hpp"
#include "Platform/Shutdown.hpp"

#include "TestSupport/ForkedChild.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/SpinWait.hpp"
#include "TestSupport/TempHome.hpp"
#include "TestSupport/ThreadStarvation.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

/// Numbers appended by work on other threads.
class RanInOrder {
public:
    void add(int n) {
        std::lock_guard lock(mutex);
        numbers.push_back(n);
    }
    std::vector<int> seen() {
        std::lock_guard lock(mutex);
        return numbers;
    }

private:
    std::mutex mutex;
    std::vector<int> numbers;
};

TEST(ThreadRefusalTest, ASerialQueueWithoutItsThreadKeepsItsWorkInOrder) {
    testsupport::runInForkedChild([] {
        testsupport::ThreadStarvation starvation;
        platform::SerialQueue queue("refused");
        RanInOrder ran;
        queue.post([&] { ran.add(1); });
        EXPECT_TRUE(ran.seen().empty()) << "no thread runs it";
        // A caller that waits for the queue gets the waiting work done on its
        // own thread, in order, instead of waiting for good.
        queue.sync([&] { ran.add(2); });
        EXPECT_EQ(ran.seen(), (std::vector<int>{1, 2}));
        queue.post([&] { ran.add(3); });
        starvation.lift();
        queue.post([&] { ran.add(4); }); // the thread starts with this one
        queue.drain();
        EXPECT_FALSE(queue.isCurrent());
        EXPECT_EQ(ran.seen(), (std::vector<int>{1, 2, 3, 4}));
        queue.post([&] { ran.add(5); });
        queue.stop();
        EXPECT_EQ(ran.seen(), (std::vector<int>{1, 2, 3, 4, 5}));
    });
}

TEST(ThreadRefusalTest, ASchedulerWithoutItsTimerThreadRunsItsTimersOnceOneStarts) {
    testsupport::runInForkedChild([] {
        testsupport::ThreadStarvation starvation;
        platform::Scheduler scheduler(platform::Clock::system());
        RanInOrder ran;
        scheduler.after(platform::seconds(0), [&] { ran.add(1); });
        EXPECT_EQ(scheduler.pending(), 1u) << "the timer waits";
        starvation.lift();
        scheduler.after(platform::seconds(0), [&] { ran.add(2); });
        EXPECT_TRUE(testsupport::eventually([&] { return ran.seen().size() == 2; }));
        EXPECT_EQ(ran.seen(), (std::vector<int>{1, 2}));
        scheduler.stop();
    });
}

TEST(ThreadRefusalTest, BackgroundWorkWhoseThreadIsRefusedRunsOnTheNextThreadInOrder) {
    testsupport::runInForkedChild([] {
        RanInOrder ran;
        {
            testsupport::ThreadStarvation starvation;
            platform::startProcessThread([&] { ran.add(1); });
            platform::startProcessThread([&] { ran.add(2); });
            EXPECT_TRUE(ran.seen().empty());
        }
        platform::startProcessThread([&] { ran.add(3); });
        EXPECT_TRUE(testsupport::eventually([&] { return ran.seen().size() == 3; }));
        EXPECT_EQ(ran.seen(), (std::vector<int>{1, 2, 3}));
    });
}

TEST(ThreadRefusalTest, WorkRefusedMemoryOrAThreadFailsAloneAndItsLoopGoesOn) {
    using Post = std::function<void(std::function<void()>)>;
    const std::function<void()> refusals[] = {[] { throw std::bad_alloc(); },
                                              [] { throw std::system_error(EAGAIN, std::generic_category()); }};
    const struct Loop {
        const char* name;
        std::function<void(const std::function<void(const Post&)>&)> with;
    } loops[] = {{"serial queue",
                  [](const auto& body) {
                      platform::SerialQueue queue("refusing");
                      body([&](std::function<void()> work) { queue.post(std::move(work)); });
                      queue.drain();
                  }},
                 {"scheduler",
                  [](const auto& body) {
                      platform::Scheduler scheduler(platform::Clock::system());
                      body([&](std::function<void()> work) { scheduler.after(platform::seconds(0), std::move(work)); });
                      EXPECT_TRUE(testsupport::eventually([&] { return scheduler.pending() == 0; }));
                      scheduler.stop();
                  }},
                 // No stop of the process's workers here: the child holds the
                 // parent's registered workers (earlier tests' schedulers and
                 // queues) without their threads, and joining those fails.
                 {"background thread", [](const auto& body) {
                      body([](std::function<void()> work) { platform::startProcessThread(std::move(work)); });
                  }}};
    for (const auto& loop : loops) {
        for (const auto& refusal : refusals) {
            SCOPED_TRACE(loop.name);
            // A child of its own: before, the refusal ended the process.
            testsupport::runInForkedChild([&] {
                RanInOrder ran;
                loop.with([&](const Post& post) {
                    post(refusal);
                    post([&] { ran.add(1); });
                });
                EXPECT_TRUE(testsupport::eventually([&] { return ran.seen().size() == 1; })) << "the next work ran";
            });
        }
    }
}

TEST(ThreadRefusalTest, AWatcherWhoseThreadIsRefusedReportsTheChangesOnceItStarts) {
    testsupport::runInForkedChild([] {
        testsupport::TempHome home;
        const fs::path root = home.scratch() / "watched";
        fs::create_directories(root);
        testsupport::ManualTime time;
        std::mutex mutex;
        std::vector<fs::path> changed;
        std::vector<std::string> lines;
        platform::InotifyWatcher::Options options;
        options.pollingRescanSeconds = 30;
        options.log = [&](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        };
        const auto seen = [&] {
            std::lock_guard lock(mutex);
            return changed;
        };
        testsupport::ThreadStarvation starvation;
        platform::InotifyWatcher watcher(
            root,
            [&](const fs::path& item) {
                std::lock_guard lock(mutex);
                changed.push_back(item);
            },
            {}, options);
        std::ofstream(root / "brief.txt") << "Rechnung";
        time.advance(30); // the retry is refused too
        EXPECT_TRUE(seen().empty());
        starvation.lift();
        time.advance(30);
        ASSERT_TRUE(testsupport::eventually([&] { return !seen().empty(); })) << "the event waited in the kernel's queue";
        EXPECT_EQ(seen().front(), root / "brief.txt");
        watcher.stop();
        std::lock_guard lock(mutex);
        ASSERT_EQ(lines.size(), 1u) << "logged once";
        EXPECT_NE(lines[0].find("could not start the watcher thread"), std::string::npos) << lines[0];
    });
}

} // namespace
