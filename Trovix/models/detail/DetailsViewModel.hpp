#pragma once
// DetailsViewModel — the state behind the detail pane: which document is
// shown (item), which page (pageIndex), at which zoom (zoomLevel), the page
// image (imageObject) with its height-to-width ratio (heightRatio), the page
// strip's document (pimImageContainer) with its thumbnails (thumbnail()) and
// whether a page image is loading (viewIsBusy).
//
// Road of a selection: the global state hands every selection of the result
// list to detailsItemSelected(); a burst is debounced (0.15 s on the shared
// scheduler) so that only its last selection is looked at; a selection of the
// document already shown, in the same processing state, loads nothing (with
// other search parameters, those of a new search that selected it again, the
// shown page is announced again with them, so that its marks and every later
// page's are the new search's); else the new document is loaded at page 0. loadDetails() takes the page image from
// the memory cache in the same pass, or has the image loader load it on its
// thread (DetailsImageLoaderAsync), and starts the thumbnails of another
// document (rule 8). Every load announces (no document, parameters, -1) and then, for a
// document with a preview, (document, parameters, page) on
// loadTranscriptRequested, which the transcript search follows.
//
//   (1) Generations: every loadDetails() takes a new generation and stops the
//       image loader; a page image of an older generation never reaches the
//       fields, so a selection or page that changes while a page loads never
//       shows the older one. Thumbnails have generations of their own, one
//       per document (rule 8). A load that stops without loading a
//       page (no document, a folder) leaves viewIsBusy false.
//   (2) Page rule: pageIndex stays within 0 ... totalPageCount - 1 (page 0 for
//       documents of fewer than two pages); a new page is loaded.
//   (3) Zoom rule: zoomLevel stays within 0.2 ... 5.0; every change is stored
//       in the setting "zoomLevelBackingField", which sets the zoom at start.
//       Until a zoom was ever stored (zoomChosen), the page view shows the
//       page at the size that fits it (showDefaultZoom), which is not stored.
//   (4) Render ahead: once a page of a document of several pages is shown,
//       its next and previous pages are loaded into the memory cache in the
//       background, so that turning the page finds them there.
//   (7) Resolution: PDF pages are drawn at the loader's low resolution, which
//       is drawn several times faster, while the page view draws the picture
//       no larger than it is (setPictureWidthNeeded). When it needs more
//       pixels, the shown page is loaded again at full size (the old picture
//       stays meanwhile) and so are the next pages, until the view needs no
//       more than a low-resolution picture gives again.
//   (5) While the shown document is not in a final processing state, changed
//       items of its folder (observeFolderItems) and a poll of its stored
//       version (every 2 s, at most 150 times) replace it; a document that
//       becomes complete loses its cached pictures and is loaded again.
//   (6) `item` notifies when another document is shown, and when the shown
//       document's processing state or combined hash changes (so that the
//       pane can replace a placeholder by the page view).
//   (8) Thumbnails: the model holds at most thumbnailBytesLimit bytes of the
//       shown document's thumbnails (width × height × 4 each), the least
//       recently asked for leaving first. The thumbnail loader
//       (PageThumbnailsLoader) starts when another document, or the shown
//       one in another state, is loaded, not when a page is turned; of its
//       background pass the model keeps what fits without dropping a
//       thumbnail asked for, so a document of up to about a hundred pages has
//       every thumbnail at hand. thumbnail() of a page not held asks the
//       loader for it and answers none; thumbnailArrived names the page once
//       it is held. A thumbnail of another document never arrives.
// The other observed properties notify only when their value changes,
// pimImageContainer on every assignment.
//
// Main thread only (platform::isMainThread()), including destruction. The
// loaders, the folders' refresh notices and the state watcher reach the model
// only through the main executor, and not after it is gone.

#include "Trovix/models/detail/DetailsImageLoaderAsync.hpp"
#include "Trovix/models/detail/PageThumbnailsLoader.hpp"
#include "Trovix/processing/ImageCache.hpp"
#include "Trovix/search/SearchTasks.hpp"
#include "Trovix/storage/ThrottledPimItemRefreshUpdater.hpp"
#include "TrovixGlobal/PimItem.hpp"
#include "TrovixGlobal/SearchParameters.hpp"

#include <QObject>
#include <QSizeF>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
class SettingsStore;
}
namespace trovix::indexing {
class BalancedDataManager;
class CoreManagerData;
} // namespace trovix::indexing
namespace trovix::processing {
class PdfPagePreview;
} // namespace trovix::processing

