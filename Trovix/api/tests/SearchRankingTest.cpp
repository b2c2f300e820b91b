// The search endpoint over a real server on 127.0.0.1 against a plain full
// computation on the same real sharded indexes: every full-text row of every
// chosen folder with its snippet and match count, the documents a folder no
// longer holds dropped, the path matches added, one hit per path, one stable
// sort of everything, and the window cut from it. Names tie in other case
// and other composition, dates and match counts tie, folders nest.
#include "IndexedFoldersServer.hpp"

#include "Trovix/api/documents/SearchRequest.hpp"
#include "Trovix/indexing/FolderSearch.hpp"
#include "Trovix/search/HitMerge.hpp"
#include "UlaTools/FileHelpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace fs = std::filesystem;

namespace trovix::api {
namespace {

using Json = nlohmann::json;

/// One hit of the full computation, with the keys it is ranked by.
struct ReferenceHit {
    storage::FtsSearchResult document;
    std::string nameKey;
    platform::WallTime sortDate;
};

/// The ranking keys of a hit: what a window must hold at each place,
/// whichever of two equal hits it is.
using RankKey = std::tuple<std::string, std::int64_t, std::int64_t>;

class SearchRankingTest : public ::testing::Test {
protected:
    SearchRankingTest() {
        const std::vector<std::string> names{"Brief.txt", "brief.txt", "Akte.txt",   "Ärger.txt",
                                             "ärger.txt", "Zebra.txt", "akte2.txt", "E\xcc\x81" "clair.txt"};
        for (int i = 0; i < 54; ++i) {
            const fs::path folder = i % 3 == 0 ? belege : i % 3 == 1 ? unter : archiv;
            // Some documents hold the word only in their path.
            const bool pathOnly = i % 9 == 4;
            const fs::path file =
                folder / (pathOnly ? "gartenzaun-fotos" : "t") / std::to_string(i) / names[i % names.size()];
            std::string text = "Notiz";
            if (!pathOnly)
                for (int n = 0; n <= i % 3; ++n) text += " Gartenzaun";
            if (i % 11 == 5) text = "Kaffeemaschine"; // no hit at all
            testing::writeText(file, text);
            ula::setFileModificationDate(file, platform::WallTime(std::chrono::seconds(1700000000 + 86400 * (i % 4))));
        }
        for (const auto& folder : {belege, unter, archiv}) engine.index(folder);
        // Two documents the folder no longer holds; their text rows stay.
        const auto manager = engine.registry->managerForKey(belege.string());
        for (const char* gone : {"t/0/Brief.txt", "t/12/ärger.txt"}) {
            const auto item = manager->itemForUrl((belege / gone).string());
            EXPECT_TRUE(item) << gone;
            if (item) manager->pimItemsDict().removePimItems(balancerIdForHash(item->combinedHash()), {*item});
        }
        engine.time.advance(storage::PimItemsUrlDictAsync::flushIntervalSeconds + 0.1);

        api = std::make_unique<testing::IndexedFoldersServer>(engine);
    }

    Json post(const Json& body) {
        const auto response = api->exchange("POST", "/api/v1/search", body.dump());
        EXPECT_EQ(response.status, 200) << response.body;
        return Json::parse(response.body);
    }

