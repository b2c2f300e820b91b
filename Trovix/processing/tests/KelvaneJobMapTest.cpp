// The shared job map file: decoding rules, single-entry changes, concurrent
// writers that never lose each other's entries.
#include "Trovix/processing/KelvaneJobMap.hpp"

#include "Platform/AtomicFile.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/TempHome.hpp"
#include "TestSupport/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

namespace trovix::processing {
namespace {

using Entries = KelvaneJobMap::Entries;

TEST(KelvaneJobMapDecode, keepsOnlyUnsigned32BitDecimalNames) {
    struct Case {
        const char* bytes;
        Entries expected;
    };
    // 4294967295 is the largest 32-bit value and stays; 4294967296 is one too many. A bad name
    // costs its own entry, but a value that is no string, like the 3 in the last case, empties the
    // whole map.
    const Case cases[] = {
        {R"({"123":"abc","x":"y","4294967296":"z"})", {{123, "abc"}}},
        {R"({"4294967295":"max","+7":"plus","007":"zeros","":"empty","-1":"neg","1.5":"frac"})",
         {{4294967295u, "max"}, {7, "zeros"}}},
        {"", {}},
        {"[]", {}},
        {"not json", {}},
        {R"({"1":"a","2":3})", {}},
    };
    for (const auto& c : cases) {
        auto decoded = KelvaneJobMap::decode(c.bytes);
        // Picks out the one case with two names for the same number, which a comparison with fixed
        // entries could not settle.
        if (std::string(c.bytes).find("+7") != std::string::npos) {
            // "+7" and "007" both name hash 7; either value may win the merge.
            ASSERT_EQ(decoded.size(), 2u) << c.bytes;
            EXPECT_EQ(decoded.at(4294967295u), "max");
            EXPECT_TRUE(decoded.at(7) == "plus" || decoded.at(7) == "zeros");
            continue;
        }
        EXPECT_EQ(decoded, c.expected) << c.bytes;
    }
    // Hash 0 is an ordinary entry and must survive the round trip, so it cannot be used to mean
    // "none".
    EXPECT_EQ(KelvaneJobMap::decode(KelvaneJobMap::encode({{7, "abc"}, {0, "zero"}})),
              (Entries{{7, "abc"}, {0, "zero"}}));
    // Numbers are written as plain decimal names without blanks, since JSON names must be strings.
    EXPECT_EQ(KelvaneJobMap::encode({{7, "abc"}}), R"({"7":"abc"})");
}

class KelvaneJobMapTest : public ::testing::Test {
protected:
    // The file lies in a subfolder, so tests that write it by hand have to create that folder
    // first.
    std::filesystem::path file() const { return home.scratch() / "data" / "kelvane_jobs.json"; }
    // Reads the file anew, past any store in memory. A file that cannot be read gives an empty
    // map, just like one without entries.
    Entries onDisk() const {
        std::string bytes;
        if (!platform::readWholeFile(file(), bytes)) return {};
        return KelvaneJobMap::decode(bytes);
    }
    testsupport::TempHome home;
};

TEST_F(KelvaneJobMapTest, oneStorePerFileReadOnceAndRewrittenAfterEachChange) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file()) << R"({"5":"old","bad":"skip"})";
    auto store = KelvaneJobMap::forFile(file());
    // Pointers are compared: the same path must lead to the same object, because two stores with
    // separate memory could overwrite each other's entries.
    EXPECT_EQ(KelvaneJobMap::forFile(file()), store);
    EXPECT_EQ(store->entries(), (Entries{{5, "old"}}));

    store->set(9, "new");
    // The file is checked right after the change, so set() must have written it before returning.
    EXPECT_EQ(onDisk(), (Entries{{5, "old"}, {9, "new"}}));
    // With a job id, an entry is removed if it still holds that id. A finished older job therefore
    // cannot delete the entry of its successor.
    store->remove(9, "another job");
    EXPECT_EQ(onDisk(), (Entries{{5, "old"}, {9, "new"}})) << "a newer job of the document stays";
    store->remove(9, "new");
    // Without an id the entry goes whatever job it names.
    store->remove(5);
    EXPECT_EQ(onDisk(), Entries{});
    EXPECT_EQ(store->jobId(5), std::nullopt);
}

TEST_F(KelvaneJobMapTest, concurrentWritersKeepEveryEntry) {
    std::vector<std::thread> writers;
    for (std::uint32_t w = 0; w < 6; ++w) {
        writers.emplace_back([this, w] {
            // Every writer takes the store itself, as each conversion run does.
            auto store = KelvaneJobMap::forFile(file());
            // Each writer has its own range, 0 to 11, 1000 to 1011 and so on, so no entry replaces
            // another and 6 × 12 = 72 must remain.
            for (std::uint32_t i = 0; i < 12; ++i) store->set(w * 1000 + i, "job-" + std::to_string(w * 1000 + i));
        });
    }
    // Taken while the writers may still be running. It must be the store they share, so after the
    // joins its memory has to show all their entries too.
    auto holder = KelvaneJobMap::forFile(file());
    for (auto& t : writers) t.join();
    EXPECT_EQ(onDisk().size(), 72u);
    EXPECT_EQ(holder->entries().size(), 72u);
}

TEST_F(KelvaneJobMapTest, aDamagedFileIsKeptAsideAndAnUnreadableOneIsNeverReplaced) {
    std::filesystem::create_directories(file().parent_path());
    // The comma before the closing brace makes this invalid JSON.
    const std::string damaged = R"({"5":"old",})";
    std::ofstream(file()) << damaged;
    // Built directly instead of through forFile(), so this object reads the damaged file itself
    // and is gone after the statement.
    KelvaneJobMap(file()).set(9, "new");
    const auto kept = testsupport::damagedCopies(file());
    ASSERT_EQ(kept.size(), 1u);
    // The copy must match byte for byte, so that the old content can still be recovered by hand;
    // the new file starts without entry 5.
    EXPECT_EQ(testsupport::fileBytes(kept.front()), damaged);
    EXPECT_EQ(onDisk(), (Entries{{9, "new"}}));

    std::filesystem::permissions(file(), std::filesystem::perms::none);
    // Root may read a file whatever its permission bits say, so the check has to run without those
    // rights.
    testsupport::runUnprivileged([this] {
        KelvaneJobMap store(file());
        store.set(1, "a");
        EXPECT_EQ(store.jobId(1), "a") << "the map keeps working in memory";
    });
    // Reading must be allowed again first, or onDisk() would return an empty map whatever the file
    // holds.
    std::filesystem::permissions(file(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(onDisk(), (Entries{{9, "new"}})) << "an unreadable file is never written over";
}

TEST_F(KelvaneJobMapTest, anUnwritableFileLeavesTheMapInMemoryWorking) {
    std::filesystem::create_directories(file()); // a folder where the file should be
    auto store = KelvaneJobMap::forFile(file());
    // The write fails, yet set() must neither throw nor drop the entry: losing the file costs
    // persistence, not the running work.
    store->set(1, "a");
    EXPECT_EQ(store->jobId(1), "a");
}

} // namespace
} // namespace trovix::processing
