/*
 * Answers queries against one folder's index stores, joining documents across them by combined
 * hash. search() runs path, text and number lookups in parallel and returns whole items;
 * searchFts() and searchHits() return text rows, for which rowDetails() fetches snippets and match
 * counts and hitPages() finds page numbers. The text row methods share ftsInput(), which decides
 * whether this folder is asked at all and whether some of its rows may still be in the previous
 * folding. In that case a second query from legacyInput() adds what the first one missed.
 */
#include "Trovix/indexing/FolderSearch.hpp"

#include "Trovix/indexing/BalancedDataManager.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/indexing/IndexRepairPasses.hpp"
#include "Trovix/processing/PdfTextLayer.hpp"
#include "Trovix/storage/CombinedHashSet.hpp"
#include "Trovix/storage/FtsQuery.hpp"
#include "Trovix/storage/PimItemsUrlDictAsync.hpp"
#include "Trovix/storage/ShardLayout.hpp"
#include "Trovix/storage/SqliteDatabaseBalancer.hpp"
#include "Trovix/storage/SqliteFtsDatabaseBalancer.hpp"
#include "Trovix/storage/SqliteNumbersDatabaseBalancer.hpp"
#include "Trovix/storage/SqliteOcrRectsDatabaseBalancer.hpp"
#include "UlaTools/FileHelpers.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <tbb/task_group.h>

#include <algorithm>
#include <future>
#include <initializer_list>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

