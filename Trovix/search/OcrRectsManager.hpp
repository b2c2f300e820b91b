#pragma once
// OcrRectsManager — the stored word rectangles of one page of a document that
// match the current query: what the detail pane draws over the page image.
//
// Selection (matchingOcrRects), over the rectangles the OCR store of the
// document's folder keeps for that page:
//   (1) phrase := the query text folded as the full-text index folds it
//       (FtsTools::normalize, in any script), trimmed; terms := the phrase
//       split at every blank, empty pieces dropped.
//   (2) Phrase pass: a rectangle of the page whose folded text contains the
//       phrase is selected. A phrase search (searchWithQuotes) stops here.
//   (3) Term pass: a rectangle of the page is selected when its text contains
//       a term, or when the term holds three digits or more and the digits of
//       the rectangle's text, joined, contain the term's digits, joined — so
//       "12x345" finds "nr 12 345" whatever separators either side uses.
//   (4) No folder engine, an empty query text or an empty phrase (a query of
//       quote characters only) selects nothing.
//
// Threads: each loadOcrRects() runs on a thread of its own (SearchTasks); a
// new one asks the previous one to stop, and a stopped selection ends with
// the empty set at its next rectangle. Any thread but a selection's own.

#include "Trovix/search/SearchTasks.hpp"
#include "TrovixGlobal/OcrRect.hpp"
#include "TrovixGlobal/PimItem.hpp"
#include "TrovixGlobal/SearchParameters.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <unordered_set>

namespace trovix::indexing {
class CoreManagerData;
}

namespace trovix::search {

class OcrRectsManager {
public:
    using Completion = std::function<void(std::unordered_set<OcrRect>)>;

    /// `registry` must outlive the manager.
    explicit OcrRectsManager(const indexing::CoreManagerData& registry);
    /// Asks the running selection to stop and waits for it.
    ~OcrRectsManager();
    OcrRectsManager(const OcrRectsManager&) = delete;
    OcrRectsManager& operator=(const OcrRectsManager&) = delete;

    /// Stops the selection started last and starts one for `pageIndex` of
    /// `item`. `completion` runs exactly once, on the selection's thread: with
    /// the empty set when there are no parameters (at once), when the store
    /// can't be read or when the selection was stopped, else with the match.
    void loadOcrRects(PimItem item, std::optional<SearchParameters> parameters, std::int64_t pageIndex,
                      Completion completion);
    /// Asks the selection started last to stop.
    void cancel();
    /// Waits until every selection started so far has ended.
    void waitUntilIdle();

    /// The selection itself (see the file comment); the empty set once `stop`
    /// is requested. Throws what the store throws.
    static std::unordered_set<OcrRect> matchingOcrRects(const indexing::CoreManagerData& registry, const PimItem& item,
                                                        const SearchParameters& parameters, std::int64_t pageIndex,
                                                        std::stop_token stop = {});

private:
    const indexing::CoreManagerData& registry;
    SearchTasks currentTask;
};

} // namespace trovix::search
