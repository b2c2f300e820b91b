/*
 * Tests how hits from folders and mails become one result list: the limit a setting stands for,
 * the merge with its cut and reported total, the dropping of repeated paths, and the sort orders.
 * Items are built in memory from a path and dates and run through tables of expected results,
 * where a list is checked by its size or reduced to file names in order. The setting test also
 * reads the standard settings store, so it sets up a temporary home before asking for it.
 */
#include "Trovix/search/HitMerge.hpp"

#include "Platform/SettingsStore.hpp"
#include "TestSupport/TempHome.hpp"
#include "TestSupport/WallTimes.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string_view>

using namespace trovix;
using namespace trovix::search;

namespace trovix::search {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of ResultTotal. Without it a failed comparison would not show kind and count in this short form.
void PrintTo(const ResultTotal& total, std::ostream* os) {
    *os << static_cast<int>(total.kind()) << ":" << total.count();
}
} // namespace trovix::search

namespace {

using testsupport::day;

// Builds a complete file item from the few values the tests vary. When no creation date is given
// it is the clock's epoch, so a test about creation dates has to pass one.
PimItem item(std::string path, WallTime modified, std::optional<WallTime> indexed = std::nullopt,
             WallTime created = WallTime{}) {
    // A path without a slash is its own name: rfind gives npos, and adding 1 wraps to 0, so substr
    // takes the whole text.
    const std::string name = path.substr(path.rfind('/') + 1);
    return PimItem(stableUuid(path), path, name, combinedHashOfUrlText(path, modified), 0, 1, modified, created,
                   modified, PimItemTypes::file, SearchResultTypes::normal, PimItemProcessingStates::complete, "/r",
                   std::nullopt, indexed);
}

// Dates rise with the index, so the list starts with its oldest item and new2Old has to turn it
// round. The folder is part of every path: "/a/0.pdf" and "mail:/0.pdf" share a name but are
// different hits.
std::vector<PimItem> numbered(const std::string& folder, int count) {
    std::vector<PimItem> items;
    for (int i = 0; i < count; ++i) items.push_back(item(folder + "/" + std::to_string(i) + ".pdf", day(i)));
    return items;
}

std::vector<std::string> names(const std::vector<PimItem>& items) {
    std::vector<std::string> result;
    for (const auto& i : items) result.push_back(i.fileName());
    return result;
}

TEST(HitMergeTest, ResultLimitOfTheSetting) {
    // The settings 0 to 4 select a number and 5 means no limit. Values outside that range, such as
    // 7 and -1, also give no limit rather than an error or the smallest list.
    const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 25},
                                                           {1, 100},
                                                           {2, 250},
                                                           {3, 500},
                                                           {4, 1000},
                                                           {5, unlimitedResults},
                                                           {7, unlimitedResults},
                                                           {-1, unlimitedResults}};
    for (const auto& [setting, limit] : cases) EXPECT_EQ(resultLimit(setting), limit) << setting;

    testsupport::TempHome home;
    auto& settings = platform::SettingsStore::standard();
    // The new home holds no value yet. That yields 250, the limit of setting 2, whereas a stored 0
    // yields 25, so an absent value must not be read as zero.
    EXPECT_EQ(resultLimit(settings), 250);
    settings.set(SettingsKeys::limitSearchResultsTypeKey, 0);
    EXPECT_EQ(resultLimit(settings), 25);
}

