// The result list's search against the plain computation it replaces, over
// real indexed folders: the folders' hits de-duplicated by a set of path
// copies, the whole list sorted by a stable sort on full name keys, then cut.
// The faster merge (shared path de-duplication, keys computed once, only the
// kept hits put in order) must give the same list and total for every order,
// limit and kind of query: words, numbers, phrases, exclusions, matches in
// the path alone, nested folders, ties and files deleted since indexing.
#include "Trovix/search/SearchRun.hpp"

#include "IndexedFolders.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/indexing/FolderSearch.hpp"
#include "UlaTools/Utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>

using namespace trovix;
using namespace trovix::search;
using namespace searchtest;

namespace {

/// The plain merge: every hit copied, de-duplicated by a set of composed
/// paths, all sorted by a stable sort on their keys, then cut.
MergedHits plainMergeAndLimit(const std::vector<PimItem>& folderHits, bool folderCutShort, SortOrders order,
                              std::int64_t limit) {
    std::unordered_set<std::string> seen;
    std::vector<PimItem> merged;
    for (const auto& hit : folderHits)
        if (seen.insert(ula::composedIfUtf8(hit.urlString())).second) merged.push_back(hit);
    const auto total = static_cast<std::int64_t>(merged.size());
    const auto byName = [](const PimItem& a, const PimItem& b) {
        return sortNameKey(a.fileName()) < sortNameKey(b.fileName());
    };
    switch (order) {
    case SortOrders::a2z:
        std::stable_sort(merged.begin(), merged.end(), byName);
        break;
    case SortOrders::z2a:
        std::stable_sort(merged.begin(), merged.end(), [&](const PimItem& a, const PimItem& b) { return byName(b, a); });
        break;
    case SortOrders::new2Old:
    case SortOrders::relevance:
        std::stable_sort(merged.begin(), merged.end(), [](const PimItem& a, const PimItem& b) {
            return a.fileModifiedDate() > b.fileModifiedDate();
        });
        break;
    case SortOrders::old2New:
        std::stable_sort(merged.begin(), merged.end(), [](const PimItem& a, const PimItem& b) {
            return a.fileModifiedDate() < b.fileModifiedDate();
        });
        break;
    case SortOrders::recentlyAdded:
        std::stable_sort(merged.begin(), merged.end(), addedLater);
        break;
    }
    if (static_cast<std::int64_t>(merged.size()) > limit) merged.erase(merged.begin() + limit, merged.end());
    MergedHits result{std::move(merged), ResultTotal::complete()};
    if (folderCutShort)
        result.total = ResultTotal::atLeast(total);
    else if (total > limit)
        result.total = ResultTotal::exact(total);
    return result;
}

/// The hits' identities as the list shows them, in order.
std::vector<std::string> shown(const std::vector<PimItem>& hits) {
    std::vector<std::string> result;
    for (const auto& hit : hits)
        result.push_back(hit.urlString() + " #" + std::to_string(hit.combinedHash()) + " " + hit.fileName());
    return result;
}

/// The hits' sort keys in order (the match count under relevance).
std::vector<std::string> keys(const std::vector<PimItem>& hits, SortOrders order,
                              const std::optional<MatchCounts>& counts) {
    std::vector<std::string> result;
    for (const auto& hit : hits) {
        switch (order) {
        case SortOrders::a2z:
        case SortOrders::z2a:
            result.push_back(sortNameKey(hit.fileName()));
            break;
        case SortOrders::relevance:
            if (const auto found = counts ? counts->find(hit.combinedHash()) : MatchCounts::const_iterator{};
                counts && found != counts->end())
                result.push_back(std::to_string(found->second));
            else
                result.push_back("no count");
            break;
        case SortOrders::new2Old:
        case SortOrders::old2New:
            result.push_back(std::to_string(hit.fileModifiedDate().time_since_epoch().count()));
            break;
        case SortOrders::recentlyAdded:
            result.push_back(std::to_string(hit.addedDate().time_since_epoch().count()));
            break;
        }
    }
    return result;
}

class SearchRunEquivalenceTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    testsupport::ManualTime time;
    IndexedFolders folders;
};