namespace trovix::indexing {

using storage::shardCount;

namespace {

/// The query's own fields with minSearchCharCount 3 and both folding flags
/// off; the folders are `folders`.
SearchParameters queryParameters(const SearchParameters& given, std::string searchText,
                                 std::set<std::string> folders) {
    SearchParameters query(std::move(folders), given.searchInsideUrl, std::move(searchText), given.sortOrder,
                           given.startDate, given.endDate, given.dateSearchParameter, given.searchWithQuotes,
                           given.fuzzySearch);
    query.minSearchCharCount = 3;
    // Both flags start off because the callers turn them on in copies: refoldPending alone for the
    // first query of a folder whose refolding is unfinished, and both for the query in the
    // previous folding.
    query.legacyFolding = false;
    query.refoldPending = false;
    return query;
}

/// Pieces of the text between single blanks, empty pieces dropped.
std::vector<std::string> blankSeparatedPieces(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The bound includes text.size() so that the last piece is handled like the others; after it,
    // start is size + 1 and the loop ends. For "a  b" the pieces found are "a", an empty one that
    // is dropped, and "b".
    while (start <= text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

/// A date range bound check with both ends included.
bool within(platform::WallTime date, platform::WallTime start, platform::WallTime end) {
    return date >= start && date <= end;
}

/// A file date, or the start of 1970 when it can't be read.
platform::WallTime dateOrEpoch(const std::optional<platform::WallTime>& date) {
    // A file without a readable date therefore drops out of a range that begins after 1970 instead
    // of failing the search.
    return date.value_or(platform::WallTime{});
}

} // namespace

FolderIndexParts FolderIndexParts::of(BalancedDataManager& manager) {
    // The opener in the last field refers to the manager without sharing ownership, so the manager
    // must outlive every search object that opens files through these parts.
    return FolderIndexParts{manager.rootFolderUrl(),
                            manager.rootFolderUrlString(),
                            manager.databaseBalancer(),
                            manager.ftsDatabaseBalancer(),
                            manager.numbersDatabaseBalancer(),
                            manager.ocrRectsDatabaseBalancer(),
                            manager.pimItemsDict(),
                            manager.cancellationToken(),
                            [&manager](const std::string& urlString) { return manager.openDocumentFile(urlString); }};
}

FolderSearch::FolderSearch(FolderIndexParts parts) : parts(std::move(parts)) {}

FolderSearch::FolderSearch(BalancedDataManager& manager) : parts(FolderIndexParts::of(manager)) {}

processing::DocumentFileOpening FolderSearch::openDocumentFile(const std::string& urlString) const {
    // An opener given with the parts takes precedence; parts built without one open the file from
    // the root folder and the URL string.
    if (parts.openDocumentFile) return parts.openDocumentFile(urlString);
    return processing::openDocumentFile(parts.rootFolderUrl, parts.rootFolderUrlString, urlString);
}

storage::AsyncSemaphore& FolderSearch::textLayerSemaphore() {
    // One semaphore serves all search objects, so at most four PDF text layers are read at once in
    // the whole process, however many folders are searched.
    static auto* semaphore = new storage::AsyncSemaphore(4); // lives for the whole process
    return *semaphore;
}

// input is built from query, and tooManyTerms from input. Members are initialised in the order of
// their declaration, so the class must declare them in this order.
FolderSearch::Query::Query(const SearchParameters& parameters)
    // The folders are kept composed in folderKeys, not again in the query.
    : query(queryParameters(parameters, parameters.searchText, {}).sanitized()), input(storage::queryInput(query)),
      tooManyTerms(storage::exceedsTermLimit(input)), settings(platform::SettingsStore::standard()) {
    for (const auto& folder : parameters.rootFolderUrlStrings) folderKeys.insert(storage::composed(folder));
}

bool FolderSearch::namesThisFolder(const SearchParameters& parameters) const {
    // A folder named as its key is this folder without composing every name.
    if (parameters.rootFolderUrlStrings.contains(parts.rootFolderUrlString)) return true;
    // Both sides are brought to the composed form, so a folder name that differs only in how its
    // characters are composed still matches.
    const std::string key = storage::composed(parts.rootFolderUrlString);
    return std::any_of(parameters.rootFolderUrlStrings.begin(), parameters.rootFolderUrlStrings.end(),
                       [&](const std::string& folder) { return storage::composed(folder) == key; });
}

std::vector<PimItem> FolderSearch::items(const std::set<std::uint32_t>& combinedHashes) const {
    // The item maps answer all hashes in one pass over their shards; a
    // lookup per hash would walk a shard for each.
    auto mapped = parts.pimItemsDict.pimItems(std::unordered_set<std::uint32_t>(combinedHashes.begin(),
                                                                                combinedHashes.end()));
    std::vector<PimItem> result;
    // Walking the ordered set gives the items in ascending hash order. A hash the catalogue lacks
    // is looked up in the item store, in shard hash % shardCount, and a hash that neither knows is
    // left out, so the result can be shorter than the input.
    for (std::uint32_t hash : combinedHashes) {
        if (auto found = mapped.find(hash); found != mapped.end())
            result.push_back(std::move(found->second));
        else if (auto stored = parts.databaseBalancer.pimItemsHashesDict().pimItem(hash, hash % shardCount))
            result.push_back(std::move(*stored));
    }
    return result;
}

std::optional<storage::FtsQueryInput> FolderSearch::ftsInput(const Query& query) const {
    // No value means that this folder contributes nothing, which callers turn into an empty result
    // without touching the database.
    if (query.tooManyTerms || !query.folderKeys.contains(storage::composed(parts.rootFolderUrlString)))
        return std::nullopt;
    // From folding version 1 on, the prepared input is used as it stands. Below that, the input is
    // rebuilt with refoldPending set, and callers read that flag back to learn that they must also
    // run legacyInput().
    if (folderFoldingVersion(parts.rootFolderUrlString, query.settings) >= 1) return query.input;
    SearchParameters refolding = query.query;
    refolding.refoldPending = true;
    return storage::queryInput(refolding);
}

storage::FtsQueryInput FolderSearch::legacyInput(const Query& query) {
    SearchParameters legacy = query.query;
    legacy.refoldPending = true;
    legacy.legacyFolding = true;
    return storage::queryInput(legacy);
}

std::vector<storage::FtsSearchResult> FolderSearch::searchFts(const SearchParameters& parameters, std::int64_t limit,
                                                              bool withSnippets, bool withMatchInfo) {
    const Query shared(parameters);
    auto input = ftsInput(shared);
    if (!input) return {};
    // The limit goes to this search and to the one in the previous folding separately, so the
    // joined list can be longer than either. Rows in the current folding come first, and a
    // document found by both keeps its first row.
    auto rows = parts.ftsDatabaseBalancer.search(*input, limit, withSnippets, withMatchInfo);
    if (!input->refoldPending) return rows;

    auto legacyRows = parts.ftsDatabaseBalancer.search(legacyInput(shared), limit, withSnippets, withMatchInfo);
    std::set<std::uint32_t> seen;
    for (const auto& row : rows) seen.insert(row.combinedHash);
    for (auto& row : legacyRows) {
        if (!seen.contains(row.combinedHash)) rows.push_back(std::move(row));
    }
    return rows;
}

storage::FtsHitList FolderSearch::searchHits(const SearchParameters& parameters, std::int64_t limit,
                                             bool withMatchInfo) {
    return searchHits(Query(parameters), limit, withMatchInfo);
}

storage::FtsHitList FolderSearch::searchHits(const Query& query, std::int64_t limit, bool withMatchInfo) {
    const auto input = ftsInput(query);
    if (!input) return {};
    // Rows of documents the folder no longer holds are dropped on each
    // shard's thread, all checked against one table of the held documents
    // (and, while the catalogue lacks some of them, the item store).
    const auto heldHashes = parts.pimItemsDict.heldHashes();
    const bool catalogueComplete = parts.pimItemsDict.holdsFolder();
    // Runs on several shard threads at once, so it only reads what it captures and changes nothing
    // but the list it was given. Every vector below is indexed like list.hits or like missing.
    const auto keepHeld = [&](storage::FtsHitList& list) {
        std::vector<std::uint32_t> hashes;
        hashes.reserve(list.hits.size());
        for (const auto& hit : list.hits) hashes.push_back(hit.combinedHash);
        auto held = heldHashes->containsEach(hashes);
        // A catalogue that is still filling may lack a stored document, so its "no" is checked
        // against the item store. For hashes 7, 8, 9 with held = yes, no, no, missing is {1, 2}
        // and asked is {8, 9}; if the store knows only 9, held becomes yes, no, yes and hits 7 and
        // 9 stay.
        if (!catalogueComplete) {
            std::vector<std::size_t> missing;
            for (std::size_t i = 0; i < held.size(); ++i)
                if (!held[i]) missing.push_back(i);
            std::vector<std::uint32_t> asked;
            asked.reserve(missing.size());
            for (const std::size_t i : missing) asked.push_back(hashes[i]);
            const auto stored = parts.databaseBalancer.pimItemsHashesDict().holdsEach(asked);
            for (std::size_t k = 0; k < missing.size(); ++k) held[missing[k]] = stored[k];
        }
        // Moves the kept hits to the front in their order. kept never passes i, so no hit is
        // overwritten before it has been looked at.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < list.hits.size(); ++i)
            if (held[i]) list.hits[kept++] = list.hits[i];
        list.hits.resize(kept);
    };
    auto rows = parts.ftsDatabaseBalancer.searchKeys(*input, limit, withMatchInfo, keepHeld);
    if (!input->refoldPending) return rows;

    auto legacyRows = parts.ftsDatabaseBalancer.searchKeys(legacyInput(query), limit, withMatchInfo, keepHeld);
    // Hits already found in the current folding are removed from the second list before it is
    // appended, so they keep their first entry.
    std::set<std::uint32_t> seen;
    for (const auto& row : rows.hits) seen.insert(row.combinedHash);
    std::erase_if(legacyRows.hits, [&](const auto& row) { return seen.contains(row.combinedHash); });
    rows.append(std::move(legacyRows));
    return rows;
}

std::unordered_map<std::uint32_t, storage::FtsRowDetails>
FolderSearch::rowDetails(const SearchParameters& parameters, const std::vector<storage::FtsSearchResult>& hits,
                         bool snippets, bool matchCounts) {
    return rowDetails(Query(parameters), hits, snippets, matchCounts);
}

std::unordered_map<std::uint32_t, storage::FtsRowDetails>
FolderSearch::rowDetails(const Query& query, const std::vector<storage::FtsSearchResult>& hits, bool snippets,
                         bool matchCounts) {
    const auto input = ftsInput(query);
    if (!input || hits.empty()) return {};
    auto found = parts.ftsDatabaseBalancer.rowDetails(*input, hits, snippets, matchCounts);
    if (!input->refoldPending) return found;
    // Rows still in the previous folding match the query folded that way.
    std::vector<storage::FtsSearchResult> rest;
    // A hit is asked again when the first query gave no details for it, or no snippet although
    // snippets are wanted.
    for (const auto& hit : hits)
        if (const auto details = found.find(hit.combinedHash);
            details == found.end() || (snippets && !details->second.snippet))
            rest.push_back(hit);
    for (auto& [hash, details] :
         parts.ftsDatabaseBalancer.rowDetails(legacyInput(query), rest, snippets, matchCounts)) {
        // Creates an empty entry for a document the first query did not know. Only gaps are
        // filled, so details from the current folding win over those from the previous one.
        auto& kept = found[hash];
        if (!kept.snippet) kept.snippet = std::move(details.snippet);
        if (!kept.matchCount) kept.matchCount = details.matchCount;
    }
    return found;
}

// Splits the query into words and numbers, runs the lookups as parallel tasks and then joins their
// items by hash. The limit is passed to the text and number lookups but not to the path lookup or
// the joined result, which can therefore be longer.
std::vector<PimItem> FolderSearch::search(const SearchParameters& parameters, std::int64_t limit) {
    if (!namesThisFolder(parameters)) return {};
    const SearchParameters clean = parameters.sanitized();
    const std::string& cleanQuery = clean.searchText;
    if (storage::exceedsTermLimit(storage::queryInput(queryParameters(parameters, cleanQuery, {})))) return {};

    std::string included;
    std::string excluded;
    // Pieces with a leading minus go to the excluded side and keep their minus: "Rechnung -Storno
    // 4711" gives "Rechnung 4711" and "-Storno". Empty pieces were dropped before, so front() is
    // valid.
    for (const auto& piece : blankSeparatedPieces(cleanQuery)) {
        auto& side = piece.front() == '-' ? excluded : included;
        if (!side.empty()) side += ' ';
        side += piece;
    }
    included = ula::normalizeHyphenation(included);
    const std::size_t excludedTerms = clean.terms().size();
    const std::string includedWords = ula::removingNumbers(included);

    const SearchParameters base = queryParameters(parameters, ula::removingBackslashes(ula::normalizeHyphenation(cleanQuery)),
                                                  parameters.rootFolderUrlStrings);
    const std::string digits = ula::digitsOnly(included);
    const bool refoldPending = folderFoldingVersion(parts.rootFolderUrlString) < 1;
    // Words and a number together: text hits and number hits are intersected
    // (documents whose text and whose numbers match), otherwise united.
    const bool unite = (ula::characterCount(includedWords) < 3 && excludedTerms == 0) || digits.size() < 3 ||
                       parameters.searchWithQuotes;
    // The number store decides the numbers, so the text side of an
    // intersection searches the words alone: "4711 Rechnung" finds
    // "Rechnung … 4.711,50", whose text holds no word "4711". A query without
    // an included word long enough to search keeps its whole text.
    std::string textQuery = cleanQuery;
    if (!unite) {
        // The excluded pieces are joined on again, or the text search would no longer see them
        // once the query is cut down to its words.
        const std::string words = excluded.empty() ? includedWords : includedWords + " " + excluded;
        SearchParameters wordsAlone = base;
        wordsAlone.searchText = words;
        if (!storage::longEnoughTerms(storage::queryInput(wordsAlone), false).empty()) textQuery = words;
    }

    // The three searches overlap on the shared task pool (no thread is started
    // per search); each gives (is it a text search, its items).
    using Answer = std::pair<bool, std::vector<PimItem>>;
    Answer paths{true, {}};
    Answer texts{true, {}};
    Answer numbers{false, {}};
    // Each task fills an answer of its own, so no lock is needed. The answers are declared before
    // the group and may be read only after wait().
    tbb::task_group children;
    children.run([&] {
        auto matches = pathMatches(base);
        paths.second.assign(matches.begin(), matches.end());
    });
    children.run([&] {
        SearchParameters query = base;
        query.searchText = textQuery;
        query.refoldPending = refoldPending;
        auto hashes = parts.ftsDatabaseBalancer.combinedHashes(query, limit);
        if (refoldPending) {
            // merge() adds the hashes found in the previous folding; those already in the set are
            // not added twice.
            query.legacyFolding = true;
            hashes.merge(parts.ftsDatabaseBalancer.combinedHashes(query, limit));
        }
        texts.second = items(hashes);
    });
    // The bound matches the one in unite: the sides are intersected only with three digits or
    // more, so the number lookup has always run then. Skipping it for an intersection would leave
    // the number side empty and the result with it.
    if (digits.size() > 2) {
        children.run([&] {
            SearchParameters query = base;
            query.searchText = ula::digitGroups(included, "");
            numbers.second = items(parts.numbersDatabaseBalancer.combinedHashes(query, limit));
        });
    }
    children.wait();

    // Each side's hits by hash, each hash once: of one hash's items the one
    // found last (path, then text, then number search) is kept, so both
    // sides' lists are in hash order and a hash found by both takes the
    // number search's item.
    using Entry = std::pair<std::uint32_t, PimItem*>;
    // The entries point into the answers' vectors, which must not change until the result is
    // built. The stable sort keeps path items ahead of text items of the same hash, so the later
    // one replaces the earlier: paths {5, 9} and texts {5, 7} become 5 from the text lookup, then
    // 7 and 9.
    const auto byHash = [](std::initializer_list<std::vector<PimItem>*> found) {
        std::vector<Entry> entries;
        for (auto* items : found)
            for (auto& item : *items) entries.emplace_back(item.combinedHash(), &item);
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.first < b.first; });
        std::vector<Entry> last;
        last.reserve(entries.size());
        for (const auto& entry : entries) {
            if (!last.empty() && last.back().first == entry.first)
                last.back() = entry;
            else
                last.push_back(entry);
        }
        return last;
    };
    const auto textSide = byHash({&paths.second, &texts.second});
    const auto numberSide = byHash({&numbers.second});

