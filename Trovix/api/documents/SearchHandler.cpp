#include "Trovix/api/documents/SearchHandler.hpp"

#include "Trovix/api/documents/ApiDocumentLookup.hpp"
#include "Trovix/api/documents/DocumentPageTexts.hpp"
#include "Trovix/api/documents/SearchRequest.hpp"
#include "Trovix/api/internal/DocumentPaths.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/FolderSearch.hpp"
#include "Trovix/indexing/SearchHitPages.hpp"
#include "Trovix/processing/PdfTextLayer.hpp"
#include "Trovix/search/FolderFanOut.hpp"
#include "Trovix/search/HitMerge.hpp"
#include "Trovix/search/QueryValidation.hpp"
#include "Trovix/storage/FtsTools.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <tbb/task_group.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <numeric>
#include <unordered_set>

namespace trovix::api {
namespace {

using Json = nlohmann::ordered_json;
using storage::FtsSearchResult;

constexpr std::int64_t perShardLimit = 250;
constexpr std::int64_t mailLimit = 500;
constexpr std::int64_t defaultLimit = 50;
constexpr std::int64_t maxLimit = 500;

/// One hit of a folder: a full-text hit, or a document whose path contains
/// the query text.
struct FolderHit {
    FtsSearchResult document;
    bool fullText = false; ///< it may have a snippet
};

/// One hit in the ranking; its record is made only when it is returned.
struct Ranked {
    std::string nameKey; ///< lower-cased, composed
    platform::WallTime sortDate;
    std::int64_t matchCount = 1;
    std::optional<FtsSearchResult> document; ///< a document hit
    std::optional<ApiMailHit> mail;          ///< else a mail hit
    bool fullText = false;                   ///< a document hit of the full-text search (it may have a snippet)
    std::string folder;                      ///< the folder that contributed a document hit
};

FtsSearchResult pathMatch(const PimItem& item) {
    FtsSearchResult hit;
    hit.combinedHash = item.combinedHash();
    hit.urlPath = item.urlString();
    hit.fileName = item.fileName();
    hit.creationDate = item.fileCreatedDate();
    hit.modificationDate = item.fileModifiedDate();
    hit.contentCreated = item.fileContentCreatedDate();
    hit.indexedDate = item.indexedDate();
    return hit;
}

/// One folder's part: its full-text hits of documents it still holds, then
/// the documents whose path contains the query text. Snippets are asked for
/// later, for the hits returned.
std::vector<FolderHit> searchFolder(indexing::BalancedDataManager& manager, const SearchParameters& parameters,
                                    bool counts, SortOrders order) {
    std::vector<FolderHit> result;
    auto found = indexing::FolderSearch(manager).searchFts(parameters, perShardLimit, false, counts);
    std::vector<std::uint32_t> foundHashes;
    foundHashes.reserve(found.size());
    for (const auto& hit : found) foundHashes.push_back(hit.combinedHash);
    const auto held = manager.pimItemsDict().heldCombinedHashes(foundHashes);
    std::unordered_set<std::uint32_t> kept(found.size());
    result.reserve(found.size());
    for (auto& hit : found) {
        if (!held.contains(hit.combinedHash)) continue; // the folder no longer holds it
        kept.insert(hit.combinedHash);
        result.push_back({std::move(hit), true});
    }
    for (const auto& item : manager.pimItemsDict().pimItemsWithUrlContaining(parameters.searchText))
        if (!kept.contains(item.combinedHash())) result.push_back({pathMatch(item), false});

    if (order == SortOrders::recentlyAdded) {
        for (auto& [hit, fullText] : result) {
            if (hit.indexedDate) continue;
            auto record = manager.pimItemsDict().pimItem(hit.combinedHash);
            if (!record)
                record = manager.databaseBalancer().pimItemsHashesDict().pimItem(
                    hit.combinedHash, balancerIdForHash(hit.combinedHash));
            if (record) hit.indexedDate = record->indexedDate();
        }
    }
    return result;
}

bool rankedBefore(const Ranked& a, const Ranked& b, SortOrders order) {
    switch (order) {
    case SortOrders::a2z: return a.nameKey < b.nameKey;
    case SortOrders::z2a: return b.nameKey < a.nameKey;
    case SortOrders::new2Old:
    case SortOrders::recentlyAdded:
        if (a.sortDate != b.sortDate) return a.sortDate > b.sortDate;
        return a.nameKey < b.nameKey;
    case SortOrders::old2New:
        if (a.sortDate != b.sortDate) return a.sortDate < b.sortDate;
        return a.nameKey < b.nameKey;
    case SortOrders::relevance:
        if (a.matchCount != b.matchCount) return a.matchCount > b.matchCount;
        if (a.sortDate != b.sortDate) return a.sortDate > b.sortDate;
        return a.nameKey < b.nameKey;
    }
    std::abort();
}

/// Page count and hit pages of one returned document.
struct PageInfo {
    std::optional<std::int64_t> pageCount;
    std::optional<std::vector<std::int64_t>> pages;
};

PageInfo pageInfo(indexing::CoreManagerData& registry, const std::string& folder, std::uint32_t hash,
                  const std::string& filePath, const std::string& fileName, bool withPages,
                  const std::vector<indexing::SearchHitPages::Term>& terms) {
    PageInfo info;
    const auto manager = registry.managerForKey(folder);
    if (!manager) return info;
    const auto record = manager->itemForUrl(filePath);
    if (record && record->combinedHash() == hash && record->processingState() == PimItemProcessingStates::complete &&
        record->totalPageCount() > 0)
        info.pageCount = record->totalPageCount();
    if (!withPages) return info;

    // A PDF whose path and name already hold every term is not opened.
    std::optional<std::filesystem::path> pdf;
    if (ula::lowercased(filePath).ends_with(".pdf")) {
        std::string tails;
        for (const auto& form : storage::FtsTools::contentTailForms(filePath, fileName)) {
            if (!tails.empty()) tails += ' ';
            tails += form;
        }
        if (!indexing::SearchHitPages::matches(tails, terms)) pdf = std::filesystem::path(filePath);
    }
    info.pages = indexing::FolderSearch(*manager).hitPages(hash, terms, pdf);
    return info;
}

/// Gives the full-text hits of `window` their snippets and match counts (each
/// when asked for), asking each folder once for its hits, all folders at once.
void addDetails(indexing::CoreManagerData& registry, const SearchParameters& parameters, std::vector<Ranked>& window,
                bool snippets, bool matchCounts) {
    std::map<std::string, std::vector<Ranked*>> byFolder;
    for (auto& entry : window)
        if (entry.fullText) byFolder[entry.folder].push_back(&entry);
    tbb::task_group group;
    for (auto& [folder, entries] : byFolder)
        group.run([&registry, &parameters, &folder, &entries, snippets, matchCounts] {
            const auto manager = registry.managerForKey(folder);
            if (!manager) return;
            std::vector<FtsSearchResult> hits;
            for (const Ranked* entry : entries) hits.push_back(*entry->document);
            auto details = indexing::FolderSearch(*manager).rowDetails(parameters, hits, snippets, matchCounts);
            for (Ranked* entry : entries) {
                const auto found = details.find(entry->document->combinedHash);
                if (found == details.end()) continue;
                if (found->second.snippet) entry->document->snippet = std::move(found->second.snippet);
                if (found->second.matchCount) entry->document->matchCount = *found->second.matchCount;
            }
        });
    group.wait();
}

ApiResponse invalidDocumentId() { return ApiResponse::error(400, "bad_request", "Invalid document ID"); }

} // namespace

ApiResponse SearchHandler::search(const ApiRequest& request) const {
    SearchRequest body;
    try {
        body = SearchRequest::decode(request.body);
    } catch (const std::exception& e) {
        return ApiResponse::invalidBody(e);
    }
    if (auto refusal = queryLengthRefusal(body.query)) return std::move(*refusal);
    if (ula::characterCount(body.query) < 3)
        return ApiResponse::error(400, "bad_request", "Query must be at least 3 characters");
    const auto started = std::chrono::steady_clock::now();

    std::set<std::string> folders;
    if (body.folders && !body.folders->empty()) {
        for (const auto& folder : *body.folders) folders.insert(normalizedPath(folder));
    } else {
        for (auto& path : context.searchFolderPaths()) folders.insert(std::move(path));
    }
    if (folders.empty()) return ApiResponse::error(400, "bad_request", "No search folders available");

    const SortOrders order = searchSortOrder(body.sortOrder);
    const SearchParameters parameters = searchParameters(body, folders, order);

    const auto sources = body.sourceTypes.value_or(std::vector<std::string>{"filesystem", "apple_mail"});
    const bool wantsFiles = std::find(sources.begin(), sources.end(), "filesystem") != sources.end();
    const bool wantsMail = std::find(sources.begin(), sources.end(), "apple_mail") != sources.end();

    std::optional<std::string> hint;
    if (wantsFiles) {
        if (auto validation = search::validationMessage(parameters)) {
            if (validation->rejectsQuery) return ApiResponse::error(400, "bad_request", validation->message);
            hint = validation->message;
        }
    }
    if (body.limit.value_or(0) < 0 || body.offset.value_or(0) < 0)
        return ApiResponse::error(400, "bad_request", "`limit` and `offset` must not be negative");
    const std::int64_t limit = std::min(body.limit.value_or(defaultLimit), maxLimit);
    const std::int64_t offset = body.offset.value_or(0);
    const bool withSnippets = body.includeSnippets.value_or(true);
    // The ranking needs the match counts of every hit only under the relevance
    // order; otherwise only the returned hits get theirs.
    const bool rankByCounts = order == SortOrders::relevance;
    const bool windowCounts = body.includeMatchCount.value_or(true) && !rankByCounts;
    const bool withPages = body.includePages.value_or(true);

    // Every chosen folder at once; a document under two nested folders is
    // one hit, from the folder that answered first.
    auto& registry = *context.registry;
    std::vector<Ranked> ranked;
    if (wantsFiles) {
        const std::vector<std::string> chosen(folders.begin(), folders.end());
        auto answers = search::searchEachFolder(
            registry, chosen, chosen.size(),
            [&](indexing::BalancedDataManager& manager, const std::string&) {
                return searchFolder(manager, parameters, rankByCounts, order);
            },
            {});
        std::size_t hits = 0;
        for (const auto& answer : answers) hits += answer.hits.size();
        ranked.reserve(hits);
        search::firstByPath(
            answers, [](const FolderHit& hit) -> const std::string& { return hit.document.urlPath; },
            [&](const auto& answer, FolderHit& hit) {
                auto& document = hit.document;
                Ranked entry;
                entry.folder = answer.folder;
                entry.fullText = hit.fullText;
                entry.nameKey = search::sortNameKey(document.fileName);
                entry.sortDate = order == SortOrders::recentlyAdded
                                     ? document.indexedDate.value_or(
                                           std::max(document.modificationDate, document.creationDate))
                                     : document.modificationDate;
                entry.matchCount = document.matchCount;
                entry.document = std::move(document);
                ranked.push_back(std::move(entry));
            });
    }
    if (wantsMail)
        for (auto& hit : context.host->searchMail(body.query, mailLimit)) {
            Ranked entry;
            entry.nameKey = search::sortNameKey(hit.subject.value_or(""));
            entry.sortDate = hit.dateReceived.value_or(hit.dateSent.value_or(platform::WallTime::min()));
            entry.mail = std::move(hit);
            ranked.push_back(std::move(entry));
        }

    if (ranked.empty() && hint) return ApiResponse::error(400, "bad_request", *hint);

    // The window of a stable sort: equal hits keep their order of arrival,
    // and only the hits up to the window's end are put in order.
    const auto total = static_cast<std::int64_t>(ranked.size());
    const auto first = static_cast<std::size_t>(std::min(offset, total));
    const auto end = static_cast<std::size_t>(std::min<std::int64_t>(total, static_cast<std::int64_t>(first) + limit));
    std::vector<std::size_t> positions(ranked.size());
    std::iota(positions.begin(), positions.end(), std::size_t{0});
    std::partial_sort(positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(end), positions.end(),
                      [&](std::size_t a, std::size_t b) {
                          if (rankedBefore(ranked[a], ranked[b], order)) return true;
                          return !rankedBefore(ranked[b], ranked[a], order) && a < b;
                      });
    std::vector<Ranked> window;
    window.reserve(end - first);
    for (std::size_t i = first; i < end; ++i) window.push_back(std::move(ranked[positions[i]]));

    // Only the returned hits get their snippets, match counts (but under the
    // relevance order), page counts and hit pages.
    if (withSnippets || windowCounts) addDetails(registry, parameters, window, withSnippets, windowCounts);
    const auto terms = withPages ? indexing::SearchHitPages::terms(parameters)
                                 : std::vector<indexing::SearchHitPages::Term>{};
    std::vector<PageInfo> pages(window.size());
    {
        tbb::task_group group;
        for (std::size_t index = 0; index < window.size(); ++index) {
            const auto& document = window[index].document;
            if (!document) continue;
            group.run([&, index] {
                pages[index] = pageInfo(registry, window[index].folder, document->combinedHash, document->urlPath,
                                        document->fileName, withPages, terms);
            });
        }
        group.wait();
    }

    Json results = Json::array();
    for (std::size_t index = 0; index < window.size(); ++index) {
        auto& entry = window[index];
        if (!entry.document) {
            results.push_back(searchResultItem(*entry.mail));
            continue;
        }
        Json item = searchResultItem(*entry.document);
        if (pages[index].pageCount) item["page_count"] = *pages[index].pageCount;
        if (pages[index].pages) item["pages"] = *pages[index].pages;
        results.push_back(std::move(item));
    }
    Json answer;
    answer["results"] = std::move(results);
    answer["total_count"] = total;
    answer["query"] = body.query;
    answer["duration_ms"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    return ApiResponse::json(200, answer);
}

ApiResponse SearchHandler::documentText(const ApiRequest& request) const {
    const auto id = request.pathParameters.find("id");
    if (id == request.pathParameters.end()) return invalidDocumentId();
    const auto hash = ApiDocumentLookup::readIdentifier(id->second);
    if (!hash) return invalidDocumentId();
    const auto page = queryNumber(request.query("page"));
    auto found = ApiDocumentLookup::resolve(*hash, *context.registry);
    if (!found) return ApiResponse::error(404, "not_found", "Document not found");

    const auto pages = documentPageTexts(*found, page);

    Json pageTexts = Json::array();
    for (const auto& assembled : pages) {
        Json entry;
        entry["page"] = assembled.pageIndex + 1;
        entry["text"] = assembled.text;
        pageTexts.push_back(std::move(entry));
    }
    Json body;
    body["id"] = std::to_string(*hash);
    body["file_path"] = found->pimItem.urlString();
    body["file_name"] = found->pimItem.fileName();
    body["pages"] = std::move(pageTexts);
    body["page_count"] = found->pimItem.totalPageCount();
    body["text_form"] = processing::rawValue(processing::PdfTextLayer::overallForm(pages));
    return ApiResponse::json(200, body);
}

} // namespace trovix::api
