// The process-wide budget of open shard connections: least recently used idle
// stores close first, stores in use never do, and many folders work under a
// limit of open files that keeping all their shards open would exceed.

#include "Trovix/storage/ShardConnectionBudget.hpp"

#include "ItemFixtures.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/storage/SqliteDatabaseBalancer.hpp"
#include "Trovix/storage/SqliteFtsDatabaseBalancer.hpp"
#include "Trovix/storage/SqliteNumbersDatabaseBalancer.hpp"
#include "Trovix/storage/SqliteOcrRectsDatabaseBalancer.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace trovix::storage {
namespace {

// A stand-in store that records when it is closed.
std::shared_ptr<void> store(std::set<std::string>& closed, std::string name) {
    return std::shared_ptr<void>(new int(0), [&closed, name](void* p) {
        closed.insert(name);
        delete static_cast<int*>(p);
    });
}

TEST(ShardConnectionBudgetTest, IdleStoresCloseLeastRecentlyUsedFirstAndStoresInUseNever) {
    std::set<std::string> closed;
    ShardConnectionBudget budget(2);
    ShardConnectionBudget::Slot a(budget), b(budget), c(budget);

    ASSERT_EQ(a.take(), nullptr);
    a.giveBack(store(closed, "a"));
    ASSERT_EQ(b.take(), nullptr);
    b.giveBack(store(closed, "b"));
    auto kept = a.take(); // a is used again: b is now the least recently used
    a.giveBack(std::move(kept));
    EXPECT_EQ(c.take(), nullptr);
    EXPECT_EQ(closed, (std::set<std::string>{"b"}));
    c.giveBack(store(closed, "c"));
    EXPECT_TRUE(a.holdsStore());
    EXPECT_FALSE(b.holdsStore());
    EXPECT_EQ(budget.openCount(), 2u);

    auto inUse = a.take();
    auto otherInUse = c.take();
    EXPECT_EQ(b.take(), nullptr) << "nothing idle to close: the budget is exceeded while stores are in use";
    EXPECT_EQ(budget.openCount(), 3u);
    b.giveBack(nullptr); // b failed to open: its room is given back
    EXPECT_EQ(budget.openCount(), 2u);
    EXPECT_EQ(closed, (std::set<std::string>{"b"}));
    a.giveBack(std::move(inUse));
    c.giveBack(std::move(otherInUse));

    budget.setMaxOpen(1);
    EXPECT_EQ(b.take(), nullptr);
    EXPECT_EQ(closed, (std::set<std::string>{"a", "b", "c"}));
    b.giveBack(nullptr);
    EXPECT_EQ(budget.openCount(), 0u);
}

TEST(ShardConnectionBudgetTest, ManyTakesAndGiveBacksKeepTheLeastRecentlyUsedOrder) {
    // A random run of takes and give-backs over more slots than the budget
    // holds, checked step by step against a plain list of the idle slots.
    constexpr std::size_t slotCount = 12;
    constexpr std::size_t limit = 5;
    ShardConnectionBudget budget(limit);
    std::vector<std::unique_ptr<ShardConnectionBudget::Slot>> slots;
    for (std::size_t i = 0; i < slotCount; ++i) slots.push_back(std::make_unique<ShardConnectionBudget::Slot>(budget));
    std::list<std::size_t> idle; // most recently used first
    std::size_t inUse = 0;
    std::mt19937 random(7);
    for (int step = 0; step < 3000; ++step) {
        const std::size_t i = random() % slotCount;
        const bool wasIdle = std::find(idle.begin(), idle.end(), i) != idle.end();
        std::shared_ptr<void> taken = slots[i]->take();
        ASSERT_EQ(taken != nullptr, wasIdle) << "step " << step;
        idle.remove(i);
        ++inUse;
        if (!wasIdle)
            while (idle.size() + inUse > limit && !idle.empty()) idle.pop_back();
        const bool opened = taken || random() % 8 != 0; // now and then a store fails to open
        slots[i]->giveBack(opened ? (taken ? std::move(taken) : std::make_shared<int>(0)) : nullptr);
        --inUse;
        if (opened) idle.push_front(i);
        while (idle.size() > limit) idle.pop_back();
        for (std::size_t j = 0; j < slotCount; ++j)
            ASSERT_EQ(slots[j]->holdsStore(), std::find(idle.begin(), idle.end(), j) != idle.end())
                << "slot " << j << " after step " << step;
        ASSERT_EQ(budget.openCount(), idle.size());
    }
}

TEST(ShardConnectionBudgetTest, ThreadsTakingAndGivingBackLeaveAConsistentBudget) {
    constexpr std::size_t threadCount = 6;
    constexpr std::size_t slotsPerThread = 4;
    constexpr std::size_t limit = 7;
    ShardConnectionBudget budget(limit);
    std::vector<std::unique_ptr<ShardConnectionBudget::Slot>> slots;
    for (std::size_t i = 0; i < threadCount * slotsPerThread; ++i)
        slots.push_back(std::make_unique<ShardConnectionBudget::Slot>(budget));
    std::atomic<int> stores{0}; // stores alive: opened and not yet closed
    auto openStore = [&stores] {
        ++stores;
        return std::shared_ptr<void>(new int(0), [&stores](void* p) {
            --stores;
            delete static_cast<int*>(p);
        });
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            for (int cycle = 0; cycle < 4000; ++cycle) {
                ShardConnectionBudget::Slot& slot = *slots[t * slotsPerThread + cycle % slotsPerThread];
                std::shared_ptr<void> taken = slot.take();
                slot.giveBack(taken ? std::move(taken) : openStore());
            }
        });
    for (auto& thread : threads) thread.join();