namespace trovix::models::detail {

using OptionalPimItem = std::optional<PimItem>;
using OptionalSearchParameters = std::optional<SearchParameters>;
using OptionalDouble = std::optional<double>;

/// The document of the page strip; its thumbnails are asked of
/// DetailsViewModel::thumbnail().
struct PimImageContainer {
    std::filesystem::path url{"/"}; ///< the document's file
    std::int64_t totalPageCount = 0;
};

/// How the page is fitted into the pane.
enum class OcrViewFit { height, width, none };

/// Whether `a` and `b` are different documents: exactly one is absent, or
/// both are present and their id or urlString differ.
bool isDifferentItem(const OptionalPimItem& a, const OptionalPimItem& b);

class DetailsViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(trovix::models::detail::OptionalPimItem item READ item WRITE setItem NOTIFY itemChanged)
    Q_PROPERTY(bool viewIsBusy READ viewIsBusy WRITE setViewIsBusy NOTIFY viewIsBusyChanged)
    Q_PROPERTY(
        trovix::models::detail::DetailImage imageObject READ imageObject WRITE setImageObject NOTIFY imageObjectChanged)
    Q_PROPERTY(
        trovix::models::detail::OptionalDouble heightRatio READ heightRatio WRITE setHeightRatio NOTIFY heightRatioChanged)
    Q_PROPERTY(trovix::models::detail::PimImageContainer pimImageContainer READ pimImageContainer WRITE
                   setPimImageContainer NOTIFY pimImageContainerChanged)
    Q_PROPERTY(double zoomLevel READ zoomLevel WRITE setZoomLevel NOTIFY zoomLevelChanged)
    Q_PROPERTY(qint64 pageIndex READ pageIndex WRITE setPageIndex NOTIFY pageIndexChanged)

public:
    static constexpr double globalMinZoomLevel = 0.2;
    static constexpr double globalMaxZoomLevel = 5.0;
    static constexpr double selectionDebounceSeconds = 0.15;
    static constexpr double stateWatchIntervalSeconds = 2;
    static constexpr int stateWatchPolls = 150;
    /// Rule 8: the thumbnails of about a hundred pages of the usual shape.
    static constexpr std::size_t thumbnailBytesLimit = 24 * 1024 * 1024;

    /// `registry`, `settings`, `imageCache` and `renderer` must outlive the model.
    DetailsViewModel(const indexing::CoreManagerData& registry, platform::SettingsStore& settings,
                     processing::ImageCache& imageCache, processing::PdfPagePreview& renderer,
                     QObject* parent = nullptr);
    ~DetailsViewModel() override;

    // --- The global state's notices ------------------------------------------
    /// A selection of the result list (selectDetailsItemSubject); debounced.
    void detailsItemSelected(const OptionalPimItem& item, const OptionalSearchParameters& parameters);
    /// The folder's engine was registered: follow its changed items.
    void observeFolderItems(const std::shared_ptr<indexing::BalancedDataManager>& engine);
    /// The folder's engine was dropped.
    void stopObservingFolder(const std::filesystem::path& rootFolderUrl);

    /// Loads page `pageIndex` of `item` (rule 1). Callers that replace the
    /// shown document set itemOld and item first.
    void loadDetails(const OptionalPimItem& item, std::int64_t pageIndex, const OptionalSearchParameters& parameters);

    // --- Properties ---------------------------------------------------------------
    const OptionalPimItem& item() const { return item_; }
    void setItem(const OptionalPimItem& item);
    bool viewIsBusy() const { return viewIsBusy_; }
    void setViewIsBusy(bool busy);
    const DetailImage& imageObject() const { return imageObject_; }
    void setImageObject(const DetailImage& image);
    const OptionalDouble& heightRatio() const { return heightRatio_; }
    void setHeightRatio(const OptionalDouble& ratio);
    const PimImageContainer& pimImageContainer() const { return pimImageContainer_; }
    void setPimImageContainer(const PimImageContainer& container);
    double zoomLevel() const { return zoomLevel_; }
    /// Through the zoom rule (3).
    void setZoomLevel(double zoom);
    /// Whether a zoom was chosen (and stored) once, here or before.
    bool zoomChosen() const { return zoomChosen_; }
    /// The zoom to show while none was chosen (rule 3): within the limits,
    /// not stored; nothing once a zoom was chosen.
    void showDefaultZoom(double zoom);
    /// The width in device pixels the page view draws the picture at (rule 7).
    void setPictureWidthNeeded(int pixels);
    qint64 pageIndex() const { return pageIndex_; }
    /// Through the page rule (2).
    void setPageIndex(qint64 page);
    /// The thumbnail of page `page` of the shown document when it is held,
    /// else none, and it is asked for (rule 8).
    std::shared_ptr<const processing::Bitmap> thumbnail(std::int64_t page);
    /// The bytes of the thumbnails held.
    std::size_t heldThumbnailBytes() const { return heldThumbnails.totalCost(); }