TEST_F(SearchRunEquivalenceTest, TheMergedListEqualsAFullSortOfAllHits) {
    const fs::path archive = home.scratch() / "Archiv";
    const fs::path nested = archive / "2024";
    const fs::path receipts = home.scratch() / "Belege";
    for (const auto& root : {archive, nested, receipts}) folders.add(root);

    // Names in mixed case, with umlauts (composed and decomposed) and twice
    // the same name in two sub-folders; dates with ties; texts with words,
    // numbers and words that exclude; some documents match by path alone.
    const std::vector<std::string> stems = {"Angebot", "angebot", "\u00c4pfel", "zebra", "\u00d6lrechnung",
                                            "Ko\u0308ln", "bericht", "Z\u00fcrich", "apfel", "Mahnwesen"};
    const std::vector<std::string> texts = {"Rechnung 2023 Angebot", "Rechnung Mahnung", "Angebot 2023-0042",
                                            "Vertrag Kunde", "Rechnung Kunde 2023", "Mahnung 4711"};
    int document = 0;
    const auto add = [&](const fs::path& folder, int count, int firstDay, int daysApart) {
        for (int i = 0; i < count; ++i, ++document) {
            const std::string name = stems[static_cast<std::size_t>(document) % stems.size()] + "_" +
                                     std::to_string(document) + ".txt";
            const fs::path file = (document % 7 == 0) ? folder / "Angebote" / name : folder / name;
            folders.addDocument(file, {texts[static_cast<std::size_t>(document) % texts.size()]},
                                day(firstDay + i * daysApart / 2));
        }
    };
    add(archive, 24, 0, 1);      // pairs of documents share a day
    add(nested, 10, 40, 2);      // also in the archive's index
    add(receipts, 20, 60, 2);
    for (const auto& folder : {archive, receipts}) // one name in two places of one folder
        for (const char* sub : {"a", "b"})
            folders.addDocument(folder / sub / "bericht.txt", {"Rechnung Bericht"},
                                day(folder == archive ? 90 : 91));
    folders.addDocument(receipts / "Rechnungsordner" / "notiz.txt", {"nichts davon"}, day(95)); // path only
    fs::remove(archive / ("zebra_3.txt"));     // deleted since indexing: no hit, still counted
    fs::remove(receipts / ("bericht_46.txt")); // in the receipts

    const std::vector<std::vector<fs::path>> selections = {{archive, nested, receipts}};
    const std::vector<std::string> queries = {"rechnung",        "angebot",          "rechnung 2023", "rechnung -mahnung",
                                              "\"rechnung kunde\"", "4711", "rechnungsordner", "-mahnung"};
    const SortOrders orders[] = {SortOrders::a2z,     SortOrders::z2a,       SortOrders::new2Old,
                                 SortOrders::old2New, SortOrders::relevance, SortOrders::recentlyAdded};
    const std::int64_t limits[] = {1, 12, unlimitedResults};

    auto& registry = folders.coreManagerData();
    std::size_t compared = 0;
    for (const auto& selection : selections)
        for (const auto& text : queries)
            for (SortOrders order : orders)
                for (std::int64_t limit : limits) {
                    const auto parameters = query(selection, text, order);
                    const std::string label = text + " order " + std::to_string(static_cast<int>(order)) + " limit " +
                                              std::to_string(limit) + " folders " +
                                              std::to_string(selection.size());

                    // One worker answers the folders in their set order, so
                    // both sides see the same answers in the same order.
                    const auto hits = searchFolders(registry, parameters, 1, limit, {});
                    std::vector<PimItem> answered;
                    bool cutShort = false;
                    for (const auto& folder : parameters.rootFolderUrlStrings) {
                        auto found = indexing::FolderSearch(*registry.manager(folder)).search(parameters, limit);
                        if (static_cast<std::int64_t>(found.size()) >= limit) cutShort = true;
                        answered.insert(answered.end(), found.begin(), found.end());
                    }
                    EXPECT_EQ(hits.cutShort, cutShort) << label;
                    const auto expected = plainMergeAndLimit(answered, cutShort, order, limit);
                    const auto merged = mergeAndLimit(hits.items, hits.cutShort, {}, order, limit);
                    EXPECT_EQ(shown(merged.items), shown(expected.items)) << label;
                    EXPECT_EQ(merged.total, expected.total) << label;
                    compared += expected.items.size();

                    // The whole run (four workers: folders answer in any
                    // order, so hits of equal keys from different folders
                    // may change places) shows documents of the same keys;
                    // checked with and without a cut.
                    if (limit == 1) continue;
                    const auto run = runSearch(registry, parameters, limit, {}, {});
                    ASSERT_TRUE(run) << label;
                    EXPECT_EQ(run->total, expected.total) << label;
                    auto expectedShown = existingItems(expected.items);
                    if (order == SortOrders::relevance) {
                        const auto ordered = sortByMatchCount(expectedShown, parameters, registry, {});
                        ASSERT_TRUE(run->relevanceCounts) << label;
                        EXPECT_EQ(*run->relevanceCounts, ordered.counts) << label;
                        expectedShown = ordered.items;
                    }
                    if (order != SortOrders::recentlyAdded) {
                        EXPECT_EQ(keys(run->items, order, run->relevanceCounts),
                                  keys(expectedShown, order, run->relevanceCounts))
                            << label;
                    } else if (limit == unlimitedResults) {
                        // Each folder gives a nested document its own
                        // indexing date: the added date depends on which
                        // folder answered first, the documents do not.
                        auto a = shown(run->items), b = shown(expectedShown);
                        std::sort(a.begin(), a.end());
                        std::sort(b.begin(), b.end());
                        EXPECT_EQ(a, b) << label;
                    }
                }
    EXPECT_GT(compared, 0u); // the queries found documents
}

} // namespace