    /// Every hit of `body`'s search, fully computed and sorted.
    std::vector<ReferenceHit> reference(const Json& body) {
        const auto request = SearchRequest::decode(body.dump());
        std::set<std::string> folders;
        for (const auto& folder : *request.folders) folders.insert(folder);
        const SortOrders order = searchSortOrder(request.sortOrder);
        const SearchParameters parameters = searchParameters(request, folders, order);
        std::vector<ReferenceHit> hits;
        std::set<std::string> paths;
        const auto add = [&](storage::FtsSearchResult document, std::optional<platform::WallTime> indexed) {
            if (!paths.insert(document.urlPath).second) return;
            ReferenceHit hit{document, search::sortNameKey(document.fileName), document.modificationDate};
            if (order == SortOrders::recentlyAdded)
                hit.sortDate = indexed.value_or(std::max(document.modificationDate, document.creationDate));
            hits.push_back(std::move(hit));
        };
        for (const auto& folder : folders) {
            const auto manager = engine.registry->managerForKey(indexing::CoreManagerData::folderKey(folder));
            const auto held = manager->pimItemsDict().allCombinedHashes();
            std::set<std::uint32_t> found;
            for (auto& row : indexing::FolderSearch(*manager).searchFts(parameters, 250, true, true)) {
                if (!held.contains(row.combinedHash)) continue;
                found.insert(row.combinedHash);
                const auto item = manager->pimItemsDict().pimItem(row.combinedHash);
                add(row, item ? item->indexedDate() : std::nullopt);
            }
            for (const auto& item : manager->pimItemsDict().pimItemsWithUrlContaining(parameters.searchText)) {
                if (found.contains(item.combinedHash())) continue;
                storage::FtsSearchResult document;
                document.combinedHash = item.combinedHash();
                document.urlPath = item.urlString();
                document.fileName = item.fileName();
                document.creationDate = item.fileCreatedDate();
                document.modificationDate = item.fileModifiedDate();
                document.contentCreated = item.fileContentCreatedDate();
                document.indexedDate = item.indexedDate();
                add(document, item.indexedDate());
            }
        }
        const auto key = [&](const ReferenceHit& hit) {
            const bool byName = order == SortOrders::a2z || order == SortOrders::z2a;
            return std::tuple(order == SortOrders::relevance ? -hit.document.matchCount : 0,
                              byName ? 0 : hit.sortDate.time_since_epoch().count() * (order == SortOrders::old2New ? 1 : -1));
        };
        std::stable_sort(hits.begin(), hits.end(), [&](const ReferenceHit& a, const ReferenceHit& b) {
            if (key(a) != key(b)) return key(a) < key(b);
            return order == SortOrders::z2a ? b.nameKey < a.nameKey : a.nameKey < b.nameKey;
        });
        return hits;
    }

    static RankKey rankKey(const ReferenceHit& hit, SortOrders order) {
        const bool byName = order == SortOrders::a2z || order == SortOrders::z2a;
        return {hit.nameKey, byName ? 0 : hit.sortDate.time_since_epoch().count(),
                order == SortOrders::relevance ? hit.document.matchCount : 0};
    }

    testing::IndexedFolders engine;
    std::unique_ptr<testing::IndexedFoldersServer> api;
    fs::path belege = engine.home.home() / "Belege";
    fs::path unter = belege / "Unter";
    fs::path archiv = engine.home.home() / "Archiv";
};

TEST_F(SearchRankingTest, everyWindowOfEveryOrderIsTheSliceOfTheFullComputation) {
    for (const std::string order : {"newest", "oldest", "a2z", "z2a", "relevance", "recently_added"}) {
        // A document under nested folders was added to each at its own time,
        // and the folder that answers first gives its hit: the added order is
        // asked without the nested folder.
        Json folders{belege.string(), archiv.string()};
        if (order != "recently_added") folders.push_back(unter.string());
        Json body{{"query", "gartenzaun"},
                  {"folders", folders},
                  {"sort_order", order},
                  {"source_types", {"filesystem"}},
                  {"include_pages", false}};
        const auto all = reference(body);
        ASSERT_GT(all.size(), 30u) << order;
        std::map<std::string, std::pair<Json, const ReferenceHit*>> byId; // the record of each hit
        for (const auto& hit : all) {
            std::string text;
            appendSearchResultItem(text, hit.document, std::nullopt, std::nullopt);
            auto record = Json::parse(text);
            record.erase("page_count");
            byId[record["id"]] = {record, &hit};
        }
        ASSERT_EQ(byId.size(), all.size()) << order;
        const SortOrders sortOrder = searchSortOrder(order);
        const auto total = static_cast<std::int64_t>(all.size());
        for (const auto& [offset, limit] : std::vector<std::pair<std::int64_t, std::int64_t>>{
                 {0, 500}, {0, 1}, {0, 7}, {5, 9}, {13, 4}, {total - 3, 10}, {total, 5}}) {
            body["offset"] = offset;
            body["limit"] = limit;
            const auto answer = post(body);
            EXPECT_EQ(answer["total_count"], total) << order;
            const auto& results = answer["results"];
            const auto end = static_cast<std::size_t>(std::min(total, offset + limit));
            ASSERT_EQ(results.size(), end - static_cast<std::size_t>(offset)) << order << " " << offset;
            for (std::size_t i = 0; i < results.size(); ++i) {
                auto item = results[i];
                item.erase("page_count");
                const auto found = byId.find(item["id"]);
                ASSERT_NE(found, byId.end()) << order << " " << item.dump();
                EXPECT_EQ(item, found->second.first) << order;
                EXPECT_EQ(rankKey(*found->second.second, sortOrder),
                          rankKey(all[static_cast<std::size_t>(offset) + i], sortOrder))
                    << order << " " << offset << "+" << limit << " at " << i;
            }
        }
    }
}

} // namespace
} // namespace trovix::api
