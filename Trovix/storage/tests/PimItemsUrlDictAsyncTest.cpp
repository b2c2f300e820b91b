/*
 * Drives the catalogue of items by path and by combined hash on a manual clock. A single add goes
 * into a buffer that path lookups, state counts and the set of hashes see at once, while lookups
 * by hash and by substring read the shard maps, which a timed flush fills. A merge reaches the
 * shard maps without waiting for the clock. The tests follow versions of one path through both
 * stages, and check that removal, colliding path hashes and the indexed substring search keep
 * every view in agreement.
 */
#include "Trovix/storage/PimItemsUrlDictAsync.hpp"

#include "TestSupport/ManualTime.hpp"
#include "Trovix/storage/CombinedHashSet.hpp"
#include "UlaTools/TextHelpers.hpp"

#include "ItemFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <unordered_set>

namespace trovix::storage {
namespace {

using testing::item;

// Turns items into strings such as "/docs/a.pdf#41". The hash keeps two versions of one path
// apart, sorting makes the comparison independent of lookup order, and duplicates are kept, so an
// item returned twice fails the test.
std::vector<std::string> keys(const std::vector<PimItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.urlString() + "#" + std::to_string(i.combinedHash()));
    std::sort(out.begin(), out.end());
    return out;
}

// Each test gets a fresh clock and catalogue. Members are destroyed in reverse order, so the clock
// also outlives the catalogue whose loop waits on it.
class PimItemsUrlDictAsyncTest : public ::testing::Test {
protected:
    testsupport::ManualTime time; // first: the catalogue's flush loop runs on it
    PimItemsUrlDictAsync dict;
    // Moves the clock by one full interval, so whatever was buffered before the call is in the
    // shard maps after it.
    void flush() { time.advance(PimItemsUrlDictAsync::flushIntervalSeconds); }
};

TEST_F(PimItemsUrlDictAsyncTest, AddedItemIsVisibleByUrlAtOnceAndByHashAfterTheFlush) {
    dict.addPimItem(item("/docs/a.pdf", 41));
    EXPECT_EQ(dict.pimItem(std::string("/docs/a.pdf"))->combinedHash(), 41u);
    EXPECT_EQ(dict.processingStateCounts(),
              (std::map<PimItemProcessingStates, std::int64_t>{{PimItemProcessingStates::readyForProcessing, 1}}));
    // The item is still in the buffer, which neither the lookup by hash nor the search by state
    // reads, although the counts above already include it.
    EXPECT_FALSE(dict.pimItem(41u).has_value());
    EXPECT_FALSE(dict.containsPimItem({PimItemProcessingStates::readyForProcessing}));
    EXPECT_EQ(keys(dict.pimItemsWithUrlPrefix("/docs/")), (std::vector<std::string>{"/docs/a.pdf#41"}))
        << "the prefix lookup also reads the buffer";

    // 2.9 seconds are not enough for the flush. The further 0.1 brings the clock to 3.0, and the
    // item appears under its hash.
    time.advance(2.9);
    EXPECT_FALSE(dict.pimItem(41u).has_value());
    time.advance(0.1);
    EXPECT_EQ(dict.pimItem(41u)->urlString(), "/docs/a.pdf");
    EXPECT_TRUE(dict.containsPimItem({PimItemProcessingStates::error, PimItemProcessingStates::readyForProcessing}));
    // An empty set of states matches no item, even with one stored.
    EXPECT_FALSE(dict.containsPimItem({}));
    EXPECT_EQ(dict.pimItems(1, PimItemProcessingStates::readyForProcessing).size(), 1u);
    EXPECT_TRUE(dict.pimItems(1, PimItemProcessingStates::complete).empty());
    EXPECT_TRUE(dict.pimItems(2, PimItemProcessingStates::readyForProcessing).empty()) << "shard without a map";

    // A second round after the first flush: a loop that ran only once would leave this item in the
    // buffer.
    dict.addPimItem(item("/docs/b.pdf", 62));
    flush();
    EXPECT_EQ(dict.pimItem(62u)->urlString(), "/docs/b.pdf") << "the loop keeps flushing";
}

TEST_F(PimItemsUrlDictAsyncTest, NewVersionInAnotherShardLeavesTheOldOneOutdated) {
    dict.addPimItem(item("/docs/a.pdf", 41)); // shard 1
    flush();
    dict.addPimItem(item("/docs/a.pdf", 42, PimItemProcessingStates::complete)); // shard 2
    // The counts follow the newest version of each path: the ready item no longer counts although
    // it is still in its shard map, so the total stays at one.
    EXPECT_EQ(dict.processingStateCounts(),
              (std::map<PimItemProcessingStates, std::int64_t>{{PimItemProcessingStates::complete, 1}}));
    EXPECT_EQ(dict.pimItem(std::string("/docs/a.pdf"))->combinedHash(), 42u);
    // Version 42 is still buffered here and 41 is in the map of shard 1. The check is repeated
    // after the flush because the answer must not depend on where the newer version lies.
    EXPECT_EQ(keys(dict.outdatedPimItems(item("/docs/a.pdf", 42))), (std::vector<std::string>{"/docs/a.pdf#41"}));
    flush();
    EXPECT_EQ(keys(dict.outdatedPimItems(item("/docs/a.pdf", 42))), (std::vector<std::string>{"/docs/a.pdf#41"}));
    // The batch form gives an entry only for a path that has an older version; the unknown x.pdf
    // adds none.
    EXPECT_EQ(dict.outdatedPimItemsByUrl({item("/docs/a.pdf", 42), item("/docs/x.pdf", 7)}).size(), 1u);

    // Only the entry in shard 1 goes. The entry by path now carries hash 42, which differs from
    // the 41 being removed, so it stays.
    dict.removePimItems(1, {item("/docs/a.pdf", 41)});
    EXPECT_TRUE(dict.outdatedPimItems(item("/docs/a.pdf", 42)).empty());
    EXPECT_EQ(dict.pimItem(42u)->urlString(), "/docs/a.pdf") << "the newer version stays";
    EXPECT_EQ(dict.allCombinedHashes(), (std::unordered_set<std::uint32_t>{42}));
}

TEST_F(PimItemsUrlDictAsyncTest, NewVersionInTheSameShardReplacesTheOldOne) {
    dict.addPimItem(item("/docs/a.pdf", 41));
    flush();
    // A shard map holds one item per path. With 41 and 61 in the same shard the flush overwrites
    // the old entry, so nothing outdated is left to remove, unlike with 41 and 42.
    dict.addPimItem(item("/docs/a.pdf", 61)); // also shard 1
    flush();
    EXPECT_TRUE(dict.outdatedPimItems(item("/docs/a.pdf", 61)).empty());
    EXPECT_FALSE(dict.pimItem(41u).has_value());
    EXPECT_EQ(dict.pimItem(61u)->combinedHash(), 61u);
    const auto byHash = dict.pimItems(std::unordered_set<std::uint32_t>{41, 61});
    EXPECT_EQ(byHash.size(), 1u);
    EXPECT_TRUE(byHash.contains(61));
}

// The maps are keyed by views of their items' texts. A new version of a path
// with texts of its own replaces the old one in every map, and once the old
// texts are freed (and their memory reused) every lookup by path still finds
// it, a path whose lowercased form differs and one whose does not.
TEST_F(PimItemsUrlDictAsyncTest, AReplacedVersionIsFoundByItsPathOnceTheOldTextsAreGone) {
    for (const std::string path : {"/docs/Mixed Case Name.pdf", "/docs/lower case name.pdf"}) {
        SCOPED_TRACE(path);
        // Skips the six characters of "/docs/" and takes the next ten, which gives "mixed case"
        // and "lower case".
        const std::string piece = ula::lowercased(path.substr(6, 10));
        dict.addPimItem(item(path, 41));
        flush();
        dict.addPimItem(item(path, 61, PimItemProcessingStates::complete));
        flush();
        // Allocates 64 strings of the path's length so that freed text memory is likely to be
        // overwritten with '#'. A map key still viewing the old text would then no longer match
        // the path.
        const std::vector<std::string> reuse(64, std::string(path.size(), '#'));

        EXPECT_EQ(dict.pimItem(path)->combinedHash(), 61u);
        EXPECT_EQ(dict.pimItem(61u)->urlString(), path);
        EXPECT_FALSE(dict.pimItem(41u).has_value());
        EXPECT_EQ(keys(dict.pimItemsWithUrlContaining(piece)), (std::vector<std::string>{path + "#61"}));
        EXPECT_EQ(keys(dict.pimItemsWithUrlPrefix(path)), (std::vector<std::string>{path + "#61"}));
        EXPECT_TRUE(dict.outdatedPimItems(item(path, 61)).empty());
        EXPECT_EQ(dict.pimItemsInFolder("/docs").size(), 1u);
        EXPECT_EQ(dict.processingStateCounts(),
                  (std::map<PimItemProcessingStates, std::int64_t>{{PimItemProcessingStates::complete, 1}}));

        // Removal has to find the entries through the new keys as well. It also empties the
        // catalogue, so the second path starts without leftovers from the first.
        dict.removePimItems(1, {item(path, 61)});
        EXPECT_FALSE(dict.pimItem(path).has_value());
        EXPECT_FALSE(dict.pimItem(61u).has_value());
        EXPECT_TRUE(dict.pimItemsWithUrlContaining(piece).empty());
        EXPECT_TRUE(dict.processingStateCounts().empty());
    }
}

TEST_F(PimItemsUrlDictAsyncTest, RemovalComparesCombinedHashesPlaceByPlace) {
    dict.addPimItem(item("/docs/a.pdf", 41));
    flush();
    // Hash 21 belongs to the same shard and path as 41, so only the comparison of hashes protects
    // the stored item.
    dict.removePimItems(1, {item("/docs/a.pdf", 21)}); // another version: nothing goes
    EXPECT_TRUE(dict.pimItem(41u).has_value());
    EXPECT_TRUE(dict.pimItem(std::string("/docs/a.pdf")).has_value());

    // Each place is handled on its own. The entry by path matches in path and hash and goes,
    // together with its count and its hash, but the shard map searched is that of shard 5, so the
    // entry in shard 1 is not touched.
    dict.removePimItems(5, {item("/docs/a.pdf", 41)}); // wrong shard
    EXPECT_TRUE(dict.pimItem(41u).has_value()) << "the shard map entry stays";
    EXPECT_FALSE(dict.pimItem(std::string("/docs/a.pdf")).has_value());
    EXPECT_TRUE(dict.processingStateCounts().empty());
    EXPECT_TRUE(dict.allCombinedHashes().empty());
}

TEST_F(PimItemsUrlDictAsyncTest, RemovalReachesTheBuffer) {
    dict.addPimItem(item("/docs/a.pdf", 41));
    // The item has not been flushed yet. If it stayed in the buffer, the next flush would bring
    // the removed item back into the shard map.
    dict.removePimItems(1, {item("/docs/a.pdf", 41)});
    flush();
    EXPECT_FALSE(dict.pimItem(41u).has_value());
    // An empty prefix matches every path, so an empty answer means that neither the buffer nor the
    // shard maps hold anything.
    EXPECT_TRUE(dict.pimItemsWithUrlPrefix("").empty());
}

// Two paths whose 32-bit URL hashes agree are still two documents: each is
// found under its own path, and removing one leaves the other in place.
struct CollidingPaths {
    std::string first;
    std::string second;
    bool merged; // through the flush's merge instead of single adds
    // GoogleTest finds this friend through argument-dependent lookup and prints the two paths for
    // a failing case instead of the raw bytes of the struct.
    friend void PrintTo(const CollidingPaths& paths, std::ostream* os) { *os << paths.first << " | " << paths.second; }
};

// Combines the catalogue fixture with a parameter, so each pair of paths runs against a catalogue
// of its own.
class UrlHashCollisionTest : public PimItemsUrlDictAsyncTest,
                             public ::testing::WithParamInterface<CollidingPaths> {};

TEST_P(UrlHashCollisionTest, EachPathFindsItsOwnItem) {
    const auto& [first, second, merged] = GetParam();
    // Guards the premise: if the hash function changed and the paths no longer collided, the
    // checks below would pass without testing anything, so the test stops here.
    ASSERT_EQ(ula::djb2Hash(first), ula::djb2Hash(second));
    if (merged) {
        dict.mergePimItems({item(first, 1), item(second, 2)});
    } else {
        dict.addPimItem(item(first, 1));
        dict.addPimItem(item(second, 2));
    }
    EXPECT_EQ(dict.pimItem(first)->combinedHash(), 1u);
    EXPECT_EQ(dict.pimItem(second)->combinedHash(), 2u);
    EXPECT_TRUE(dict.outdatedPimItems(item(first, 1)).empty()) << "the other path is no older version";

    // Both items share a path hash, so removal must compare the path itself; otherwise it could
    // take the first item or leave the second.
    dict.removePimItems(2, {item(second, 2)});
    EXPECT_FALSE(dict.pimItem(second).has_value());
    ASSERT_TRUE(dict.pimItem(first).has_value());
    EXPECT_EQ(dict.pimItem(first)->combinedHash(), 1u);
}

// djb2 multiplies by 33 and adds the next character, so raising one character by 1 is undone by
// lowering the next by 33. "Ab" gives 65 * 33 + 98 = 2243 and "BA" gives 66 * 33 + 65 = 2243. In
// the longer pair, "1Q" and "20" both give 1698.
INSTANTIATE_TEST_SUITE_P(
    PathsOfOneHash, UrlHashCollisionTest,
    ::testing::Values(CollidingPaths{"/home/anna/Docs/Report-2021Q3.pdf", "/home/anna/Docs/Report-202203.pdf", false},
                      CollidingPaths{"/x/Ab", "/x/BA", true}));

TEST_F(PimItemsUrlDictAsyncTest, PathSearchesByPrefixAndSubstring) {
    // The merged items are in the shard maps straight away, while new.pdf below stays in the
    // buffer. That difference explains the counts of 4 and 3 for the empty text.
    dict.mergePimItems({item("/docs/Reports/Invoice-2024.pdf", 3), item("/docs/reports/ÄRGER.txt", 4),
                        item("/other/invoice-2023.pdf", 25)});
    dict.addPimItem(item("/docs/Reports/new.pdf", 8));
    // Prefixes are compared with exact case, so the item under "/docs/reports/" is left out.
    EXPECT_EQ(keys(dict.pimItemsWithUrlPrefix("/docs/Reports/")),
              (std::vector<std::string>{"/docs/Reports/Invoice-2024.pdf#3", "/docs/Reports/new.pdf#8"}));
    EXPECT_TRUE(dict.pimItemsWithUrlPrefix("/DOCS").empty());
    EXPECT_EQ(dict.pimItemsWithUrlPrefix("").size(), 4u);

    EXPECT_EQ(keys(dict.pimItemsWithUrlContaining("INVOICE")),
              (std::vector<std::string>{"/docs/Reports/Invoice-2024.pdf#3", "/other/invoice-2023.pdf#25"}));
    // Case is folded beyond ASCII too: the lowercase "ä" finds the "Ä" in the path.
    EXPECT_EQ(keys(dict.pimItemsWithUrlContaining("ärger")), (std::vector<std::string>{"/docs/reports/ÄRGER.txt#4"}));
    EXPECT_TRUE(dict.pimItemsWithUrlContaining("new.pdf").empty()) << "buffered items are not searched";
    EXPECT_EQ(dict.pimItemsWithUrlContaining("").size(), 3u);
}

/// The items of the shard maps whose lowercased path contains the lowercased
/// `text`, found by reading every path: what the indexed search must answer.
std::vector<std::string> scannedPathMatches(const PimItemsUrlDictAsync& dict, const std::string& text) {
    std::vector<PimItem> found;
    // The prefix lookup reads the buffer too, which the substring search does not. The comparison
    // is fair only while the buffer is empty, so the test using this helper adds items through
    // mergePimItems alone.
    for (const auto& stored : dict.pimItemsWithUrlPrefix(""))
        if (ula::lowercased(stored.urlString()).find(ula::lowercased(text)) != std::string::npos)
            found.push_back(stored);
    return keys(found);
}

TEST_F(PimItemsUrlDictAsyncTest, IndexedPathSearchFindsWhatAScanOfEveryPathFinds) {
    // Enough paths under one root that its pieces are in every path, and two
    // versions of one document in different shards.
    std::unordered_set<PimItem> items;
    std::uint32_t hash = 100;
    // Item i lies in folder i % 7, so "ordner3/beleg_1" matches across the slash, for example for
    // i = 10 in Ordner3. The hashes run from 100 to 699, which the counts below rely on.
    for (int i = 0; i < 600; ++i)
        items.insert(
            item("/home/anna/Ablage/Ordner" + std::to_string(i % 7) + "/Beleg_" + std::to_string(i) + ".pdf", hash++));
    for (const std::string path : {"/home/anna/Ablage/Reports/Invoice-2024.PDF", "/home/anna/Ablage/ÄRGER.txt",
                                   "/home/anna/Ablage/A\u0308rger-zerlegt.txt", "/home/anna/Ablage/Straße 7/Maß.odt",
                                   "/home/anna/Ablage/a//b/c.txt", "/home/anna/Ablage/Übersicht 2019.xlsx"})
        items.insert(item(path, hash++));
    dict.mergePimItems(items);
    dict.mergePimItems({item("/home/anna/Ablage/Reports/Invoice-2024.PDF", 41)}); // another version, in shard 1

    // Includes the empty text, very short pieces, pieces found in every path, pieces found in
    // none, and composed and decomposed umlauts. No results are written down: the scan lowercases
    // with the same function, so both sides must agree even where folding is debatable, as with
    // "STRASSE".
    const std::vector<std::string> needles = {"INVOICE",
                                              "invoice-2024.pdf",
                                              "ärger",
                                              "ÄRGER",
                                              "a\u0308rger",
                                              "\u0308",
                                              "maß",
                                              "STRASSE",
                                              "straße 7/",
                                              "//b",
                                              "/",
                                              "ab",
                                              "x",
                                              "",
                                              "beleg_12",
                                              "beleg_599.pdf",
                                              "ordner3/beleg_1",
                                              "/home/anna/ablage",
                                              "anna",
                                              "2019",
                                              "nirgends",
                                              "pdf.",
                                              "übersicht"};
    // Run after each kind of change, since an index that missed an update would differ from the
    // scan. The label and needle in the message show which step failed.
    const auto expectSameAsScan = [&](const char* when) {
        for (const auto& needle : needles)
            EXPECT_EQ(keys(dict.pimItemsWithUrlContaining(needle)), scannedPathMatches(dict, needle))
                << when << ": \"" << needle << "\"";
    };
    expectSameAsScan("after the merge");
    EXPECT_EQ(dict.pimItemsWithUrlContaining("INVOICE").size(), 2u) << "both versions";
    // Matches number 12 itself and 120 to 129, which makes 1 + 10 = 11.
    EXPECT_EQ(dict.pimItemsWithUrlContaining("beleg_12").size(), 11u);

    // A rename: the old path leaves, the new one comes (and a replaced entry
    // under the same path keeps being found once).
    const PimItem renamed = item("/home/anna/Ablage/Reports/Invoice-2024.PDF", 41);
    // Only version 41 leaves; the version merged first, with hash 700, keeps the old path
    // searchable. Hash 41 then comes back under the new path.
    dict.removePimItems(balancerIdForHash(41), {renamed});
    dict.mergePimItems({item("/home/anna/Ablage/Reports/Rechnung-2024.pdf", 41),
                        item("/home/anna/Ablage/ÄRGER.txt", 701, PimItemProcessingStates::complete)});
    expectSameAsScan("after a rename");
    EXPECT_EQ(dict.pimItemsWithUrlContaining("rechnung-2024").size(), 1u);
    // The item with hash 701 was replaced under its own path. A leftover index entry for the old
    // one would make this 2.
    EXPECT_EQ(dict.pimItemsWithUrlContaining("ärger.txt").size(), 1u);

    // Removing most paths rebuilds the index; slots are reused afterwards.
    std::map<std::uint32_t, std::vector<PimItem>> removed;
    // Keeps the items whose hash is divisible by 5. Of the 600 hashes from 100 to 699 those are
    // 100, 105 and so on up to 695, 120 in all, and the other 480 go. They are grouped by shard
    // because removePimItems takes one shard per call.
    for (const auto& stored : items)
        if (stored.urlString().find("/Beleg_") != std::string::npos && stored.combinedHash() % 5 != 0)
            removed[balancerIdForHash(stored.combinedHash())].push_back(stored);
    for (const auto& [shard, shardItems] : removed) dict.removePimItems(shard, shardItems);
    expectSameAsScan("after removals");
    EXPECT_EQ(dict.pimItemsWithUrlContaining("beleg_").size(), 120u);
    // One file name was used before and the other is new, both in a new folder, so entries left
    // from the removed paths would show up as wrong matches.
    dict.mergePimItems({item("/home/anna/Neu/Beleg_12.pdf", 5000), item("/home/anna/Neu/Zettel.txt", 5001)});
    expectSameAsScan("after adding again");
    EXPECT_EQ(dict.pimItemsWithUrlContaining("neu/").size(), 2u);
}

TEST_F(PimItemsUrlDictAsyncTest, FolderEntriesAndHashesAreFoundInOnePass) {
    dict.mergePimItems({item("/docs/a.pdf", 3), item("/docs/sub/b.pdf", 4), item("/docsx/c.pdf", 5)});
    dict.addPimItem(item("/docs/a.pdf", 23)); // newer version, still buffered
    dict.addPimItem(item("/docs/d.pdf", 8));
    // Only direct entries count: neither the file in "sub" nor the one in "/docsx" belongs to
    // "/docs". For a.pdf the buffered version 23 hides version 3 from the shard map.
    EXPECT_EQ(keys(dict.pimItemsInFolder("/docs")), (std::vector<std::string>{"/docs/a.pdf#23", "/docs/d.pdf#8"}));
    EXPECT_EQ(keys(dict.pimItemsInFolder("/docs/sub/")), (std::vector<std::string>{"/docs/sub/b.pdf#4"}));

    // Hash 3 is still found, because version 23 replaces it only at the flush; 8 is buffered and
    // 99 unknown, which leaves 3 and 4.
    const auto byHash = dict.pimItems({3, 4, 8, 99});
    EXPECT_EQ(byHash.size(), 2u) << "like pimItem(hash): the shard maps only, the buffer not yet";
    EXPECT_EQ(byHash.at(4).urlString(), "/docs/sub/b.pdf");
    flush();
    EXPECT_EQ(dict.pimItems({8}).at(8).urlString(), "/docs/d.pdf");
}

TEST_F(PimItemsUrlDictAsyncTest, CombinedHashesAreRebuiltAfterChanges) {
    dict.addPimItem(item("/docs/a.pdf", 41));
    // Reading the hashes between the two adds matters: a set built here and not renewed would miss
    // hash 7 below.
    EXPECT_EQ(dict.allCombinedHashes(), (std::unordered_set<std::uint32_t>{41}));
    dict.addPimItem(item("/docs/b.pdf", 7));
    EXPECT_EQ(dict.allCombinedHashes(), (std::unordered_set<std::uint32_t>{41, 7}));

    // The held test over many hashes (neighbouring slots taken, hash 0) gives
    // what the set of all hashes gives, also after a change.
    for (std::uint32_t i = 0; i < 3000; ++i)
        dict.addPimItem(item("/docs/many/" + std::to_string(i) + ".pdf", i * 2654435761u));
    flush();
    const auto expectHeldAsTheSet = [&] {
        const auto all = dict.allCombinedHashes();
        std::vector<std::uint32_t> asked;
        // The first 3000 values were added above, the rest ask for further hashes. The product
        // wraps at 32 bits, so i = 2 gives 1013904226, and because the factor is odd, different i
        // give different hashes.
        for (std::uint32_t i = 0; i < 6000; ++i) asked.push_back(i * 2654435761u);
        asked.insert(asked.end(), {41, 7, 8, 0xFFFFFFFFu});
        const auto held = dict.heldHashes()->containsEach(asked);
        // The answers come back by position, so a length mismatch has to stop the check before the
        // loop indexes them.
        ASSERT_EQ(held.size(), asked.size());
        for (std::size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(held[i], all.contains(asked[i])) << asked[i];
    };
    expectHeldAsTheSet();
    // Zero is an ordinary hash here. A table that marked free slots with zero and did not treat it
    // separately would get this or the check after the removal wrong.
    EXPECT_TRUE(dict.heldHashes()->contains(0)); // the first item's hash
    dict.removePimItems(balancerIdForHash(0), {item("/docs/many/0.pdf", 0)});
    EXPECT_FALSE(dict.heldHashes()->contains(0));
    // Repeats the whole comparison, as taking one hash out must not hide others that share its
    // neighbourhood in the table.
    expectHeldAsTheSet();
}

} // namespace
} // namespace trovix::storage
