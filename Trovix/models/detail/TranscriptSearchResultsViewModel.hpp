#pragma once
// TranscriptSearchResultsViewModel — for the document the detail pane shows:
// the pages whose recognised text contains the current query (items, one hit
// per page in page order, for the transcript pane) and the matching word
// rectangles of the shown page (ocrRects, for the page view).
//
// It follows the detail model's loadTranscriptRequested. For each
// (document, parameters, page):
//   - the rectangles of that page are selected again (OcrRectsManager);
//   - the hit list is searched again (TranscriptSearchResultsManager) only in
//     search mode and only when the document, the query text, the date limits
//     or the folder searched inside differ from the last search (the
//     same-search test compares with the global state's current search).
// A load without a document only marks the rectangles as loading.
//
// Ready markers for readers that wait (the remote-control endpoints):
// itemsUrlString names the document whose hits `items` holds (nothing while a
// search runs and after a reset); ocrRectsPage names the (document, page)
// whose rectangles `ocrRects` holds (nothing while they load).
//
//   (1) Generations: only the latest load's rectangles and the latest
//       search's hits are published; a result that arrives after a newer
//       load or search started, or after a reset, is dropped. So the page
//       view never draws the rectangles of another page, and the hit list
//       never names a document other than the one searched last.
//   (2) A reset (resetTranscriptRequested) empties the hit list, ends its
//       busy state and forgets the last search, so the next load in search
//       mode searches again; the rectangles stay.
// Observed properties notify only when their value changes.
//
// Main thread only, including destruction; the searches run on threads of
// their own and reach the model through the main executor, not after it is
// gone.

#include "Trovix/models/detail/DetailsHost.hpp"
#include "Trovix/models/detail/DetailsViewModel.hpp"
#include "Trovix/search/OcrRectsManager.hpp"
#include "Trovix/search/TranscriptSearchResultsManager.hpp"

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace trovix::models::detail {

using TranscriptSearchItemList = std::vector<storage::TranscriptSearchItem>;
using OcrRectList = std::vector<OcrRect>;
/// (urlString, page).
using OcrRectsPage = std::optional<std::pair<std::string, std::int64_t>>;
using OptionalString = std::optional<std::string>;

class TranscriptSearchResultsViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(trovix::models::detail::TranscriptSearchItemList items READ items NOTIFY itemsChanged)
    Q_PROPERTY(trovix::models::detail::OcrRectList ocrRects READ ocrRects NOTIFY ocrRectsChanged)
    Q_PROPERTY(bool isLoadTranscriptResultsBusy READ isLoadTranscriptResultsBusy NOTIFY
                   isLoadTranscriptResultsBusyChanged)
    Q_PROPERTY(trovix::models::detail::OptionalString itemsUrlString READ itemsUrlString NOTIFY itemsUrlStringChanged)
    Q_PROPERTY(trovix::models::detail::OcrRectsPage ocrRectsPage READ ocrRectsPage NOTIFY ocrRectsPageChanged)

public:
    /// The key of the placeholder item's text, shown when no page matches.
    static constexpr const char* placeholderKey = "<can't assign search term>";

    /// Follows `details`; `host` and `registry` must outlive the model.
    TranscriptSearchResultsViewModel(DetailsViewModel& details, const DetailsHost& host,
                                     const indexing::CoreManagerData& registry, QObject* parent = nullptr);
    ~TranscriptSearchResultsViewModel() override;

    /// The reaction to a load of the detail pane.
    void loadTranscript(const OptionalPimItem& item, const OptionalSearchParameters& parameters,
                        std::int64_t pageIndex);
    /// The global state's transcript reset; handled in a later turn of the
    /// main queue.
    void resetTranscriptRequested();
    /// Rule 2, at once.
    void clearTranscriptResults();
    /// True when the hit list of `urlString` need not be searched again (see
    /// the file comment); records the current search either way.
    bool isSameTranscriptSearch(const std::string& urlString);

    const TranscriptSearchItemList& items() const { return items_; }
    const OcrRectList& ocrRects() const { return ocrRects_; }
    bool isLoadTranscriptResultsBusy() const { return busy; }
    const OptionalString& itemsUrlString() const { return itemsUrlString_; }
    const OcrRectsPage& ocrRectsPage() const { return ocrRectsPage_; }
    std::int64_t ocrRectsLoadCount() const { return ocrRectsLoadCount_; }

    /// Waits until no search runs (their results may still be queued on the
    /// main executor). Not on the main thread.
    void waitForSearches();

Q_SIGNALS:
    void itemsChanged();
    void ocrRectsChanged();
    void isLoadTranscriptResultsBusyChanged();
    void itemsUrlStringChanged();
    void ocrRectsPageChanged();

private:
    void startSearch(const PimItem& item, const OptionalSearchParameters& parameters);
    void onMainQueue(std::function<void()> work);
    void setItems(TranscriptSearchItemList items);
    void setOcrRects(OcrRectList rects);
    void setBusy(bool value);
    void setItemsUrlString(const OptionalString& url);
    void setOcrRectsPage(const OcrRectsPage& page);

    const DetailsHost& host;
    // Closures queued on the main executor hold a weak reference to this.
    std::shared_ptr<TranscriptSearchResultsViewModel*> lifetime;

    TranscriptSearchItemList items_;
    OcrRectList ocrRects_;
    bool busy = false;
    OptionalString itemsUrlString_;
    OcrRectsPage ocrRectsPage_;
    std::int64_t ocrRectsLoadCount_ = 0;
    std::int64_t searchGeneration = 0;

    // The recorded search of the same-search test.
    OptionalString currentUrlString;
    OptionalString currentSearchInsideUrlString;
    OptionalString currentSearchString;
    std::optional<platform::WallTime> currentStart;
    std::optional<platform::WallTime> currentEnd;

    // Last: their threads end before the fields above go.
    trovix::search::OcrRectsManager ocrRectsManager;
    trovix::search::TranscriptSearchResultsManager transcriptSearchResultsManager;
};

} // namespace trovix::models::detail