    /// The document last accepted from a selection, a refresh or the watcher.
    const OptionalPimItem& itemOld() const { return itemOld_; }
    void setItemOld(const OptionalPimItem& item) { itemOld_ = item; }
    const OptionalSearchParameters& searchParameters() const { return searchParameters_; }
    std::uint64_t loadGeneration() const { return loadGeneration_; }
    /// The size of the view showing the page (the fit commands read it).
    QSizeF canvasSize() const { return canvasSize_; }
    void setCanvasSize(QSizeF size) { canvasSize_ = size; }
    OcrViewFit ocrViewFitSelection() const { return ocrViewFitSelection_; }
    void setOcrViewFitSelection(OcrViewFit fit) { ocrViewFitSelection_ = fit; }
    /// True while the state watcher of rule 5 runs.
    bool isWatchingState() const { return stateWatchRunning; }

    DetailsImageLoaderAsync& detailsImageLoaderAsync() { return imageLoader; }
    /// The file of `item`, opened once through its folder (the registry's
    /// openDocumentFile): how the pane's readers reach a document's bytes. Any thread.
    processing::DocumentFileOpening openDocumentFile(const PimItem& item) const;
    /// Waits until the loaders and the ahead loads are idle (their results
    /// may still be queued on the main executor); the state watcher, which
    /// waits for its polls, is not waited for. Not on the main thread.
    void waitForBackgroundWork();

Q_SIGNALS:
    void itemChanged();
    void viewIsBusyChanged();
    void imageObjectChanged();
    void heightRatioChanged();
    void pimImageContainerChanged();
    void zoomLevelChanged();
    void pageIndexChanged();
    /// The thumbnail of `page` of the shown document is held now.
    void thumbnailArrived(qint64 page);
    /// What the transcript must show: (no document, parameters, -1) first,
    /// then (document, parameters, page) for a document with a preview.
    void loadTranscriptRequested(const trovix::models::detail::OptionalPimItem& item,
                                 const trovix::models::detail::OptionalSearchParameters& parameters, qint64 pageIndex);

private:
    void selectionStep(const OptionalPimItem& selected, const OptionalSearchParameters& parameters);
    /// The shown document's newer version from its folder's published set.
    void refreshStep(const PimItem& refreshed);
    void stateStep(const PimItem& version);
    void startStateWatch(const OptionalPimItem& item);
    void pageRule(qint64 oldPage);
    void zoomRule(double oldZoom);
    /// The shown page announced again under `parameters`, not loaded again.
    void remark(const OptionalSearchParameters& parameters);
    void showImage(const DetailImage& image, double heightRatio, const PimItem& item, std::int64_t page);
    /// The shown page again at full size (rule 7), in the load that shows it.
    void loadFullSizePicture();
    void reloadComplete(const PimItem& version);
    /// Rule 8 for the document a load shows.
    void showThumbnails(const OptionalPimItem& item);
    void thumbnailLoaded(std::uint64_t generation, std::int64_t page, std::shared_ptr<const processing::Bitmap> image,
                         bool asked);

    struct FolderObservation {
        std::weak_ptr<indexing::BalancedDataManager> engine;
        storage::RefreshItemsSubject::SubscriptionId subscription = 0;
    };

    const indexing::CoreManagerData& registry;
    platform::SettingsStore& settings;
    processing::ImageCache& cache;
    // Closures queued on the main executor hold a weak reference to this.
    std::shared_ptr<DetailsViewModel*> lifetime;

    qint64 pageIndexOld = -1;
    OptionalSearchParameters searchParameters_;
    std::uint64_t loadGeneration_ = 0;
    QSizeF canvasSize_;
    OcrViewFit ocrViewFitSelection_ = OcrViewFit::none;
    OptionalPimItem itemOld_;
    std::map<std::filesystem::path, FolderObservation> bdmCancellables;
    std::optional<std::uint64_t> pendingSelectionTimer;
    std::uint64_t selectionGeneration = 0;
    bool stateWatchRunning = false;

    OptionalPimItem item_;
    /// The URL string of item_, for the folders' publishing threads: they find
    /// the shown document in a published set themselves and hand the main
    /// thread only its version, never the whole set (at a start, every
    /// document of the folder).
    struct ShownUrl {
        std::mutex mutex;
        std::string url; // guarded by mutex; empty while nothing is shown
    };
    std::shared_ptr<ShownUrl> shownUrl = std::make_shared<ShownUrl>();
    bool viewIsBusy_ = false;
    DetailImage imageObject_;
    OptionalDouble heightRatio_;
    PimImageContainer pimImageContainer_;
    double zoomLevel_ = 1.0;
    bool zoomChosen_ = false;
    int lowPictureWidth_ = 0; ///< of the last picture loaded at the low resolution (rule 7)
    qint64 pageIndex_ = 0;
    processing::ImageMemoryCache heldThumbnails{thumbnailBytesLimit}; ///< key: the page
    OptionalPimItem thumbnailsItem; ///< the document whose thumbnails are held and loaded
    std::uint64_t thumbnailGeneration = 0;

    // Last: their threads end before the fields above go.
    DetailsImageLoaderAsync imageLoader;
    PageThumbnailsLoader thumbnailsLoader;
    trovix::search::SearchTasks stateWatchTask;
};

} // namespace trovix::models::detail
