// The detail pane's state — see DetailsViewModel.hpp.
#include "Trovix/models/detail/DetailsViewModel.hpp"

#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/indexing/BalancedDataManager.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/processing/ImageCache.hpp"
#include "Trovix/processing/PagePictureDiskCache.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/NavTiming.hpp"

#include <algorithm>
#include <cassert>
#include <string>

namespace trovix::models::detail {
namespace {

// Used for pictures taken straight from the memory cache, where no load supplies the ratio. A
// width of zero gives 0.0.
double heightRatioOf(const processing::Bitmap& image) {
    return image.width > 0 ? static_cast<double>(image.height) / image.width : 0.0;
}

} // namespace

// Two empty values count as the same, one empty and one filled as different. Whatever the item's
// own comparison leaves out is not noticed here, so setItem() checks state and hash as well.
bool isDifferentItem(const OptionalPimItem& a, const OptionalPimItem& b) {
    if (a.has_value() != b.has_value()) return true;
    return a && !(*a == *b);
}

DetailsViewModel::DetailsViewModel(const indexing::CoreManagerData& registry, platform::SettingsStore& settings,
                                   processing::ImageCache& imageCache, processing::PdfPagePreview& renderer,
                                   QObject* parent)
    : QObject(parent), registry(registry), settings(settings), cache(imageCache),
      lifetime(std::make_shared<DetailsViewModel*>(this)),
      imageLoader(imageCache, renderer, [this](const PimItem& item) { return openDocumentFile(item); }),
      thumbnailsLoader(imageCache, renderer, processing::PagePictureDiskCache::shared(),
                       [this](const PimItem& item) { return openDocumentFile(item); }) {
    const auto stored = settings.value(SettingsKeys::zoomLevelBackingField);
    if (!stored || !stored->is_number()) return;
    setZoomLevel(stored->get<double>());
    // Set here as well as in zoomRule(): a stored zoom equal to the initial one makes zoomRule()
    // return early, and showDefaultZoom() would then override the user's choice.
    zoomChosen_ = true;
}

processing::DocumentFileOpening DetailsViewModel::openDocumentFile(const PimItem& item) const {
    return registry.openDocumentFile(item);
}

// Folder subscriptions are removed first, as far as their engines still exist. Resetting
// `lifetime` then makes each queued main-queue step find its weak pointer expired and return
// before it touches a member.
DetailsViewModel::~DetailsViewModel() {
    if (pendingSelectionTimer) platform::Scheduler::shared().cancel(*pendingSelectionTimer);
    for (const auto& [url, observation] : bdmCancellables)
        if (auto engine = observation.engine.lock())
            engine->throttledModififiedFilesUpdater().refreshItemsSubject().unsubscribe(observation.subscription);
    lifetime.reset();
    stateWatchTask.cancel();
    imageLoader.cancel();
    thumbnailsLoader.show(std::nullopt, 0, {});
}

void DetailsViewModel::waitForBackgroundWork() {
    // The wait blocks its thread until both loaders are idle, which must not happen to the main
    // thread, where the results are shown.
    assert(!platform::isMainThread());
    imageLoader.waitUntilIdle();
    thumbnailsLoader.waitUntilIdle();
}

// --- Selection ------------------------------------------------------------------------

void DetailsViewModel::detailsItemSelected(const OptionalPimItem& item, const OptionalSearchParameters& parameters) {
    assert(platform::isMainThread());
    auto& scheduler = platform::Scheduler::shared();
    if (pendingSelectionTimer) scheduler.cancel(*pendingSelectionTimer);
    const auto generation = ++selectionGeneration;
    std::weak_ptr<DetailsViewModel*> alive = lifetime;
    pendingSelectionTimer = scheduler.after(
        platform::seconds(selectionDebounceSeconds), [this, alive, generation, item, parameters] {
            ula::runOnMainQueue([this, alive, generation, item, parameters] {
                // Cancelling can't call back a timer that fired already and queued this step. With
                // two quick selections numbered 1 and 2, the first step finds 1 against 2 and
                // drops out.
                if (alive.expired() || generation != selectionGeneration) return;
                pendingSelectionTimer.reset();
                selectionStep(item, parameters);
            });
        });
}

void DetailsViewModel::selectionStep(const OptionalPimItem& selected, const OptionalSearchParameters& parameters) {
    ula::navTiming("DetailsVM sink received");
    OptionalPimItem candidate = selected;
    // A list copy of the shown document that is not processed yet while the
    // shown one is keeps the shown record.
    if (item_ && candidate && item_->urlString() == candidate->urlString() &&
        item_->combinedHash() == candidate->combinedHash() &&
        item_->processingState() == PimItemProcessingStates::complete &&
        candidate->processingState() != PimItemProcessingStates::complete)
        candidate = item_;
    // Compared with itemOld_, the last version taken over, by id, URL and processing state. A new
    // state of the same document therefore counts as a new selection and loads it again.
    const bool sameItem =
        (!itemOld_ && !candidate) || (itemOld_ && candidate && itemOld_->id() == candidate->id() &&
                                      itemOld_->urlString() == candidate->urlString() &&
                                      itemOld_->processingState() == candidate->processingState());
    if (sameItem) {
        // The shown document under another search (a new query selecting it
        // again within one debounce): the page stays, its marks follow.
        if (item_ && parameters != searchParameters_) remark(parameters);
        ula::navTiming("DetailsVM sink skipped (same item)");
        return;
    }
    // Done before the item changes, as page 0 is valid for any document. Coming from another page,
    // pageRule() starts a load for the document still held; the loadDetails() below cancels it and
    // outdates its result.
    setPageIndex(0);
    itemOld_ = candidate;
    setItem(candidate);
    searchParameters_ = parameters;
    // Called directly because going from page 0 to page 0 triggers nothing in pageRule(), yet the
    // new document must load.
    loadDetails(candidate, 0, parameters);
}

// --- Loading ----------------------------------------------------------------------------

void DetailsViewModel::loadDetails(const OptionalPimItem& item, std::int64_t pageIndex,
                                   const OptionalSearchParameters& parameters) {
    assert(platform::isMainThread());
    ula::navTiming("loadDetails called");
    startStateWatch(item);
    // The request without an item and with page -1 goes out first in every case. For an empty
    // selection or a folder it stays the only one; for other items the real request follows at the
    // end.
    Q_EMIT loadTranscriptRequested(std::nullopt, parameters, -1);
    searchParameters_ = parameters;
    imageLoader.cancel();
    // cancel() stops the loader, but a picture already queued for the main thread would still
    // arrive. The new generation makes that step drop out.
    const auto generation = ++loadGeneration_;
    // The page count is known before the thumbnails are made (they may be
    // drawn now, page by page): the page counter and the last-page command
    // read it at once, and never the count of the document shown before.
    if (!item || pimImageContainer_.url != item->url() || pimImageContainer_.totalPageCount != item->totalPageCount())
        setPimImageContainer(item ? PimImageContainer{item->url(), item->totalPageCount()} : PimImageContainer{});
    showThumbnails(item && item->type() != PimItemTypes::folder ? item : std::nullopt);
    if (!item) {
        setViewIsBusy(false);
        setImageObject(nullptr);
        return;
    }
    // A folder has no page to load. The method ends before the picture is touched and before a
    // transcript is asked for.
    if (item->type() == PimItemTypes::folder) {
        setViewIsBusy(false);
        return;
    }

    // A page in memory, often one rendered ahead, is shown within this call and the pane never
    // turns busy.
    if (auto cached = imageLoader.cachedPage(*item, pageIndex)) {
        ula::navTiming("loadDetails CACHE HIT (sync)");
        showImage(cached, heightRatioOf(*cached), *item, pageIndex);
        ula::navTiming("loadDetails imageObject set (cache)");
    } else {
        ula::navTiming("loadDetails CACHE MISS → async load");
        setViewIsBusy(true);
        std::weak_ptr<DetailsViewModel*> alive = lifetime;
        imageLoader.load(*item, pageIndex,
                         [this, alive, generation, item = *item, pageIndex](DetailImage image, double ratio) {
                             ula::navTiming("async image loaded → runOnMain");
                             // The loader calls back on its own thread, while the properties
                             // belong to the main thread. A stale result is dropped without
                             // clearing the busy state, which is up to the newer load.
                             ula::runOnMainQueue([this, alive, generation, item, pageIndex, image, ratio] {
                                 if (alive.expired() || generation != loadGeneration_) return;
                                 showImage(image, ratio, item, pageIndex);
                                 ula::navTiming("imageObject set (async) ✅ DONE");
                             });
                         });
    }

    Q_EMIT loadTranscriptRequested(item, parameters, pageIndex);
}

// Called on each page turn too, so it returns at once while URL, hash, state and page count are
// unchanged; otherwise all thumbnails would be made again for every page.
void DetailsViewModel::showThumbnails(const OptionalPimItem& item) {
    const bool same = item && thumbnailsItem && item->urlString() == thumbnailsItem->urlString() &&
                      item->combinedHash() == thumbnailsItem->combinedHash() &&
                      item->processingState() == thumbnailsItem->processingState() &&
                      item->totalPageCount() == thumbnailsItem->totalPageCount();
    if (same || (!item && !thumbnailsItem)) return;
    thumbnailsItem = item;
    heldThumbnails.removeAllObjects();
    // Thumbnails of the former document may still be on their way. They carry the old generation,
    // so thumbnailLoaded() refuses them; page numbers alone would not tell the documents apart.
    const auto generation = ++thumbnailGeneration;
    std::weak_ptr<DetailsViewModel*> alive = lifetime;
    thumbnailsLoader.show(item, thumbnailBytesLimit,
                          [this, alive, generation](std::int64_t page, auto image, bool asked) {
                              ula::runOnMainQueue([this, alive, generation, page, image = std::move(image), asked] {
                                  if (!alive.expired()) thumbnailLoaded(generation, page, image, asked);
                              });
                          });
}

void DetailsViewModel::thumbnailLoaded(std::uint64_t generation, std::int64_t page,
                                       std::shared_ptr<const processing::Bitmap> image, bool asked) {
    if (generation != thumbnailGeneration) return;
    const auto cost = processing::ImageMemoryCache::memoryCost(*image);
    // The background pass takes only the room left: a thumbnail asked for
    // stays until newer ones asked for need its room.
    if (!asked && heldThumbnails.totalCost() + cost > heldThumbnails.totalCostLimit()) return;
    if (heldThumbnails.totalCost() == 0) ula::navTiming("thumbnails set");
    heldThumbnails.setObject(std::to_string(page), std::move(image), cost);
    Q_EMIT thumbnailArrived(page);
}

// Returns at once. On null the page has been asked for from the loader, and thumbnailArrived()
// tells the view when to ask again.
std::shared_ptr<const processing::Bitmap> DetailsViewModel::thumbnail(std::int64_t page) {
    assert(platform::isMainThread());
    if (auto held = heldThumbnails.object(std::to_string(page))) return held;
    thumbnailsLoader.want(page);
    return nullptr;
}

// Repeats only the transcript requests, first the empty one, then the one for the current page.
// The picture is left alone. item_ must be set; selectionStep() checks that before calling.
void DetailsViewModel::remark(const OptionalSearchParameters& parameters) {
    searchParameters_ = parameters;
    Q_EMIT loadTranscriptRequested(std::nullopt, parameters, -1);
    if (item_->type() != PimItemTypes::folder) Q_EMIT loadTranscriptRequested(item_, parameters, pageIndex_);
}

void DetailsViewModel::showImage(const DetailImage& image, double heightRatio, const PimItem& item,
                                 std::int64_t page) {
    // Remembers how wide a picture shown in low-resolution mode was. setPictureWidthNeeded()
    // compares with it to decide when low pictures suffice again.
    if (image && imageLoader.lowResolution()) lowPictureWidth_ = image->width;
    setViewIsBusy(false);
    setHeightRatio(heightRatio);
    setImageObject(image);
    if (!image || item.totalPageCount() < 2) return;
    std::vector<std::int64_t> neighbours;
    // The next page comes first, as pages are rendered ahead in this order. On page 2 of 5 pages
    // the list is 3, 1; on page 0 it is just 1, and on the last page just the one before.
    if (page + 1 < item.totalPageCount()) neighbours.push_back(page + 1);
    if (page > 0) neighbours.push_back(page - 1);
    imageLoader.renderAhead(item, std::move(neighbours));
}

// --- Rules of the observed properties ---------------------------------------------------

void DetailsViewModel::setPageIndex(qint64 page) {
    const qint64 old = pageIndex_;
    pageIndex_ = page;
    if (page != old) Q_EMIT pageIndexChanged();
    pageRule(old);
}

void DetailsViewModel::pageRule(qint64 oldPage) {
    if (pageIndex_ == oldPage) return;
    // No item, or a count below 2, is treated as a single page, so the index can only be 0.
    const std::int64_t count = item_ && item_->totalPageCount() >= 2 ? item_->totalPageCount() : 1;
    if (pageIndex_ < 0) return setPageIndex(0);
    if (pageIndex_ >= count) return setPageIndex(count - 1);
    // pageIndexOld is the page loaded last. Stepping past the end from the last page is corrected
    // back to that same page, which then needs no new load.
    if (pageIndex_ != pageIndexOld) {
        pageIndexOld = pageIndex_;
        loadDetails(item_, pageIndex_, searchParameters_);
    }
}

void DetailsViewModel::setZoomLevel(double zoom) {
    const double old = zoomLevel_;
    zoomLevel_ = zoom;
    if (zoom != old) Q_EMIT zoomLevelChanged();
    zoomRule(old);
}

void DetailsViewModel::zoomRule(double oldZoom) {
    if (zoomLevel_ == oldZoom) return;
    // A value out of range returns through a nested setter call with the limit, so only a zoom
    // within the limits reaches the settings.
    if (zoomLevel_ < globalMinZoomLevel) return setZoomLevel(globalMinZoomLevel);
    if (zoomLevel_ > globalMaxZoomLevel) return setZoomLevel(globalMaxZoomLevel);
    try {
        settings.set(SettingsKeys::zoomLevelBackingField, zoomLevel_);
    } catch (const platform::SettingsError& error) {
        // A failed write is only logged: the zoom stays in use for this session and still counts
        // as chosen.
        ula::logMessage(std::string("[Details] zoom level not stored: ") + error.what());
    }
    zoomChosen_ = true;
}

// Switches the resolution by the width the view needs. With a low picture 600 wide, a need of 900
// turns the low resolution off and loads the page again; a later need of 600 turns it back on for
// the pages to come.
void DetailsViewModel::setPictureWidthNeeded(int pixels) {
    if (!imageLoader.lowResolution()) {
        // The sharp picture shown stays; the next pages are drawn faster.
        if (lowPictureWidth_ > 0 && pixels <= lowPictureWidth_) imageLoader.setLowResolution(true);
        return;
    }
    if (!imageObject_ || imageObject_->width >= pixels) return;
    // Must come before the load: the loader reads this setting when it looks for the page and
    // would otherwise return the low picture from memory.
    imageLoader.setLowResolution(false);
    loadFullSizePicture();
}

void DetailsViewModel::loadFullSizePicture() {
    if (!item_) return;
    std::weak_ptr<DetailsViewModel*> alive = lifetime;
    // Uses the current generation without raising it, so any later loadDetails() outdates this
    // result. The pane does not turn busy, and the picture shown stays until the sharper one
    // arrives.
    imageLoader.load(*item_, pageIndex_, [this, alive, generation = loadGeneration_](DetailImage image, double ratio) {
        ula::runOnMainQueue([this, alive, generation, image, ratio] {
            // A newer load (another page or document) wins.
            if (alive.expired() || generation != loadGeneration_ || !image) return;
            setHeightRatio(ratio);
            setImageObject(image);
        });
    });
}

void DetailsViewModel::showDefaultZoom(double zoom) {
    if (zoomChosen_) return;
    const double shown = std::clamp(zoom, globalMinZoomLevel, globalMaxZoomLevel);
    if (shown == zoomLevel_) return;
    // Written directly instead of through setZoomLevel(), which would store the value as the
    // user's choice and set zoomChosen_, so that later defaults would have no effect.
    zoomLevel_ = shown;
    Q_EMIT zoomLevelChanged();
}

void DetailsViewModel::setItem(const OptionalPimItem& item) {
    // A change of state or hash is signalled too, even if the items compare equal. item_ can be
    // read here because isDifferentItem() has already caught the case of one side being empty.
    const bool changed = isDifferentItem(item_, item) ||
                         (item && (item_->processingState() != item->processingState() ||
                                   item_->combinedHash() != item->combinedHash()));
    item_ = item;
    {
        // The URL has a mutex of its own because the folder subscriptions read it on the
        // publishing thread, where item_ must not be touched.
        std::lock_guard lock(shownUrl->mutex);
        shownUrl->url = item ? item->urlString() : std::string();
    }
    if (changed) Q_EMIT itemChanged();
}

void DetailsViewModel::setViewIsBusy(bool busy) {
    if (busy == viewIsBusy_) return;
    viewIsBusy_ = busy;
    Q_EMIT viewIsBusyChanged();
}

void DetailsViewModel::setImageObject(const DetailImage& image) {
    // Compares pointers, not pixels: a newly loaded picture of the same page is signalled as a
    // change.
    if (image == imageObject_) return;
    imageObject_ = image;
    Q_EMIT imageObjectChanged();
}

void DetailsViewModel::setHeightRatio(const OptionalDouble& ratio) {
    if (ratio == heightRatio_) return;
    heightRatio_ = ratio;
    Q_EMIT heightRatioChanged();
}

void DetailsViewModel::setPimImageContainer(const PimImageContainer& container) {
    pimImageContainer_ = container;
    Q_EMIT pimImageContainerChanged();
}

// --- Folder refresh and the state watcher ------------------------------------------------

void DetailsViewModel::observeFolderItems(const std::shared_ptr<indexing::BalancedDataManager>& engine) {
    assert(platform::isMainThread());
    const auto url = engine->rootFolderUrl();
    // One subscription for each root folder: registering a folder again changes nothing until
    // stopObservingFolder() has removed its entry.
    if (bdmCancellables.count(url)) return;
    std::weak_ptr<DetailsViewModel*> alive = lifetime;
    // Runs on the publishing thread: the set is searched there, and only the
    // shown document's version, if the set has one, goes to the main thread.
    const auto id = engine->throttledModififiedFilesUpdater().refreshItemsSubject().subscribe(
        [this, alive, shown = shownUrl](const storage::PimItemSet& items) {
            std::string url;
            {
                // Only the copy is made under the lock, so setItem() on the main thread never
                // waits for the search through the set.
                std::lock_guard lock(shown->mutex);
                url = shown->url;
            }
            if (url.empty()) return;
            const auto found =
                std::find_if(items.begin(), items.end(), [&](const PimItem& item) { return item.urlString() == url; });
            if (found == items.end()) return;
            ula::runOnMainQueue([this, alive, refreshed = *found] {
                if (!alive.expired()) refreshStep(refreshed);
            });
        });
    bdmCancellables[url] = {engine, id};
}

void DetailsViewModel::stopObservingFolder(const std::filesystem::path& rootFolderUrl) {
    assert(platform::isMainThread());
    const auto found = bdmCancellables.find(rootFolderUrl);
    if (found == bdmCancellables.end()) return;
    // The engine may be gone by now. There is then nothing to unsubscribe from, and the entry is
    // erased all the same.
    if (auto engine = found->second.engine.lock())
        engine->throttledModififiedFilesUpdater().refreshItemsSubject().unsubscribe(found->second.subscription);
    bdmCancellables.erase(found);
}

void DetailsViewModel::refreshStep(const PimItem& refreshed) {
    // Another document may be shown by now, or this version be no news.
    if (!item_ || refreshed.urlString() != item_->urlString() ||
        (refreshed.processingState() == item_->processingState() && refreshed.combinedHash() == item_->combinedHash()))
        return;
    const auto from = refreshed.processingState() != item_->processingState() ? item_->processingState()
                                                                              : refreshed.processingState();
    ula::logMessage("[DetailsViewModel] item state changed: " + std::to_string(rawValue(from)) + " → " +
                    std::to_string(rawValue(refreshed.processingState())));
    const PimItem element = refreshed;
    // Keeping itemOld_ in step lets selectionStep() recognise this version as already shown when
    // the list selects it again.
    itemOld_ = element;
    setItem(element);
    // In other states only the record is replaced; the page is loaded again once processing is
    // complete.
    if (element.processingState() == PimItemProcessingStates::complete) reloadComplete(element);
}

// The old pictures must go first, because loadDetails() would otherwise find the page in memory
// and show it as it was. The user stays on the current page.
void DetailsViewModel::reloadComplete(const PimItem& version) {
    cache.removeImages(version.urlString(), version.totalPageCount());
    loadDetails(version, pageIndex_, searchParameters_);
}

// Polls the registry for a new state of the shown document. loadDetails() calls it each time, so
// the former watch is always cancelled first, and none is started for an empty selection, other
// item types or a final state.
void DetailsViewModel::startStateWatch(const OptionalPimItem& item) {
    stateWatchTask.cancel();
    stateWatchRunning = false;
    if (!item || (item->type() != PimItemTypes::file && item->type() != PimItemTypes::sidebarScannerItem) ||
        isTerminal(item->processingState()))
        return;
    stateWatchRunning = true;
    std::weak_ptr<DetailsViewModel*> alive = lifetime;
    stateWatchTask.start([this, alive, watched = *item](std::stop_token stop) mutable {
        for (int poll = 0; poll < stateWatchPolls; ++poll) {
            ula::sleepSeconds(stateWatchIntervalSeconds, stop);
            if (stop.stop_requested() || alive.expired()) return;
            const auto version = registry.currentItem(watched);
            // `watched` moves on with each change found, so a state is reported once and the next
            // poll compares with the new one.
            if (!version || version->processingState() == watched.processingState()) continue;
            watched = *version;
            ula::runOnMainQueue([this, alive, watched] {
                if (!alive.expired()) stateStep(watched);
            });
            if (isTerminal(watched.processingState())) break;
        }
        ula::runOnMainQueue([this, alive, stop] {
            // cancel() has requested the stop of a replaced watch. Without this check its late
            // step could clear the flag that the newer watch has just set.
            if (!alive.expired() && !stop.stop_requested()) stateWatchRunning = false;
        });
    });
}

void DetailsViewModel::stateStep(const PimItem& version) {
    // The step was queued by the watcher thread, and another document may have been selected
    // since; its record must not be overwritten.
    if (!item_ || item_->urlString() != version.urlString()) return;
    ula::logMessage("[DetailsViewModel] state watcher: " + std::to_string(rawValue(version.processingState())));
    itemOld_ = version;
    setItem(version);
    // loadDetails() within reloadComplete() also calls startStateWatch() with the new version,
    // which cancels the watch this step came from.
    if (version.processingState() == PimItemProcessingStates::complete) reloadComplete(version);
}

} // namespace trovix::models::detail
