// Hits and rectangles of the shown document — see TranscriptSearchResultsViewModel.hpp.
#include "Trovix/models/detail/TranscriptSearchResultsViewModel.hpp"

#include "Platform/Executor.hpp"
#include "Trovix/models/detail/LocalizedStringKey.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaTools/Utf8.hpp"

#include <algorithm>
#include <cassert>

namespace trovix::models::detail {
namespace {

// Each load request starts up to two asynchronous lookups, one for a page's word rectangles and
// one for the document's hits, and their results are published through setters that emit change
// signals. A worker hands over an unordered set, the callback moves it to the main queue, and only
// there is the captured generation compared with the counter, the set sorted and the fields
// filled. Rectangles are looked up for each load that has a document, while the hit search depends
// on isSameTranscriptSearch. The counters change on the main thread, so they need no lock.
std::int64_t pageOf(const OcrRect& rect) {
    return rect.pageIndex();
}
std::int64_t pageOf(const storage::TranscriptSearchItem& item) {
    return item.pageIndex;
}

// Pages 4, 0, 2 come out as 0, 2, 4. Entries of one page stay in the order the set yields them,
// which is unspecified, so nothing may rely on the order within a page.
template <typename T> std::vector<T> sortedByPage(const std::unordered_set<T>& set) {
    std::vector<T> list(set.begin(), set.end());
    std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) { return pageOf(a) < pageOf(b); });
    return list;
}

} // namespace

TranscriptSearchResultsViewModel::TranscriptSearchResultsViewModel(DetailsViewModel& details, const DetailsHost& host,
                                                                   const indexing::CoreManagerData& registry,
                                                                   QObject* parent)
    : QObject(parent), host(host), lifetime(std::make_shared<TranscriptSearchResultsViewModel*>(this)),
      ocrRectsManager(registry),
      transcriptSearchResultsManager(registry,
                                     LocalizedStringKey(QString::fromUtf8(placeholderKey)).localizedText().toStdString()) {
    // A direct connection runs loadTranscript inside the emit, so the marker of the old rectangles
    // is already cleared when the signal returns.
    connect(&details, &DetailsViewModel::loadTranscriptRequested, this,
            &TranscriptSearchResultsViewModel::loadTranscript, Qt::DirectConnection);
}

TranscriptSearchResultsViewModel::~TranscriptSearchResultsViewModel() {
    lifetime.reset();
    ocrRectsManager.cancel();
}

void TranscriptSearchResultsViewModel::onMainQueue(std::function<void()> work) {
    std::weak_ptr<TranscriptSearchResultsViewModel*> alive = lifetime;
    ula::runOnMainQueue([alive, work = std::move(work)] {
        // The check and the work share one turn of the main queue, and the model is destroyed on
        // that same thread, so it cannot go away between the two.
        if (!alive.expired()) work();
    });
}

void TranscriptSearchResultsViewModel::waitForSearches() {
    // Waiting on the main thread would block the queue on which the results are published.
    assert(!platform::isMainThread());
    ocrRectsManager.waitUntilIdle();
    transcriptSearchResultsManager.waitUntilIdle();
}

void TranscriptSearchResultsViewModel::loadTranscript(const OptionalPimItem& item,
                                                      const OptionalSearchParameters& parameters,
                                                      std::int64_t pageIndex) {
    assert(platform::isMainThread());
    // Only the marker is cleared; the old rectangles stay in ocrRects_ until new ones arrive, so a
    // reader has to check the marker first.
    setOcrRectsPage(std::nullopt);
    const std::int64_t generation = ++ocrRectsLoadCount_;
    // Leaving after the counter has moved means that rectangles still on their way for the
    // previous document are dropped as well.
    if (!item) return;

    ocrRectsManager.loadOcrRects(
        *item, parameters, pageIndex,
        [this, generation, page = std::make_pair(item->urlString(), pageIndex)](std::unordered_set<OcrRect> rects) {
            onMainQueue([this, generation, page, rects = std::move(rects)] {
                if (generation != ocrRectsLoadCount_) return;
                setOcrRects(sortedByPage(rects));
                // Set after the rectangles, so whoever reacts to the marker finds the matching
                // list in place.
                setOcrRectsPage(page);
            });
        });

    if (isSameTranscriptSearch(item->urlString())) return;
    // Queued as a reset is, so a reset requested before this load empties the list before the
    // search starts, not after.
    onMainQueue([this, item = *item, parameters] { startSearch(item, parameters); });
}