    const auto held = static_cast<std::size_t>(
        std::count_if(slots.begin(), slots.end(), [](const auto& slot) { return slot->holdsStore(); }));
    EXPECT_LE(held, limit);
    EXPECT_EQ(budget.openCount(), held);
    EXPECT_EQ(stores.load(), static_cast<int>(held)) << "every store closed by the budget is gone, no other";
    budget.setMaxOpen(0); // the next take closes every idle store, reaching each through the idle list
    ShardConnectionBudget::Slot extra(budget);
    EXPECT_EQ(extra.take(), nullptr);
    extra.giveBack(nullptr);
    EXPECT_EQ(stores.load(), 0);
    EXPECT_EQ(budget.openCount(), 0u);
    for (const auto& slot : slots) EXPECT_FALSE(slot->holdsStore());
}

TEST(ShardConnectionBudgetTest, SoftLimitIsRaisedToTheHardLimit) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max <= 256) GTEST_SKIP() << "hard limit too low to lower the soft one";
    rlimit lowered = before;
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(raiseOpenFileLimit(), before.rlim_max);
    rlimit after{};
    ::getrlimit(RLIMIT_NOFILE, &after);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &before);
}

TEST(ShardConnectionBudgetTest, TheBudgetFollowsTheDescriptorLimit) {
    // Three quarters of the descriptors, three per connection: 50 folders of
    // 20 shards each stay open under a limit of 20,000.
    for (const auto& [descriptors, connections] : std::vector<std::pair<std::size_t, std::size_t>>{
             {20, 16}, {256, 64}, {1024, 256}, {20000, 5000}, {524288, ShardConnectionBudget::mostConnections}})
        EXPECT_EQ(connectionBudgetFor(descriptors), connections) << descriptors;
    EXPECT_EQ(connectionBudgetFor(static_cast<std::size_t>(-1)), ShardConnectionBudget::mostConnections);
}

// Many folders, every store kind, under a limit of open files that keeping
// every shard open would exceed: a quarter of the common 1024 for a dozen
// folders, the proportion of 50 folders under 1024.
class ManyFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedBudget = ShardConnectionBudget::shared().maxOpen(); // its first use raises the limit: before lowering it
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit limited = saved;
        limited.rlim_cur = std::min<rlim_t>(saved.rlim_max, openFileLimit);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limited), 0);
        ShardConnectionBudget::shared().setMaxOpen(connectionBudgetFor(limited.rlim_cur));
    }
    void TearDown() override {
        ShardConnectionBudget::shared().setMaxOpen(savedBudget);
        ::setrlimit(RLIMIT_NOFILE, &saved);
    }

    static constexpr rlim_t openFileLimit = 256;
    testsupport::ManualTime time;
    testsupport::TempHome home;
    rlimit saved{};
    std::size_t savedBudget = 0;
};

TEST_F(ManyFoldersTest, EveryFolderWritesAndReadsWithinTheDescriptorLimit) {
    struct Folder {
        std::unique_ptr<SqliteDatabaseBalancer> items;
        std::unique_ptr<SqliteFtsDatabaseBalancer> fts;
        std::unique_ptr<SqliteNumbersDatabaseBalancer> numbers;
        std::unique_ptr<SqliteOcrRectsDatabaseBalancer> ocr;
    };
    constexpr int folderCount = 12;
    constexpr std::uint32_t shardsUsed = 4;
    const std::chrono::system_clock::time_point t{};
    std::vector<Folder> folders(folderCount);
    int failures = 0;
    for (int f = 0; f < folderCount; ++f) {
        const std::string root = "/home/anna/Ordner" + std::to_string(f);
        const auto storage = home.scratch() / ("folder" + std::to_string(f));
        Folder& folder = folders[static_cast<std::size_t>(f)];
        folder.items = std::make_unique<SqliteDatabaseBalancer>(shardCount, root, storage);
        folder.fts = std::make_unique<SqliteFtsDatabaseBalancer>(shardCount, root, storage);
        folder.numbers = std::make_unique<SqliteNumbersDatabaseBalancer>(shardCount, root, storage);
        folder.ocr = std::make_unique<SqliteOcrRectsDatabaseBalancer>(root, storage);
        for (std::uint32_t hash = 0; hash < shardsUsed; ++hash) {
            const std::string path = root + "/doc" + std::to_string(hash) + ".pdf";
            const PimItem item = testing::fileItem(path, hash);
            failures += !folder.items->insertPimItem(item);
            failures += !folder.fts->insertOrUpdate(path, "doc.pdf", hash, "rechnung 4711", t, t, t);
            failures += !folder.numbers->insertOrUpdate(hash, path, "doc.pdf", "rechnung 4711", t, t, t);
            failures += !folder.ocr->insert(
                {item, hash, std::unordered_set<OcrRectDisplayResult>{{0, 0, 1, 0, 1, 1, 0, 1, "rechnung", 0, {}}}});
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_LE(ShardConnectionBudget::shared().openCount(), ShardConnectionBudget::shared().maxOpen());

    // Every folder still answers, reopening what the budget closed.
    for (auto& folder : folders) {
        for (std::uint32_t hash = 0; hash < shardsUsed; ++hash) {
            EXPECT_TRUE(folder.fts->sqliteManager(hash)->content(hash).has_value());
            EXPECT_EQ(folder.ocr->allOcrRects(hash).size(), 1u);
        }
    }
}

} // namespace
} // namespace trovix::storage
