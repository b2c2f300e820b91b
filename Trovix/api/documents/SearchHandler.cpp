#include "Trovix/api/documents/SearchHandler.hpp"

#include "Trovix/api/documents/ApiDocumentLookup.hpp"
#include "Trovix/api/documents/ApiPathText.hpp"
#include "Trovix/api/documents/DocumentPageTexts.hpp"
#include "Trovix/api/documents/FolderHandler.hpp"
#include "Trovix/api/documents/SearchRequest.hpp"
#include "Trovix/api/internal/DocumentPaths.hpp"
#include "Trovix/api/internal/JsonText.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/FolderSearch.hpp"
#include "Trovix/indexing/SearchHitPages.hpp"
#include "Trovix/processing/PdfTextLayer.hpp"
#include "Trovix/search/FolderFanOut.hpp"
#include "Trovix/search/HitMerge.hpp"
#include "Trovix/storage/CombinedHashSet.hpp"
#include "Trovix/storage/FtsQuery.hpp"
#include "Trovix/search/QueryValidation.hpp"
#include "Trovix/storage/FtsTools.hpp"
#include "Trovix/storage/ShardLayout.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <tbb/task_group.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <variant>

namespace trovix::api {
namespace {

using Json = nlohmann::ordered_json;
using storage::FtsSearchResult;

constexpr std::int64_t perShardLimit = 250;
constexpr std::int64_t mailLimit = 500;
constexpr std::int64_t defaultLimit = 50;
constexpr std::int64_t maxLimit = 500;

/// One folder's part: the full-text hits of documents it still holds, then
/// the documents whose path contains the query text and that are not among
/// them. Snippets are asked for later, for the hits returned.
struct FolderHits {
    storage::FtsHitList fullText;
    std::vector<FtsSearchResult> pathMatches;
    /// Under the recently-added order: the added date of each full-text hit.
    std::vector<std::optional<platform::WallTime>> indexedDates;
};

/// One hit in the ranking: its keys (the name key, or an ASCII name: its key
/// once lower-cased) and where it is; its record is made only when it is
/// returned.
struct Ranked {
    search::RankKeys keys;
    std::uint32_t answer; ///< the folder answer, or mailAnswer
    std::uint32_t index;  ///< the hit in it: full-text hits, then path matches
};

constexpr std::uint32_t mailAnswer = std::numeric_limits<std::uint32_t>::max();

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

std::optional<platform::WallTime> indexedDateOf(indexing::BalancedDataManager& manager, std::uint32_t hash) {
    auto record = manager.pimItemsDict().pimItem(hash);
    if (!record) record = manager.databaseBalancer().pimItemsHashesDict().pimItem(hash, balancerIdForHash(hash));
    if (!record) return std::nullopt;
    return record->indexedDate();
}

FolderHits searchFolder(indexing::BalancedDataManager& manager, const SearchParameters& parameters,
                        const indexing::FolderSearch::Query& fullTextQuery, bool counts, SortOrders order) {
    FolderHits result;
    // The documents whose path holds the query text are looked up while the
    // shards of a large folder are searched: the lookup needs only the text.
    // A small folder's search runs on this thread, and so does its lookup.
    std::vector<PimItem> byPath;
    const auto lookUpPaths = [&] {
        byPath = indexing::FolderSearch(manager).itemsWithPathContaining(parameters.searchText);
    };
    if (manager.ftsDatabaseBalancer().searchInParallel()) {
        tbb::task_group pathLookup;
        pathLookup.run(lookUpPaths);
        result.fullText = indexing::FolderSearch(manager).searchHits(fullTextQuery, perShardLimit, counts);
        pathLookup.wait();
    } else {
        result.fullText = indexing::FolderSearch(manager).searchHits(fullTextQuery, perShardLimit, counts);
        lookUpPaths();
    }
    const auto& hits = result.fullText.hits; // of documents the folder still holds
    if (!byPath.empty()) {
        // The path matches that are not among the hits: each hit is looked up
        // among the path matches' hashes, a table that is mostly empty slots.
        storage::CombinedHashSet pathHashes(byPath.size());
        for (const auto& item : byPath) pathHashes.insert(item.combinedHash());
        storage::CombinedHashSet amongHits(byPath.size());
        for (const auto& hit : hits)
            if (pathHashes.contains(hit.combinedHash)) amongHits.insert(hit.combinedHash);
        for (const auto& item : byPath)
            if (!amongHits.contains(item.combinedHash())) result.pathMatches.push_back(pathMatch(item));
    }

    if (order == SortOrders::recentlyAdded) {
        result.indexedDates.reserve(hits.size());
        for (const auto& hit : hits) result.indexedDates.push_back(indexedDateOf(manager, hit.combinedHash));
        for (auto& hit : result.pathMatches)
            if (!hit.indexedDate) hit.indexedDate = indexedDateOf(manager, hit.combinedHash);
    }
    return result;
}

/// A hit of the returned window with what its record needs.
struct Shown {
    std::optional<FtsSearchResult> document; ///< a document hit
    std::optional<ApiMailHit> mail;          ///< else a mail hit
    bool fullText = false;                   ///< a document hit of the full-text search (it may have a snippet)
    std::string folder;                      ///< the folder that contributed a document hit
};

/// Page count and hit pages of one returned document.
struct PageInfo {
    std::optional<std::int64_t> pageCount;
    std::optional<std::vector<std::int64_t>> pages;
};

/// The keys of a returned document that its page count and hit pages need.
struct PageKey {
    std::size_t index; ///< in the window
    std::uint32_t hash;
    std::string filePath;
    std::string fileName;
};

/// Page counts and hit pages of one folder's returned documents, into `pages`
/// at their window indexes; the stored lines of a shard's documents are read
/// together.
void pageInfo(indexing::BalancedDataManager& manager, const std::vector<PageKey>& keys, bool withPages,
              const std::vector<indexing::SearchHitPages::Term>& terms, std::vector<PageInfo>& pages) {
    const auto countPages = [&] {
        for (const auto& key : keys) {
            const auto record = manager.itemForUrl(key.filePath);
            if (record && record->combinedHash() == key.hash &&
                record->processingState() == PimItemProcessingStates::complete && record->totalPageCount() > 0)
                pages[key.index].pageCount = record->totalPageCount();
        }
    };
    if (!withPages) return countPages();
    std::vector<indexing::FolderSearch::HitPagesDocument> documents;
    bool readsPdfs = false;
    for (const auto& key : keys) {
        // A PDF whose path and name already hold every term is not opened.
        std::optional<std::filesystem::path> pdf;
        if (ula::lowercased(key.filePath).ends_with(".pdf")) {
            std::string tails;
            for (const auto& form : storage::FtsTools::contentTailForms(key.filePath, key.fileName)) {
                if (!tails.empty()) tails += ' ';
                tails += form;
            }
            if (!indexing::SearchHitPages::matches(tails, terms)) pdf = std::filesystem::path(key.filePath);
        }
        readsPdfs = readsPdfs || pdf;
        documents.push_back({key.hash, std::move(pdf)});
    }
    // The records are read while PDFs are; without PDFs the pages take no
    // longer than a task's start.
    tbb::task_group counting;
    if (readsPdfs) counting.run(countPages);
    else countPages();
    auto found = indexing::FolderSearch(manager).hitPages(documents, terms);
    for (std::size_t i = 0; i < keys.size(); ++i) pages[keys[i].index].pages = std::move(found[i]);
    counting.wait();
}

/// Gives the full-text hits `entries` of one folder their snippets and match
/// counts (each when asked for), asking the folder once for all of them.
void addDetails(indexing::BalancedDataManager& manager, const indexing::FolderSearch::Query& fullTextQuery,
                const std::vector<Shown*>& entries, bool snippets, bool matchCounts) {
    std::vector<FtsSearchResult> hits;
    for (const Shown* entry : entries) hits.push_back(*entry->document);
    auto details = indexing::FolderSearch(manager).rowDetails(fullTextQuery, hits, snippets, matchCounts);
    for (Shown* entry : entries) {
        const auto found = details.find(entry->document->combinedHash);
        if (found == details.end()) continue;
        if (found->second.snippet) entry->document->snippet = std::move(found->second.snippet);
        if (found->second.matchCount) entry->document->matchCount = *found->second.matchCount;
    }
}

/// What the returned hits of one folder need of it.
struct FolderWindow {
    std::vector<Shown*> fullText; ///< its full-text hits: snippets and match counts
    std::vector<PageKey> pages;   ///< its documents: page counts and hit pages
};

ApiResponse invalidDocumentId() { return ApiResponse::error(400, "bad_request", "Invalid document ID"); }

/// A folder whose index can't be read until its data folder can be written
/// again (a shard's write-ahead log without its index) is read again at
/// every search; asking again this much later gives it time to be mended.
constexpr int unreadableRetrySeconds = 30;

/// The answer to a search that found nothing because a shard of a chosen
/// folder can't be read: not an empty result, but "not available now".
ApiResponse partlyUnreadable() {
    return ApiResponse::retryLater("Part of the index of the searchable folders can't be read until their data folder "
                                   "can be written again; try again in " +
                                       std::to_string(unreadableRetrySeconds) + " seconds",
                                   unreadableRetrySeconds);
}


/// A request that passed its checks, with what the search reads of it.
struct CheckedSearch {
    SearchRequest body;
    std::set<std::string> folders;
    SortOrders order = SortOrders::new2Old;
    SearchParameters parameters{{}, SortOrders::new2Old}; ///< of the chosen folders
    bool wantsFiles = true;
    bool wantsMail = true;
    std::optional<std::string> hint; ///< the validation message, answered when nothing is found
    std::int64_t limit = defaultLimit;
    std::int64_t offset = 0;
    bool withSnippets = true;
    bool rankByCounts = false; ///< every hit needs its match count (the relevance order ranks by it)
    bool windowCounts = true;  ///< only the returned hits get their match counts
    bool withPages = true;
};

/// The request read and checked, in this order: its body, the query's
/// length, the folders, the query's text and dates, the window; the first
/// refusal is the answer.
std::variant<CheckedSearch, ApiResponse> checkedSearch(const ApiRequest& request, const DocumentApiContext& context) {
    CheckedSearch checked;
    try {
        checked.body = SearchRequest::decode(request.body);
    } catch (const std::exception& e) {
        return ApiResponse::invalidBody(e);
    }
    const SearchRequest& body = checked.body;
    if (auto refusal = queryLengthRefusal(body.query)) return std::move(*refusal);
    if (ula::characterCount(body.query) < 3)
        return ApiResponse::error(400, "bad_request", "Query must be at least 3 characters");

    if (body.folders && !body.folders->empty()) {
        for (const auto& folder : *body.folders) checked.folders.insert(normalizedPath(folder));
        // A folder the registry does not know may be a recorded one that is
        // not listed yet (an assistant names folders by their list's ids).
        if (context.host->restoringFolders())
            for (const auto& folder : checked.folders)
                if (const auto known = context.registry->lookUpFolder(indexing::CoreManagerData::folderKey(folder));
                    !known.manager && !known.opening)
                    return foldersStillOpening();
    } else {
        // Until the start-up has registered the recorded folders, the
        // searched folders are not known: "none" would be an answer that
        // says there is nothing to search.
        if (context.host->restoringFolders()) return foldersStillOpening();
        for (auto& path : context.searchFolderPaths()) checked.folders.insert(std::move(path));
    }
    if (checked.folders.empty()) return ApiResponse::error(400, "bad_request", "No search folders available");

    checked.order = searchSortOrder(body.sortOrder);
    checked.parameters = searchParameters(body, checked.folders, checked.order);

    const auto sources = body.sourceTypes.value_or(std::vector<std::string>{"filesystem", "apple_mail"});
    checked.wantsFiles = std::find(sources.begin(), sources.end(), "filesystem") != sources.end();
    checked.wantsMail = std::find(sources.begin(), sources.end(), "apple_mail") != sources.end();

    if (checked.wantsFiles) {
        // Read of the text and dates alone: the folders aren't copied along.
        if (auto validation = search::validationMessage(searchParameters(body, {}, checked.order))) {
            if (validation->rejectsQuery) return ApiResponse::error(400, "bad_request", validation->message);
            checked.hint = validation->message;
        }
    }
    if (body.limit.value_or(0) < 0 || body.offset.value_or(0) < 0)
        return ApiResponse::error(400, "bad_request", "`limit` and `offset` must not be negative");
    checked.limit = std::min(body.limit.value_or(defaultLimit), maxLimit);
    checked.offset = body.offset.value_or(0);
    checked.withSnippets = body.includeSnippets.value_or(true);
    // The ranking needs the match counts of every hit only under the relevance
    // order; otherwise only the returned hits get theirs.
    checked.rankByCounts = checked.order == SortOrders::relevance;
    checked.windowCounts = body.includeMatchCount.value_or(true) && !checked.rankByCounts;
    checked.withPages = body.includePages.value_or(true);
    return checked;
}

/// What the chosen folders and the mail index answered.
struct FannedOut {
    std::vector<search::FolderAnswer<FolderHits>> answers;
    std::vector<std::string> opening; ///< chosen folders that could not answer yet
    std::vector<std::string> unreadable; ///< chosen folders whose answer misses a shard that can't be read
    std::vector<std::string> replaced;   ///< chosen folders that another folder or a link took the place of
    std::vector<ApiMailHit> mails;
};

/// Every chosen folder at once; a document under two nested folders is one
/// hit, from the folder that answered first. The full-text query is read
/// once for all of them. The mail index answers meanwhile: its hits don't
/// depend on the folders' and join them only in the ranking.
FannedOut fanOut(const CheckedSearch& checked, const indexing::FolderSearch::Query& fullTextQuery,
                 const DocumentApiContext& context) {
    auto& registry = *context.registry;
    FannedOut result;
    const std::vector<std::string> chosen(checked.folders.begin(), checked.folders.end());
    const auto workers = checked.wantsFiles ? search::folderWorkers(registry, chosen) : search::FolderWorkers{};
    // Folders whose search is light take this thread a millisecond or
    // two: the mail index is asked after them rather than on a pool
    // thread, whose start wakes the idle pool.
    const auto searchMail = [&] { result.mails = context.host->searchMail(checked.body.query, mailLimit); };
    tbb::task_group mailSearch;
    if (checked.wantsMail && !workers.allLight) mailSearch.run(searchMail);
    if (checked.wantsFiles) {
        auto found = search::searchEachFolder(registry, chosen, workers.count,
                                              [&](indexing::BalancedDataManager& manager, const std::string&) {
                                                  return searchFolder(manager, checked.parameters, fullTextQuery,
                                                                      checked.rankByCounts, checked.order);
                                              },
                                              {});
        result.answers = std::move(found.answers);
        result.opening = std::move(found.opening);
        result.unreadable = std::move(found.unreadable);
        result.replaced = std::move(found.replaced);
    }
    if (checked.wantsMail && workers.allLight) searchMail();
    mailSearch.wait();
    return result;
}

/// The hits in the ranking, each path once (the first folder's), then the
/// mail hits. The ranking reads the hits where they are: no record is made
/// and no name key but those of non-ASCII names that the store did not keep
/// (kept in `keys`).
struct Ranking {
    std::deque<std::string> keys;
    std::vector<Ranked> ranked;
};

Ranking rank(const FannedOut& found, SortOrders order) {
    Ranking ranking;
    auto& keys = ranking.keys;
    auto& ranked = ranking.ranked;
    const auto& answers = found.answers;
    std::size_t hitCount = 0;
    for (const auto& answer : answers) hitCount += answer.hits.fullText.hits.size() + answer.hits.pathMatches.size();
    std::vector<std::string_view> paths;
    std::vector<std::size_t> pathHashes;
    paths.reserve(hitCount);
    pathHashes.reserve(hitCount);
    for (const auto& answer : answers) {
        const auto& list = answer.hits.fullText;
        for (const auto& hit : list.hits) {
            paths.push_back(list.path(hit));
            pathHashes.push_back(hit.pathHash);
        }
        for (const auto& hit : answer.hits.pathMatches) {
            paths.push_back(hit.urlPath);
            pathHashes.push_back(std::hash<std::string_view>{}(hit.urlPath));
        }
    }
    const auto first = search::firstOfEachPath(paths, pathHashes);
    ranked.reserve(paths.size() + found.mails.size());
    std::size_t position = 0;
    for (std::uint32_t a = 0; a < answers.size(); ++a) {
        const auto& folderHits = answers[a].hits;
        const auto& list = folderHits.fullText;
        const auto fullTextCount = static_cast<std::uint32_t>(list.hits.size());
        for (std::uint32_t i = 0; i < fullTextCount; ++i) {
            if (!first[position++]) continue;
            const auto& hit = list.hits[i];
            platform::WallTime sortDate = hit.modificationDate;
            if (order == SortOrders::recentlyAdded)
                sortDate = folderHits.indexedDates[i].value_or(std::max(hit.modificationDate, hit.creationDate));
            const auto key = list.nameKey(hit);
            ranked.push_back(
                {{sortDate, hit.matchCount, key ? *key : search::nameKeyView(list.name(hit), keys)}, a, i});
        }
        for (std::uint32_t i = 0; i < folderHits.pathMatches.size(); ++i) {
            if (!first[position++]) continue;
            const auto& hit = folderHits.pathMatches[i];
            const platform::WallTime sortDate =
                order == SortOrders::recentlyAdded
                    ? hit.indexedDate.value_or(std::max(hit.modificationDate, hit.creationDate))
                    : hit.modificationDate;
            ranked.push_back({{sortDate, hit.matchCount, search::nameKeyView(hit.fileName, keys)}, a, fullTextCount + i});
        }
    }
    for (std::uint32_t i = 0; i < found.mails.size(); ++i) {
        const auto& hit = found.mails[i];
        ranked.push_back({{hit.dateReceived.value_or(hit.dateSent.value_or(platform::WallTime::min())), 1,
                           search::nameKeyView(hit.subject ? std::string_view(*hit.subject) : std::string_view(), keys)},
                          mailAnswer, i});
    }
    return ranking;
}

/// The window [first, end) of a stable sort of the ranking: equal hits keep
/// their order of arrival, and only the hits up to the window's end are put
/// in order. Its hits' records are made here (the mail hits are moved out).
std::vector<Shown> cutWindow(const Ranking& ranking, FannedOut& found, SortOrders order, std::size_t first,
                             std::size_t end) {
    const auto& ranked = ranking.ranked;
    const auto positions = search::stableTopPositions(ranked.size(), end, [&](std::uint32_t a, std::uint32_t b) {
        return search::rankedBefore(ranked[a].keys, ranked[b].keys, order);
    });
    std::vector<Shown> window;
    window.reserve(end - first);
    for (std::size_t i = first; i < end; ++i) {
        const Ranked& entry = ranked[positions[i]];
        Shown shown;
        if (entry.answer == mailAnswer) {
            shown.mail = std::move(found.mails[entry.index]);
        } else {
            auto& answer = found.answers[entry.answer];
            const auto& list = answer.hits.fullText;
            shown.folder = answer.folder;
            shown.fullText = entry.index < list.hits.size();
            shown.document = shown.fullText ? list.result(list.hits[entry.index])
                                            : answer.hits.pathMatches[entry.index - list.hits.size()];
        }
        window.push_back(std::move(shown));
    }
    return window;
}

/// Only the returned hits get their snippets, match counts (but under the
/// relevance order), page counts and hit pages: each folder is asked once
/// for its hits, the folders at once as they were searched. The page keys
/// are copies of each hit's keys, since the details are written into the
/// hits. The page counts and hit pages, by window index.
std::vector<PageInfo> lookUpDetails(std::vector<Shown>& window, const CheckedSearch& checked,
                                    const indexing::FolderSearch::Query& fullTextQuery,
                                    const indexing::CoreManagerData& registry) {
    const auto terms = checked.withPages ? indexing::SearchHitPages::terms(checked.parameters)
                                         : std::vector<indexing::SearchHitPages::Term>{};
    std::vector<PageInfo> pages(window.size());
    std::map<std::string, FolderWindow> byFolder;
    for (std::size_t index = 0; index < window.size(); ++index) {
        auto& entry = window[index];
        if (!entry.document) continue;
        auto& folder = byFolder[entry.folder];
        if (entry.fullText && (checked.withSnippets || checked.windowCounts)) folder.fullText.push_back(&entry);
        folder.pages.push_back({index, entry.document->combinedHash, entry.document->urlPath, entry.document->fileName});
    }
    std::vector<std::string> windowFolders;
    for (const auto& entry : byFolder) windowFolders.push_back(entry.first);
    search::forEachFolder(registry, windowFolders, search::folderWorkers(registry, windowFolders).count,
                          [&](indexing::BalancedDataManager& manager, const std::string& folder) {
                              const auto& parts = byFolder.at(folder);
                              if (!parts.fullText.empty())
                                  addDetails(manager, fullTextQuery, parts.fullText, checked.withSnippets,
                                             checked.windowCounts);
                              pageInfo(manager, parts.pages, checked.withPages, terms, pages);
                          });
    return pages;
}

/// The answer's text (JsonText.hpp): a tree of up to 500 items costs more
/// than the text it is dumped to. `incomplete`: hits of a folder that is
/// still opening, of a shard that can't be read, or of a folder that can't
/// be searched (another folder or a link took its place) are missing, and
/// the answer says so.
std::string replyText(const std::vector<Shown>& window, const std::vector<PageInfo>& pages, std::int64_t total,
                      const std::string& query, std::chrono::steady_clock::time_point started, bool incomplete) {
    std::string reply;
    // An item takes its texts, its hit pages and about 400 bytes of keys and
    // values; a mail hit is given a fixed room.
    std::size_t replySize = 128 + query.size();
    for (std::size_t index = 0; index < window.size(); ++index) {
        const auto& document = window[index].document;
        replySize += document ? 400 + 2 * document->urlPath.size() + document->fileName.size() +
                                    (document->snippet ? document->snippet->size() : 0) +
                                    (pages[index].pages ? 8 * pages[index].pages->size() : 0)
                              : 1024;
    }
    reply.reserve(replySize);
    reply += R"({"results":[)";
    for (std::size_t index = 0; index < window.size(); ++index) {
        if (index > 0) reply += ',';
        const auto& entry = window[index];
        if (entry.document) appendSearchResultItem(reply, *entry.document, pages[index].pageCount, pages[index].pages);
        else appendSearchResultItem(reply, *entry.mail);
    }
    reply += R"(],"total_count":)";
    appendJsonInteger(reply, total);
    reply += R"(,"query":)";
    appendJsonString(reply, query);
    reply += R"(,"duration_ms":)";
    appendJsonInteger(
        reply, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    if (incomplete) reply += R"(,"incomplete":true)";
    reply += '}';
    return reply;
}

} // namespace

ApiResponse SearchHandler::search(const ApiRequest& request) const {
    auto checkedOrRefusal = checkedSearch(request, context);
    if (auto* refusal = std::get_if<ApiResponse>(&checkedOrRefusal)) return std::move(*refusal);
    const auto& checked = std::get<CheckedSearch>(checkedOrRefusal);
    const auto started = std::chrono::steady_clock::now();

    const indexing::FolderSearch::Query fullTextQuery(checked.parameters);
    auto found = fanOut(checked, fullTextQuery, context);
    const auto ranking = rank(found, checked.order);
    if (ranking.ranked.empty() && !found.opening.empty()) return foldersStillOpening();
    if (ranking.ranked.empty() && !found.unreadable.empty()) return partlyUnreadable();
    // A folder that can't be searched is not a folder without hits.
    if (ranking.ranked.empty() && !found.replaced.empty())
        if (auto refusal = FolderHandler{context}.replacedFolderRefusal(found.replaced.front())) return *refusal;
    if (ranking.ranked.empty() && checked.hint) return ApiResponse::error(400, "bad_request", *checked.hint);

    const auto total = static_cast<std::int64_t>(ranking.ranked.size());
    const auto first = static_cast<std::size_t>(std::min(checked.offset, total));
    const auto end =
        static_cast<std::size_t>(std::min<std::int64_t>(total, static_cast<std::int64_t>(first) + checked.limit));
    auto window = cutWindow(ranking, found, checked.order, first, end);
    const auto pages = lookUpDetails(window, checked, fullTextQuery, *context.registry);
    return ApiResponse::jsonText(
        200, replyText(window, pages, total, checked.body.query, started,
                       !found.opening.empty() || !found.unreadable.empty() || !found.replaced.empty()));
}

ApiResponse SearchHandler::documentText(const ApiRequest& request) const {
    const auto id = request.pathParameters.find("id");
    if (id == request.pathParameters.end()) return invalidDocumentId();
    const auto hash = ApiDocumentLookup::readIdentifier(id->second);
    if (!hash) return invalidDocumentId();
    const auto page = queryNumber(request.query("page"));
    auto found = ApiDocumentLookup::resolve(*hash, *context.registry);
    if (!found) return documentNotFound(context);

    auto assembled = documentPageTexts(*found, page);
    if (const auto* refusal = std::get_if<UnreadableDocument>(&assembled))
        return unreadableDocument(found->pimItem.urlString(), refusal->reason);
    const auto& pages = std::get<std::vector<processing::AssembledPageText>>(assembled);

    Json pageTexts = Json::array();
    for (const auto& assembled : pages) {
        Json entry;
        entry["page"] = assembled.pageIndex + 1;
        entry["text"] = assembled.text;
        pageTexts.push_back(std::move(entry));
    }
    Json body;
    body["id"] = std::to_string(*hash);
    body["file_path"] = apiPathText(found->pimItem.urlString());
    body["file_name"] = apiPathText(found->pimItem.fileName());
    body["pages"] = std::move(pageTexts);
    body["page_count"] = found->pimItem.totalPageCount();
    body["text_form"] = processing::rawValue(processing::PdfTextLayer::overallForm(pages));
    return ApiResponse::json(200, body);
}

} // namespace trovix::api