TEST(HitMergeTest, MergeCutAndTotal) {
    auto twoFolders = numbered("/a", 65);
    const auto b = numbered("/b", 65);
    twoFolders.insert(twoFolders.end(), b.begin(), b.end());
    const MailSearchResult noMail;
    const MailSearchResult thirtyMails{numbered("mail:", 30), 30, false};
    // One merge: the folder hits and whether their search was cut short, the mail result, the
    // limit, and what has to come out as the list's length and as its total.
    struct Case {
        std::vector<PimItem> folders;
        bool cutShort;
        MailSearchResult mail;
        std::int64_t limit;
        std::size_t listed;
        ResultTotal total;
    };
    // A total is complete when the whole list fits and exact when the cut leaves a known number
    // out: 80 folder hits and 30 mails under a limit of 100 list 100 and report 110. It turns into
    // a lower bound once either source says it stopped early: 10 folder hits and at least 25 mails
    // give at least 35.
    const Case cases[] = {
        {twoFolders, false, noMail, 100, 100, ResultTotal::exact(130)},
        {numbered("/a", 80), false, thirtyMails, 100, 100, ResultTotal::exact(110)},
        {numbered("/a", 40), false, noMail, 250, 40, ResultTotal::complete()},
        {numbered("/a", 250), true, noMail, 250, 250, ResultTotal::atLeast(250)},
        {numbered("/a", 10), false, MailSearchResult{numbered("mail:", 25), 25, true}, 25, 25,
         ResultTotal::atLeast(35)},
        {numbered("/a", 10), false, MailSearchResult{numbered("mail:", 25), 400, false}, 25, 25,
         ResultTotal::exact(410)}, // the mail total may exceed its items
        {twoFolders, false, noMail, unlimitedResults, 130, ResultTotal::complete()},
        {{}, false, noMail, 25, 0, ResultTotal::complete()},
        // the same path twice (two folders, or a decomposed spelling) is one hit
        {{item("/a/Caf\u00e9.pdf", day(1)), item("/a/Cafe\u0301.pdf", day(2)), item("/a/Caf\u00e9.pdf", day(3))},
         false,
         noMail,
         25,
         1,
         ResultTotal::complete()},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto merged = mergeAndLimit(c.folders, c.cutShort, c.mail, SortOrders::new2Old, c.limit);
        EXPECT_EQ(merged.items.size(), c.listed) << "case " << i;
        EXPECT_EQ(merged.total, c.total) << "case " << i;
    }
    // A mail hit never displaces a folder hit with the same urlString.
    const auto document = item("/a/x.pdf", day(1));
    // The mail is newer than the document, so under new2Old with a limit of 1 it would take the
    // only place if the repeated path were not dropped before the cut.
    MailSearchResult sameId{{item("/a/x.pdf", day(9))}, 1, false};
    const auto merged = mergeAndLimit({document}, false, sameId, SortOrders::new2Old, 1);
    ASSERT_EQ(merged.items.size(), 1u);
    EXPECT_EQ(merged.items[0].fileModifiedDate(), day(1));
    EXPECT_EQ(merged.total, ResultTotal::exact(2)); // the mail total is taken as reported
}

TEST(HitMergeTest, OnlyTheFirstOfEqualPathsIsKept) {
    // Paths that share long prefixes, repeat in every order and differ only
    // in their last byte, against the plain quadratic answer.
    std::mt19937 random(7);
    std::vector<std::string> texts;
    // There are 900 numbers with two endings, so at most 1800 different texts for 3000 draws, and
    // at least 1200 entries must be repeats. The generator's fixed seed makes every run draw the
    // same ones.
    for (int i = 0; i < 3000; ++i)
        texts.push_back("/home/user/Documents/archive/" + std::to_string(random() % 900) +
                        (random() % 2 ? "a" : "b"));
    // An empty path is treated like any other: the first of the two is kept and the second is a
    // repeat.
    texts.push_back("");
    texts.push_back("");
    // The views point into the strings of texts, so they are taken after the last push_back;
    // growing the vector later could leave them dangling.
    const std::vector<std::string_view> paths(texts.begin(), texts.end());
    const auto first = firstOfEachPath(paths);
    ASSERT_EQ(first.size(), paths.size());
    // The search covers just the entries before i. If it ends at i, no earlier path is equal, and
    // i must be marked as the first of its text.
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(first[i], std::find(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(i), paths[i]) ==
                                paths.begin() + static_cast<std::ptrdiff_t>(i))
            << i;
    EXPECT_TRUE(firstOfEachPath({}).empty());
    // With the hashes worked out by the caller (as the full-text hits carry
    // them) the answer is the same.
    std::vector<std::size_t> hashes;
    // One hash for each path, in the order of the paths, since the two lists are matched by
    // position.
    for (const auto path : paths) hashes.push_back(std::hash<std::string_view>{}(path));
    EXPECT_EQ(firstOfEachPath(paths, hashes), first);
}

