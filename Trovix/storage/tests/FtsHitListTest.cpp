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
    // Shards' lists are joined in the order they finish, the first one into
    // an empty list; the texts move along, so every hit still reads its own.
    FtsHitList joined;
    for (const std::uint32_t first : {100u, 200u, 300u}) joined.append(listOf(first, 40));
    joined.append(FtsHitList{});
    ASSERT_EQ(joined.hits.size(), 120u);
    for (std::size_t i = 0; i < joined.hits.size(); ++i) {
        const auto& hit = joined.hits[i];
        const int n = static_cast<int>(i % 40);
        const std::string name = n % 2 ? "größe " + std::to_string(n) + ".txt" : "note " + std::to_string(n) + ".txt";
        const std::string path = "/docs/" + std::to_string(100 * (i / 40 + 1)) + "/" + name;
        EXPECT_EQ(hit.combinedHash, 100 * (i / 40 + 1) + n);
        EXPECT_EQ(joined.path(hit), path);
        EXPECT_EQ(joined.name(hit), name);
        EXPECT_EQ(hit.pathHash, std::hash<std::string_view>{}(path));
        EXPECT_EQ(hit.asciiName, n % 2 == 0) << name;
        const auto result = joined.result(hit);
        EXPECT_EQ(result.urlPath, path);
        EXPECT_EQ(result.fileName, name);
    }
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