    std::vector<PimItem> result;
    result.reserve(unite ? textSide.size() + numberSide.size() : std::min(textSide.size(), numberSide.size()));
    auto text = textSide.begin();
    auto number = numberSide.begin();
    // Merges two lists in ascending hash order. Text hashes {5, 7, 9} and number hashes {7, 8}
    // give 5, 7, 8, 9 when united and only 7 when intersected; an item is moved out of its answer
    // only when it enters the result.
    while (text != textSide.end() || number != numberSide.end()) {
        if (number == numberSide.end() || (text != textSide.end() && text->first < number->first)) {
            if (unite) result.push_back(std::move(*text->second));
            ++text;
        } else if (text == textSide.end() || number->first < text->first) {
            if (unite) result.push_back(std::move(*number->second));
            ++number;
        } else {
            result.push_back(std::move(*number->second));
            ++text;
            ++number;
        }
    }
    return result;
}

std::vector<PimItem> FolderSearch::itemsWithPathContaining(const std::string& text) const {
    auto found = parts.pimItemsDict.pimItemsWithUrlContaining(text);
    if (parts.pimItemsDict.holdsFolder()) return found;
    // The stored documents the first scan has not registered yet; a path the
    // catalogue lists already keeps the catalogue's version.
    std::unordered_set<std::string_view> listed;
    for (const PimItem& item : found) listed.insert(item.urlString());
    std::vector<PimItem> stored;
    for (auto& item : parts.databaseBalancer.pimItemsWithUrlContaining(text))
        if (!listed.contains(item.urlString())) stored.push_back(std::move(item));
    found.insert(found.end(), std::make_move_iterator(stored.begin()), std::make_move_iterator(stored.end()));
    return found;
}

std::unordered_set<PimItem> FolderSearch::pathMatches(const SearchParameters& parameters) {
    auto candidates = itemsWithPathContaining(parameters.searchText);
    // Unless both ends of the range are given, dates are ignored and no file is touched. With a
    // full range but neither kind of date selected, nothing matches.
    if (!parameters.startDate || !parameters.endDate) {
        return std::unordered_set<PimItem>(candidates.begin(), candidates.end());
    }
    const auto start = *parameters.startDate;
    const auto end = *parameters.endDate;
    const auto dates = parameters.dateSearchParameter;
    std::unordered_set<PimItem> result;
    for (auto& candidate : candidates) {
        // Each candidate costs file system queries, so cancellation is checked for every one. A
        // cancelled lookup returns nothing rather than a partial set.
        if (parts.cancellationToken && parts.cancellationToken->isCancelled()) return {};
        const std::filesystem::path file(candidate.urlString());
        bool added = false;
        if (dates.contains(DateSearchParameters::modificationDate)) {
            // Outside the range by its modification date: the creation date is not looked at.
            if (!within(dateOrEpoch(ula::fileModificationDate(file)), start, end)) continue;
            added = true;
        }
        // Still false here only when the modification date was not selected, so with both kinds
        // selected the modification date alone decides.
        if (!added && dates.contains(DateSearchParameters::creationDate)) {
            added = within(dateOrEpoch(ula::fileCreationDate(file)), start, end);
        }
        if (added) result.insert(std::move(candidate));
    }
    return result;
}

std::vector<std::int64_t> FolderSearch::hitPages(std::uint32_t combinedHash,
                                                 const std::vector<SearchHitPages::Term>& terms,
                                                 const std::optional<std::filesystem::path>& fileUrl) {
    // The batch form returns one list per document, even when there are no terms, so front()
    // exists.
    return std::move(hitPages({HitPagesDocument{combinedHash, fileUrl}}, terms).front());
}

std::vector<std::vector<std::int64_t>> FolderSearch::hitPages(const std::vector<HitPagesDocument>& documents,
                                                              const std::vector<SearchHitPages::Term>& terms) {
    // Sized once and never resized, so concurrent callbacks and tasks can each write the elements
    // of their own documents without a lock.
    std::vector<std::vector<std::int64_t>> pages(documents.size());
    if (terms.empty() || documents.empty()) return pages;
    std::vector<std::uint32_t> hashes;
    // The same hash may be given more than once; each of its places in the input receives the
    // pages.
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> positions; // of each document in `documents`
    for (std::size_t i = 0; i < documents.size(); ++i) {
        hashes.push_back(documents[i].combinedHash);
        positions[documents[i].combinedHash].push_back(i);
    }
    // Each shard's documents are matched on the thread that read their lines.
    parts.ocrRectsDatabaseBalancer.foldedLines(hashes, [&](std::uint32_t hash, const auto& lines) {
        // Uses find() because callbacks may run at the same time, and operator[] could insert into
        // the shared map.
        if (const auto found = positions.find(hash); found != positions.end())
            for (const std::size_t i : found->second) pages[i] = SearchHitPages::pages(lines, terms);
    });

    tbb::task_group pdfReads;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        // The PDF is opened only for documents whose stored lines gave no page and which come with
        // a file.
        if (!pages[i].empty() || !documents[i].fileUrl) continue;
        // The index is captured by value, as the loop moves on while the task waits or runs.
        pdfReads.run([&, i] {
            std::vector<storage::OcrFoldedLine> lines;
            {
                auto& semaphore = textLayerSemaphore();
                semaphore.wait();
                // Created after wait() has returned, so the slot is given back on every way out of
                // this block, exceptions included. The matching below runs after the slot is free.
                struct Release {
                    storage::AsyncSemaphore& semaphore;
                    ~Release() { semaphore.signal(); }
                } release{semaphore};
                const auto opening = openDocumentFile(documents[i].fileUrl->string());
                // When the file could not be opened, lines stays empty and the task goes on
                // without an error.
                if (const auto* file = std::get_if<processing::DocumentFile>(&opening))
                    for (auto& line :
                         processing::PdfTextLayer(*documents[i].fileUrl, file->readable()).normalizedPageLines())
                        lines.push_back({line.pageIndex, std::move(line.text)});
            }
            pages[i] = SearchHitPages::pages(lines, terms);
        });
    }
    pdfReads.wait();
    // Page indexes from both sources count from 0 up to here, so they are shifted once, after all
    // tasks are done: {0, 4} becomes {1, 5}.
    for (auto& documentPages : pages)
        for (auto& page : documentPages) page += 1;
    return pages;
}

void FolderSearch::deleteIndexRows(const std::set<std::uint32_t>& combinedHashes) {
    if (combinedHashes.empty()) return;
    // The number rows are deleted on another thread while this one deletes the text rows. get()
    // waits and passes on an exception from that thread; if the text deletion throws first, the
    // future's destructor still waits, so the referenced set stays valid.
    auto numbers =
        std::async(std::launch::async, [&] { parts.numbersDatabaseBalancer.deleteCombinedHashes(combinedHashes); });
    parts.ftsDatabaseBalancer.deleteCombinedHashes(combinedHashes);
    numbers.get();
}

} // namespace trovix::indexing
