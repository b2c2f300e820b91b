/*
 * Tests when ThrottledPimItemRefreshUpdater hands its collected items to subscribers, on a manual
 * clock so that no test has to sleep. Two paths lead to a publish: an add that comes more than 2 s
 * after the last publish, or after creation, sends at once, and otherwise a debounce sends 3 s
 * after the last add. Both send whatever is pending, so a set that has gone out by one path isn't
 * sent again by the other. The fixture records each published set as sorted strings, which the
 * tests compare whole.
 */
#include "Trovix/storage/ThrottledPimItemRefreshUpdater.hpp"

#include "TestSupport/ManualTime.hpp"

#include "ItemFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace trovix::storage {
namespace {

using testing::item;

// Each published set as the sorted "path#hash" of its items.
using Published = std::vector<std::vector<std::string>>;

class ThrottledPimItemRefreshUpdaterTest : public ::testing::Test {
protected:
    // Declared before the updater, so the manual clock exists when the updater is created and
    // outlives it.
    testsupport::ManualTime time;
    std::unique_ptr<ThrottledPimItemRefreshUpdater> updater = std::make_unique<ThrottledPimItemRefreshUpdater>();
    Published published;
    void SetUp() override {
        updater->refreshItemsSubject().subscribe([this](const PimItemSet& set) {
            std::vector<std::string> entries;
            for (const auto& i : set) entries.push_back(i.urlString() + "#" + std::to_string(i.combinedHash()));
            // Sorting makes the comparison independent of the order in which the set is iterated.
            std::sort(entries.begin(), entries.end());
            published.push_back(entries);
        });
    }
};

TEST_F(ThrottledPimItemRefreshUpdaterTest, BurstKeepsNewestVersionAndIsPublishedAfterDebounce) {
    time.advance(0.5);
    updater->add(item("/docs/a.pdf", 1));
    time.advance(0.5);
    updater->add(item("/docs/a.pdf", 2));
    updater->add(item("/docs/b.pdf", 3));
    // The last add was at 1.0 s, so the debounce is due at 4.0 s; this stops at 3.9 s.
    time.advance(2.9);
    EXPECT_TRUE(published.empty()) << "created less than 2 s before: nothing at once";
    time.advance(0.1);
    EXPECT_EQ(published, (Published{{"/docs/a.pdf#2", "/docs/b.pdf#3"}}));
}

// Items handed in together count as one change: the newest version of each
// path, one set, published at once after silence or after the debounce.
TEST_F(ThrottledPimItemRefreshUpdaterTest, ItemsAddedTogetherKeepTheNewestAndPublishOnce) {
    time.advance(0.5);
    // The path a.pdf occurs twice, and the later entry with hash 3 replaces the one with hash 1.
    updater->add(std::vector<PimItem>{item("/docs/a.pdf", 1), item("/docs/b.pdf", 2), item("/docs/a.pdf", 3)});
    // An empty list is accepted and leads to no set of its own.
    updater->add(std::vector<PimItem>{});
    time.advance(2.9);
    EXPECT_TRUE(published.empty());
    time.advance(0.1);
    EXPECT_EQ(published, (Published{{"/docs/a.pdf#3", "/docs/b.pdf#2"}}));
    time.advance(5);
    // The last publish was at 3.5 s and it is now 8.5 s, so this add publishes both items at once;
    // the debounce afterwards has nothing left.
    updater->add(std::vector<PimItem>{item("/docs/c.pdf", 4), item("/docs/d.pdf", 5)});
    EXPECT_EQ(published.back(), (std::vector<std::string>{"/docs/c.pdf#4", "/docs/d.pdf#5"}));
    time.advance(3);
    EXPECT_EQ(published.size(), 2u);
}

TEST_F(ThrottledPimItemRefreshUpdaterTest, ChangeAfterSilencePublishesAtOnceAndDebounceSendsNothing) {
    time.advance(5);
    updater->add(item("/docs/a.pdf", 1));
    EXPECT_EQ(published, (Published{{"/docs/a.pdf#1"}}));
    time.advance(3);
    EXPECT_EQ(published.size(), 1u);
    EXPECT_EQ(updater->pendingCount(), 0u);
}

TEST_F(ThrottledPimItemRefreshUpdaterTest, ContinuousStreamPublishesAboutEveryTwoSeconds) {
    // One set for steps 1 to 5 and one for steps 6 to 10.
    Published expected{{}, {}};
    for (int step = 1; step <= 10; ++step) { // calls at 0.5, 1.0, ... 5.0 s
        time.advance(0.5);
        const std::string path = "/docs/" + std::to_string(step) + ".pdf";
        updater->add(item(path, static_cast<std::uint32_t>(step)));
        expected[step <= 5 ? 0 : 1].push_back(path + "#" + std::to_string(step));
        // At exactly 2.0 s the interval isn't over yet; the next call, at 2.5 s, is the first to
        // publish. Step 9 is the same case, 2.0 s after that publish.
        if (step == 4) {
            EXPECT_TRUE(published.empty());
        }
        if (step == 5) {
            EXPECT_EQ(published.size(), 1u) << "published at the call at 2.5 s";
        }
        if (step == 9) {
            EXPECT_EQ(published.size(), 1u);
        }
    }
    // The entries sort as text, so "/docs/10.pdf#10" comes before "/docs/6.pdf#6".
    for (auto& set : expected) std::sort(set.begin(), set.end());
    EXPECT_EQ(published, expected);
    time.advance(3); // the debounced publish at 8.0 s
    EXPECT_EQ(published, expected);
}

TEST_F(ThrottledPimItemRefreshUpdaterTest, EmptyPublishSendsNothingButRestartsTheInterval) {
    time.advance(5);
    updater->publish();
    EXPECT_TRUE(published.empty());
    time.advance(1);
    // Measured from creation this would be 6 s and would publish at once; the empty publish at 5 s
    // is what holds it back.
    updater->add(item("/docs/a.pdf", 1));
    EXPECT_TRUE(published.empty()) << "only 1 s after the last publish";
}

TEST_F(ThrottledPimItemRefreshUpdaterTest, SubscribersGetOnlySetsSentWhileSubscribed) {
    time.advance(5);
    updater->add(item("/docs/a.pdf", 1));
    Published late;
    auto id = updater->refreshItemsSubject().subscribe(
        [&](const PimItemSet& set) { late.push_back({std::to_string(set.size())}); });
    // No time has passed since a.pdf went out, so b.pdf waits for the debounce and is the one set
    // the late subscriber sees.
    updater->add(item("/docs/b.pdf", 2));
    time.advance(3);
    EXPECT_EQ(late, (Published{{"1"}}));
    updater->refreshItemsSubject().unsubscribe(id);
    time.advance(5);
    updater->add(item("/docs/c.pdf", 3));
    EXPECT_EQ(late.size(), 1u);
    EXPECT_EQ(published.size(), 3u);
}

TEST_F(ThrottledPimItemRefreshUpdaterTest, ConcurrentAddsLoseNothingAndSendNothingTwice) {
    time.advance(5);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i) {
                // Each path is unique, so a lost item lowers both totals below 800, while an item
                // sent twice raises only the sum of the set sizes.
                updater->add(item("/docs/" + std::to_string(t) + "-" + std::to_string(i), 1));
                // Publishes at i = 0, 50, 100 and 150 in each thread, so they compete with adds.
                // The recording callback has no lock of its own and relies on the updater not
                // calling it from two threads at once.
                if (i % 50 == 0) updater->publish();
            }
        });
    }
    for (auto& th : threads) th.join();
    // Lets the debounce send what the last explicit publish left behind.
    time.advance(3);
    std::size_t total = 0;
    std::set<std::string> seen;
    for (const auto& set : published) {
        total += set.size();
        seen.insert(set.begin(), set.end());
    }
    EXPECT_EQ(total, 800u);
    EXPECT_EQ(seen.size(), 800u);
}

} // namespace
} // namespace trovix::storage