TEST(HitMergeTest, SortOrders) {
    const std::vector<PimItem> items = {
        item("/r/Zebra.pdf", day(3)),
        item("/r/\u00e4hnlich.pdf", day(1)),
        item("/r/apple.pdf", day(4)),
        item("/r/Cherry.pdf", day(2)),
        // indexed yesterday, modified a year ago: recently added first
        item("/r/indexed.pdf", day(-365), day(10)),
        // never marked indexed: its later creation date counts
        item("/r/created.pdf", day(0), std::nullopt, day(9)),
    };
    struct Case {
        SortOrders order;
        std::vector<std::string> names;
    };
    // Names sort without regard to ASCII case, so apple comes before Cherry, but the umlaut comes
    // after Z. Relevance gives the same order as new2Old here. Under recentlyAdded, indexed.pdf
    // counts as day 10 and created.pdf as day 9, ahead of the modification dates 4, 3, 2 and 1.
    const Case cases[] = {
        {SortOrders::a2z, {"apple.pdf", "Cherry.pdf", "created.pdf", "indexed.pdf", "Zebra.pdf", "\u00e4hnlich.pdf"}},
        {SortOrders::z2a, {"\u00e4hnlich.pdf", "Zebra.pdf", "indexed.pdf", "created.pdf", "Cherry.pdf", "apple.pdf"}},
        {SortOrders::new2Old,
         {"apple.pdf", "Zebra.pdf", "Cherry.pdf", "\u00e4hnlich.pdf", "created.pdf", "indexed.pdf"}},
        {SortOrders::relevance,
         {"apple.pdf", "Zebra.pdf", "Cherry.pdf", "\u00e4hnlich.pdf", "created.pdf", "indexed.pdf"}},
        {SortOrders::old2New,
         {"indexed.pdf", "created.pdf", "\u00e4hnlich.pdf", "Cherry.pdf", "Zebra.pdf", "apple.pdf"}},
        {SortOrders::recentlyAdded,
         {"indexed.pdf", "created.pdf", "apple.pdf", "Zebra.pdf", "Cherry.pdf", "\u00e4hnlich.pdf"}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(sortedItems(items, c.order)), c.names) << rawValue(c.order);

    // Equal keys keep their input order: under the date orders the list
    // breaks no tie by name.
    const std::vector<PimItem> sameDay = {item("/r/b.pdf", day(1)), item("/r/a.pdf", day(1)), item("/r/c.pdf", day(1))};
    // Opposite orders must each be sorted on their own: turning round a finished new2Old list
    // would give c, a, b for old2New instead of the input order b, a, c.
    for (const auto order : {SortOrders::new2Old, SortOrders::old2New, SortOrders::relevance, SortOrders::recentlyAdded})
        EXPECT_EQ(names(sortedItems(sameDay, order)), (std::vector<std::string>{"b.pdf", "a.pdf", "c.pdf"}))
            << rawValue(order);
    // The rule for ties holds for names too. Reversing an ascending list would put the item from
    // /r/y first.
    const std::vector<PimItem> sameName = {item("/r/x/a.pdf", day(1)), item("/r/y/a.pdf", day(2))};
    EXPECT_EQ(sortedItems(sameName, SortOrders::z2a)[0].urlString(), "/r/x/a.pdf");
    EXPECT_TRUE(addedLater(items[4], items[2]));
    // The comparison is strict, as a standard sort requires: no item is added later than itself.
    EXPECT_FALSE(addedLater(items[2], items[2]));
}

} // namespace
