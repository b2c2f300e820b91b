// The compact hit list of a search and the set of combined hashes it is
// checked against.

#include "Trovix/storage/CombinedHashSet.hpp"
#include "Trovix/storage/FtsSearchResult.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using namespace trovix::storage;

FtsHitList listOf(std::uint32_t first, int count) {
    FtsHitList list;
    for (int i = 0; i < count; ++i) {
        FtsHitList::Hit hit;
        hit.combinedHash = first + static_cast<std::uint32_t>(i);
        hit.rowid = i;
        const std::string name = i % 2 ? "größe " + std::to_string(i) + ".txt" : "note " + std::to_string(i) + ".txt";
        list.add(hit, "/docs/" + std::to_string(first) + "/" + name, name);
    }
    return list;
}

TEST(FtsHitListTest, JoinedListsKeepEveryHitsPathNameAndMarks) {
    // Lists are joined one by one (the first one into an empty list) or
    // many at once after a list's own hits; the texts move along, so every
    // hit still reads its own. The lists hold several texts each (a shared
    // text between texts of their own), and one holds texts but no hits, as
    // a shard's list whose hits were all dropped does.
    const auto shared = std::make_shared<const std::string>("/shared/a.txta.txt");
    FtsHitList::Hit sharedHit;
    sharedHit.combinedHash = 7;
    sharedHit.pathSize = 13;
    sharedHit.nameSize = 5;
    const auto withShared = [&](std::uint32_t first) {
        FtsHitList list = listOf(first, 20);
        list.addShared(sharedHit, shared);
        list.append(listOf(first + 20, 20));
        return list;
    };
    FtsHitList emptied = listOf(900, 3);
    emptied.hits.clear();
    const std::vector<FtsHitList> lists = {withShared(100), withShared(200), emptied, withShared(300)};

    struct Seen {
        std::uint32_t hash;
        std::string path;
        std::string name;
        std::size_t pathHash;
        bool asciiName;
        bool operator==(const Seen&) const = default;
    };
    const auto seen = [](const FtsHitList& list) {
        std::vector<Seen> all;
        for (const auto& hit : list.hits) {
            all.push_back({hit.combinedHash, std::string(list.path(hit)), std::string(list.name(hit)), hit.pathHash,
                           hit.asciiName});
            const auto result = list.result(hit);
            EXPECT_EQ(result.urlPath, all.back().path);
            EXPECT_EQ(result.fileName, all.back().name);
        }
        return all;
    };
    std::vector<Seen> expected;
    for (const auto& list : lists) {
        const auto own = seen(list);
        expected.insert(expected.end(), own.begin(), own.end());
    }
    ASSERT_EQ(expected.size(), 123u);
    EXPECT_EQ(expected[20].path, "/shared/a.txt");
    EXPECT_EQ(expected[21].path, "/docs/120/note 0.txt");
    EXPECT_EQ(expected[22].name, "größe 1.txt");
    EXPECT_FALSE(expected[22].asciiName);
    EXPECT_EQ(expected[22].pathHash, std::hash<std::string_view>{}("/docs/120/größe 1.txt"));

    FtsHitList oneByOne;
    for (auto list : lists) oneByOne.append(std::move(list));
    oneByOne.append(FtsHitList{});
    EXPECT_EQ(seen(oneByOne), expected);

    FtsHitList atOnce = lists.front();
    std::vector<FtsHitList> rest(lists.begin() + 1, lists.end());
    rest.insert(rest.begin() + 1, FtsHitList{});
    atOnce.append(std::move(rest));
    EXPECT_EQ(seen(atOnce), expected);
}

TEST(FtsHitListTest, SharedTextsAreReadInPlaceAndCopiesDoNotGrowThem) {
    // A store's text of paths and names, shared by two hits and a copy of
    // the list; hits added afterwards go to texts of their own.
    const auto held = std::make_shared<const std::string>("/a/one.txtone.txt/b/zwei.txtzwei.txt");
    FtsHitList list;
    FtsHitList::Hit first;
    first.combinedHash = 1;
    first.pathSize = 10;
    first.nameSize = 7;
    FtsHitList::Hit second = first;
    second.combinedHash = 2;
    second.pathStart = 17;
    second.pathSize = 11;
    second.nameSize = 8;
    list.add(first, "/own/x.txt", "x.txt");
    list.addShared(first, held);
    list.addShared(second, held);
    const FtsHitList copy = list;
    list.add(first, "/own/y.txt", "y.txt");
    FtsHitList other = copy;
    other.add(first, "/own/z.txt", "z.txt");
    ASSERT_EQ(list.hits.size(), 4u);
    EXPECT_EQ(list.path(list.hits[0]), "/own/x.txt");
    EXPECT_EQ(list.path(list.hits[1]), "/a/one.txt");
    EXPECT_EQ(list.name(list.hits[1]), "one.txt");
    EXPECT_EQ(list.path(list.hits[2]), "/b/zwei.txt");
    EXPECT_EQ(list.name(list.hits[2]), "zwei.txt");
    EXPECT_EQ(list.name(list.hits[3]), "y.txt");
    EXPECT_EQ(other.name(other.hits[3]), "z.txt");
    ASSERT_EQ(copy.hits.size(), 3u);
    EXPECT_EQ(copy.name(copy.hits[0]), "x.txt");
    EXPECT_EQ(*held, "/a/one.txtone.txt/b/zwei.txtzwei.txt") << "a shared text never changes";

    // A list that built its own text and was copied leaves the copy's alone.
    FtsHitList built;
    built.add(first, "/own/p.txt", "p.txt");
    const FtsHitList before = built;
    built.add(first, "/own/q.txt", "q.txt");
    EXPECT_EQ(before.path(before.hits[0]), "/own/p.txt");
    EXPECT_EQ(built.name(built.hits[1]), "q.txt");
}

TEST(FtsHitListTest, HashSetGrowsPastItsExpectedSizeAndHoldsZero) {
    // Sized for two, given 5,000 (hash 0 among them, and one twice), asked
    // about those and as many others; a standard set is the reference.
    CombinedHashSet set(2);
    std::unordered_set<std::uint32_t> reference;
    std::vector<std::uint32_t> asked;
    for (std::uint32_t i = 0; i < 5000; ++i) {
        const std::uint32_t hash = i * 2654435761u;
        set.insert(hash);
        reference.insert(hash);
        asked.push_back(hash);
        asked.push_back(hash + 1);
    }
    set.insert(7);
    set.insert(7);
    reference.insert(7);
    const auto found = set.containsEach(asked);
    for (std::size_t i = 0; i < asked.size(); ++i) {
        EXPECT_EQ(found[i], reference.contains(asked[i])) << asked[i];
        EXPECT_EQ(set.contains(asked[i]), reference.contains(asked[i])) << asked[i];
    }
    EXPECT_TRUE(set.contains(0));
    EXPECT_TRUE(set.contains(7));
    EXPECT_FALSE(CombinedHashSet().contains(0));
    EXPECT_FALSE(CombinedHashSet().contains(12345));
}

} // namespace
