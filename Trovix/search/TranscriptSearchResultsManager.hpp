#pragma once
// TranscriptSearchResultsManager — on which pages of one document does the
// recognised text contain the current query, and with how many matching rows
// per page: the hit list of the transcript pane.
//
// What is searched is the stored text of the document's OCR rows, one row per
// rectangle as the OCR store of its folder keeps it (already folded as the
// full-text index folds). The full-text index is not consulted.
//
// Search (searchResults):
//   (1) No parameters or an empty query text: no hits (and no placeholder).
//   (2) query := FtsTools::normalize(searchText), in any script, as the rows
//       are folded. A query that folds to nothing but blanks (quote
//       characters only) has no hits.
//   (3) Phrase pass: the rows whose text contains the trimmed query.
//   (4) Term pass, only when the search is no phrase search and the phrase
//       pass found nothing: the query split at every blank; a term of one
//       character or less (blanks not counted) is skipped; a row matches a
//       term when its text contains it, or — for a term with three digits or
//       more — when the row's digits, joined, contain the term's digits,
//       joined ("12x345" finds "nr 12 345"). A row matching several terms
//       counts once.
//   (5) One page hit per page with matching rows: dbId and pageIndex the
//       page, resultsCountPerPage the number of its matching rows, the text
//       one line "• " + row text per row (in row order), joined by line feeds.
//   (6) No page hit at all: the one placeholder item (dbId -1, page 0, count
//       1, the placeholder text given at construction).
//
// Threads: each search() runs on a thread of its own (SearchTasks); a new one
// asks the previous one to stop. A stopped search ends at its next row, term
// or page and hands its completion the empty set (no placeholder). Any
// thread but a search's own.

#include "Trovix/search/SearchTasks.hpp"
#include "Trovix/storage/TranscriptSearchItem.hpp"
#include "TrovixGlobal/PimItem.hpp"
#include "TrovixGlobal/SearchParameters.hpp"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace trovix::indexing {
class CoreManagerData;
}

namespace trovix::search {

using TranscriptSearchItems = std::unordered_set<storage::TranscriptSearchItem>;

class TranscriptSearchResultsManager {
public:
    using Completion = std::function<void(TranscriptSearchItems)>;

    /// `registry` must outlive the manager. `placeholderText` is the text of
    /// the placeholder item, in the interface's language.
    TranscriptSearchResultsManager(const indexing::CoreManagerData& registry, std::string placeholderText);
    /// Asks the running search to stop and waits for it.
    ~TranscriptSearchResultsManager();
    TranscriptSearchResultsManager(const TranscriptSearchResultsManager&) = delete;
    TranscriptSearchResultsManager& operator=(const TranscriptSearchResultsManager&) = delete;

    /// Stops the search started last and starts one for `item`. `completion`
    /// runs exactly once, on the search's thread.
    void search(PimItem item, std::optional<SearchParameters> parameters, Completion completion);
    /// Waits until every search started so far has ended.
    void waitUntilIdle();

    /// The search itself (see the file comment).
    TranscriptSearchItems searchResults(const std::optional<SearchParameters>& parameters, const PimItem& item,
                                        std::stop_token stop = {}) const;
    /// The document's stored rows; none when its folder is not registered.
    TranscriptSearchItems transcriptRows(const PimItem& item) const;
    /// The rows whose text contains `phrase` trimmed; nothing once stopped.
    static std::vector<storage::TranscriptSearchItem>
    rowsContainingPhrase(std::string_view phrase, const std::vector<storage::TranscriptSearchItem>& rows,
                         std::stop_token stop = {});
    /// The page hits of the matched rows; nothing once stopped.
    static TranscriptSearchItems pageItems(const std::vector<storage::TranscriptSearchItem>& matchedRows,
                                           std::stop_token stop = {});

    const std::string& placeholderText() const { return placeholder; }

private:
    const indexing::CoreManagerData& registry;
    const std::string placeholder;
    SearchTasks currentTask;
};

} // namespace trovix::search
