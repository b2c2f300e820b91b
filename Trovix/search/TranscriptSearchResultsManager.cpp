// Page hits of the transcript — see TranscriptSearchResultsManager.hpp.
#include "Trovix/search/TranscriptSearchResultsManager.hpp"

#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/search/internal/TextMatch.hpp"
#include "Trovix/storage/FtsTools.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <algorithm>
#include <map>

namespace trovix::search {
using internal::contains;

namespace {

using storage::TranscriptSearchItem;

// Rows in a fixed order (the store hands them over as a set).
std::vector<TranscriptSearchItem> ordered(const TranscriptSearchItems& rows) {
    // Sorting by page and then by dbId gives the joined page texts the same line order on every
    // search, since an unordered_set promises no order.
    std::vector<TranscriptSearchItem> list(rows.begin(), rows.end());
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a.pageIndex != b.pageIndex ? a.pageIndex < b.pageIndex : a.dbId < b.dbId;
    });
    return list;
}

} // namespace

TranscriptSearchResultsManager::TranscriptSearchResultsManager(const indexing::CoreManagerData& registry,
                                                               std::string placeholderText)
    : registry(registry), placeholder(std::move(placeholderText)) {}

// currentTask is declared last and so destroyed first: its threads are stopped and joined while
// the registry reference and the placeholder they read still exist.
TranscriptSearchResultsManager::~TranscriptSearchResultsManager() = default;

void TranscriptSearchResultsManager::search(PimItem item, std::optional<SearchParameters> parameters,
                                            Completion completion) {
    // The arguments are moved into the closure because the thread goes on after this call returns.
    currentTask.start([this, item = std::move(item), parameters = std::move(parameters),
                       completion = std::move(completion)](std::stop_token stop) {
        auto found = searchResults(parameters, item, stop);
        // Testing again here catches a stop that came after the last check in searchResults; a
        // full result is then dropped for the empty set.
        completion(stop.stop_requested() ? TranscriptSearchItems{} : std::move(found));
    });
}

void TranscriptSearchResultsManager::waitUntilIdle() {
    currentTask.waitUntilIdle();
}

TranscriptSearchItems TranscriptSearchResultsManager::transcriptRows(const PimItem& item) const {
    const auto engine = registry.manager(item.rootFolderUrl());
    if (!engine) return {};
    return engine->ocrRectsDatabaseBalancer().transcriptSearchResults(item.combinedHash());
}

std::vector<TranscriptSearchItem> TranscriptSearchResultsManager::rowsContainingPhrase(
    std::string_view phrase, const std::vector<TranscriptSearchItem>& rows, std::stop_token stop) {
    const std::string trimmed = ula::trimmingWhitespace(phrase);
    std::vector<TranscriptSearchItem> kept;
    for (const auto& row : rows) {
        if (stop.stop_requested()) return {};
        if (contains(row.stringContent, trimmed)) kept.push_back(row);
    }
    return kept;
}

TranscriptSearchItems TranscriptSearchResultsManager::pageItems(const std::vector<TranscriptSearchItem>& matchedRows,
                                                                std::stop_token stop) {
    // Gathers the rows per page: matching rows "alpha" and "beta" on page 3 become one entry with
    // count 2 and the lines "• alpha" and "• beta".
    std::map<std::int64_t, std::pair<std::int64_t, std::string>> pages; // page → (rows, text)
    for (const auto& row : matchedRows) {
        if (stop.stop_requested()) return {};
        auto& [count, text] = pages[row.pageIndex];
        // The count is read before it is raised, so only a page's first row goes without a leading
        // line feed.
        text += (count == 0 ? "" : "\n") + std::string("• ") + row.stringContent;
        ++count;
    }
    TranscriptSearchItems hits;
    for (auto& [page, hit] : pages) {
        if (stop.stop_requested()) return {};
        hits.insert({ula::Uuid::random(), page, page, hit.first, std::move(hit.second)});
    }
    return hits;
}

TranscriptSearchItems TranscriptSearchResultsManager::searchResults(const std::optional<SearchParameters>& parameters,
                                                                    const PimItem& item, std::stop_token stop) const {
    if (!parameters || parameters->searchText.empty()) return {};
    const auto rows = ordered(transcriptRows(item));
    const std::string query = storage::FtsTools::normalize(parameters->searchText, false);
    if (ula::trimmingWhitespace(query).empty()) return {};

    auto matched = rowsContainingPhrase(query, rows, stop);
    // A stopped phrase pass also comes back empty and gets here; the checks below then end the
    // search before a hit is made.
    if (!parameters->searchWithQuotes && matched.empty()) {
        std::vector<bool> taken(rows.size(), false);
        // Without a further blank, end is the query's size and start becomes size + 1, which ends
        // the loop. For "ab " the pieces are "ab" and an empty one, which the length test skips.
        for (std::size_t start = 0; start <= query.size();) {
            const auto end = std::min(query.find(' ', start), query.size());
            const std::string term = query.substr(start, end - start);
            start = end + 1;
            if (stop.stop_requested()) return {};
            std::string letters = term;
            std::erase(letters, ' ');
            if (ula::characterCount(letters) <= 1) continue;
            const std::string termDigits = ula::digitGroups(term, "");
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (stop.stop_requested()) return {};
                const auto& text = rows[i].stringContent;
                // The three-digit minimum also keeps out a term without digits, whose empty digit
                // string would be found in every row. The term "2024-17" becomes "202417" and so
                // matches a row reading "2024 / 17".
                if (contains(text, term) ||
                    (ula::characterCount(termDigits) >= 3 && contains(ula::digitGroups(text, ""), termDigits)))
                    taken[i] = true;
            }
        }
        // Collecting by flag keeps the matches in row order, whichever term hit first, and lists a
        // row once.
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (taken[i]) matched.push_back(rows[i]);
    }
    if (stop.stop_requested()) return {};
    auto hits = pageItems(matched, stop);
    // pageItems returns nothing when stopped as well, so stop is tested again to keep the
    // placeholder out of a cancelled search.
    if (hits.empty() && !stop.stop_requested()) hits.insert({ula::Uuid::random(), -1, 0, 1, placeholder});
    return hits;
}

} // namespace trovix::search
