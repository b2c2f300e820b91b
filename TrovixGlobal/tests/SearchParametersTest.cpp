#include "TrovixGlobal/SearchParameters.hpp"

#include <gtest/gtest.h>

using namespace trovix;

TEST(SearchParameters, FreshValueHasTheDefaults) {
    SearchParameters p({"/a"}, SortOrders::new2Old);
    EXPECT_EQ(p.searchText, "");
    EXPECT_FALSE(p.searchInsideUrl);
    EXPECT_FALSE(p.startDate);
    EXPECT_FALSE(p.endDate);
    EXPECT_EQ(p.dateSearchParameter.rawValue(), 7);
    EXPECT_FALSE(p.searchWithQuotes);
    EXPECT_EQ(p.minSearchCharCount, 3);
    EXPECT_TRUE(p.fuzzySearch);
    EXPECT_FALSE(p.legacyFolding);
    EXPECT_FALSE(p.refoldPending);

    SearchParameters full({"/a"}, std::nullopt, "", SortOrders::new2Old, std::nullopt, std::nullopt,
                          DateSearchParameters(7), false, true);
    EXPECT_EQ(full, p);
}

TEST(SearchParameters, EveryFieldCountsAsAChange) {
    const SearchParameters base({"/a", "/b"}, SortOrders::relevance);
    EXPECT_EQ(base, SearchParameters({"/b", "/a"}, SortOrders::relevance));

    std::vector<std::function<void(SearchParameters&)>> changes{
        [](auto& p) { p.rootFolderUrlStrings.insert("/c"); },
        [](auto& p) { p.searchInsideUrl = "/a/sub"; },
        [](auto& p) { p.searchText = "x"; },
        [](auto& p) { p.sortOrder = SortOrders::a2z; },
        [](auto& p) { p.startDate = platform::WallTime{}; },
        [](auto& p) { p.endDate = platform::WallTime{}; },
        [](auto& p) { p.dateSearchParameter = DateSearchParameters::creationDate; },
        [](auto& p) { p.searchWithQuotes = true; },
        [](auto& p) { p.minSearchCharCount = 2; },
        [](auto& p) { p.fuzzySearch = false; },
        [](auto& p) { p.legacyFolding = true; },
        [](auto& p) { p.refoldPending = true; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SearchParameters changed = base;
        changes[i](changed);
        EXPECT_FALSE(changed == base) << "change " << i;
    }
}

TEST(SearchParameters, TextsCompareByCanonicalEquivalence) {
    SearchParameters composed({"/home/Caf\u00e9"}, SortOrders::new2Old);
    composed.searchText = "r\u00e9sum\u00e9";
    SearchParameters decomposed({"/home/Cafe\u0301"}, SortOrders::new2Old);
    decomposed.searchText = "re\u0301sume\u0301";
    EXPECT_EQ(composed, decomposed);
    decomposed.searchText = "resume";
    EXPECT_FALSE(composed == decomposed);
}

TEST(SortOrders, RawTextsRoundTripExactly) {
    for (auto order : {SortOrders::a2z, SortOrders::z2a, SortOrders::new2Old, SortOrders::old2New,
                       SortOrders::relevance, SortOrders::recentlyAdded})
        EXPECT_EQ(sortOrdersFromRawValue(rawValue(order)), order);
    EXPECT_EQ(sortOrdersFromRawValue("recentlyAdded"), SortOrders::recentlyAdded);
    EXPECT_EQ(rawValue(SortOrders::new2Old), "new2Old");
    EXPECT_FALSE(sortOrdersFromRawValue("New2Old"));
    EXPECT_FALSE(sortOrdersFromRawValue(""));
    EXPECT_EQ(std::hash<SortOrders>{}(SortOrders::a2z), std::hash<std::string_view>{}("a2z"));
}

TEST(DateSearchParameters, SetOperations) {
    using D = DateSearchParameters;
    const D five(5);
    EXPECT_TRUE(five.contains(D::creationDate));
    EXPECT_TRUE(five.contains(D::contentCreated));
    EXPECT_FALSE(five.contains(D::modificationDate));
    EXPECT_EQ(five, (D{D::creationDate, D::contentCreated}));
    EXPECT_EQ((five | D::modificationDate).rawValue(), 7);
    EXPECT_EQ((five & D(6)).rawValue(), 4);
    EXPECT_TRUE(D::creationDate.isSubset(five));
    EXPECT_TRUE(five.isSuperset(D::contentCreated));
    EXPECT_FALSE(five.isSubset(D::creationDate));
    D d = five;
    d.remove(D::creationDate);
    EXPECT_EQ(d, D::contentCreated);
    d.insert(D::modificationDate);
    EXPECT_EQ(d.rawValue(), 6);
    EXPECT_TRUE(D().isEmpty());
}