void TranscriptSearchResultsViewModel::startSearch(const PimItem& item, const OptionalSearchParameters& parameters) {
    setBusy(true);
    setItems({});
    setItemsUrlString(std::nullopt);
    const std::int64_t generation = ++searchGeneration;
    transcriptSearchResultsManager.search(
        item, parameters, [this, generation, url = item.urlString()](trovix::search::TranscriptSearchItems hits) {
            onMainQueue([this, generation, url, hits = std::move(hits)] {
                if (generation != searchGeneration) return;
                setItems(sortedByPage(hits));
                setItemsUrlString(url);
                setBusy(false);
            });
        });
}

bool TranscriptSearchResultsViewModel::isSameTranscriptSearch(const std::string& urlString) {
    const auto current = host.searchParameters();
    const std::optional<platform::WallTime> start = current ? current->startDate : std::nullopt;
    const std::optional<platform::WallTime> end = current ? current->endDate : std::nullopt;
    const OptionalString inside = current && current->searchInsideUrl
                                      ? OptionalString(ula::composedIfUtf8(current->searchInsideUrl->string()))
                                      : std::nullopt;
    const OptionalString text = current ? OptionalString(current->searchText) : std::nullopt;

    // An absent query text never counts as the same search: two empty optionals would compare
    // equal, hence the separate test that currentSearchString is set. This also makes the first
    // load in search mode, and the first after a reset, start a search.
    const bool same = host.userinterfaceState() != models::search::UserinterfaceStates::search ||
                      (currentStart == start && currentEnd == end && currentUrlString == urlString &&
                       currentSearchInsideUrlString == inside && currentSearchString && currentSearchString == text);
    // Recorded only after the comparison, which needs the previous values.
    currentStart = start;
    currentEnd = end;
    currentUrlString = urlString;
    currentSearchInsideUrlString = inside;
    currentSearchString = text;
    return same;
}

void TranscriptSearchResultsViewModel::resetTranscriptRequested() {
    onMainQueue([this] { clearTranscriptResults(); });
}

void TranscriptSearchResultsViewModel::clearTranscriptResults() {
    assert(platform::isMainThread());
    ++searchGeneration; // a search still running must not fill the list again
    setItems({});
    setItemsUrlString(std::nullopt);
    setBusy(false);
    currentUrlString.reset();
    currentSearchInsideUrlString.reset();
    currentSearchString.reset();
    currentStart.reset();
    currentEnd.reset();
}

// The field is assigned before the signal goes out, so a slot that calls items() reads the new
// list. The other setters keep this order.
void TranscriptSearchResultsViewModel::setItems(TranscriptSearchItemList items) {
    if (items == items_) return;
    items_ = std::move(items);
    Q_EMIT itemsChanged();
}

void TranscriptSearchResultsViewModel::setOcrRects(OcrRectList rects) {
    if (rects == ocrRects_) return;
    ocrRects_ = std::move(rects);
    Q_EMIT ocrRectsChanged();
}

void TranscriptSearchResultsViewModel::setBusy(bool value) {
    if (value == busy) return;
    busy = value;
    Q_EMIT isLoadTranscriptResultsBusyChanged();
}

void TranscriptSearchResultsViewModel::setItemsUrlString(const OptionalString& url) {
    if (url == itemsUrlString_) return;
    itemsUrlString_ = url;
    Q_EMIT itemsUrlStringChanged();
}

void TranscriptSearchResultsViewModel::setOcrRectsPage(const OcrRectsPage& page) {
    if (page == ocrRectsPage_) return;
    ocrRectsPage_ = page;
    Q_EMIT ocrRectsPageChanged();
}

} // namespace trovix::models::detail
