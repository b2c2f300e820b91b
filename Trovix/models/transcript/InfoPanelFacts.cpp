/*
 * Turns a document into the texts and flags of an info panel, and works out, restores and stores
 * the panel's frame. `infoPanelFacts` combines the item's own data with fresh file-system reads
 * and passes size and state through `byteCountText` and `processingStatus`. For the frame, one
 * helper picks size and origin from the settings, the main window or the screen, and a second one
 * fits the result to the screen. `saveInfoPanelFrame` writes the same four settings that the next
 * restore reads. Nothing is kept between calls.
 */
#include "Trovix/models/transcript/InfoPanelFacts.hpp"

#include "Platform/SettingsStore.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/FileHelpers.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace fs = std::filesystem;

namespace trovix::models::transcript {

namespace {

// Extensions whose image metadata the panel shows.
constexpr std::array<std::string_view, 18> metadataImageExtensions = {
    "jpg", "jpeg", "heic", "heif", "tif", "tiff", "png", "dng", "gif",
    "bmp", "webp", "raw", "cr2", "cr3", "nef", "arw", "orf", "raf"};

/// ASCII letters upper-cased (file extensions).
std::string uppercased(std::string text) {
    // The parameter is an unsigned char because `std::toupper` is undefined for negative values,
    // which the bytes of a non-ASCII extension can be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// A value of another type, such as a text, counts as missing, so callers have a single fallback to
// handle.
std::optional<double> storedNumber(const platform::SettingsStore& settings, const char* key) {
    const auto value = settings.value(key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

} // namespace

ProcessingStatus processingStatus(PimItemProcessingStates state) {
    using enum PimItemProcessingStates;
    // There is no default branch, so compilers can warn when a new state is not handled. A value
    // that matches no case ends in the abort below.
    switch (state) {
    case complete: return {"Complete", StatusColor::green};
    case notProcessed: return {"Not Processed", StatusColor::yellow};
    case textFileProcessing: return {"Processing\u2026", StatusColor::yellow};
    case cloudProcessing: return {"Cloud Processing\u2026", StatusColor::yellow};
    case imageReady: return {"Ready", StatusColor::yellow};
    case notSupported: return {"Not Supported", StatusColor::orange};
    case pdfLocked: return {"PDF Locked", StatusColor::orange};
    case uploaded: return {"Uploaded", StatusColor::yellow};
    case readyForProcessing: return {"Queued", StatusColor::yellow};
    case error: return {"Error", StatusColor::red};
    case downloaded: return {"Downloaded", StatusColor::yellow};
    case cloudFailed: return {"Cloud Failed", StatusColor::red};
    case cloudRejected: return {"Cloud Rejected", StatusColor::red};
    }
    std::abort();
}

// The unit is chosen before rounding, so 999,999 bytes read "1000 KB" and 1,000,000 read "1.0 MB".
// Below a million the result is at least "1 KB": 200 bytes give 0.2, which is raised to 1.
std::string byteCountText(std::int64_t bytes) {
    char text[32];
    const double value = static_cast<double>(bytes);
    if (value < 1e6)
        std::snprintf(text, sizeof text, "%lld KB", std::llround(std::max(1.0, value / 1e3)));
    else if (value < 1e9)
        std::snprintf(text, sizeof text, "%.1f MB", value / 1e6);
    else
        std::snprintf(text, sizeof text, "%.2f GB", value / 1e9);
    return text;
}

InfoPanelFacts infoPanelFacts(const PimItem& item) {
    const fs::path file(item.urlString());
    InfoPanelFacts facts;
    facts.fileName = item.fileName();
    facts.folderPath = file.parent_path().string();
    std::string extension = file.extension().string();
    // The extension comes with its dot, so ".pdf" becomes "pdf". A name ending in a dot leaves an
    // empty text here and is then shown as "Document", as is a name like ".profile", which has no
    // extension for the library.
    if (!extension.empty()) extension.erase(0, 1);
    facts.typeText = extension.empty() ? "Document" : uppercased(extension);
    const std::int64_t size = ula::fileSize(file);
    facts.sizeText = size >= 1 ? byteCountText(size) : "\u2014";
    facts.path = file.string();
    facts.created = ula::fileCreationDate(file);
    facts.modified = ula::fileModificationDate(file);
    // A default-constructed time means that no date is known; the optional then stays empty.
    if (item.fileContentCreatedDate() != platform::WallTime{}) facts.contentCreated = item.fileContentCreatedDate();
    facts.pages = item.totalPageCount();
    facts.status = processingStatus(item.processingState());
    // The list is in lower case, so the extension is lowered for the search and "JPG" matches too.
    facts.showsImageMetadata = std::find(metadataImageExtensions.begin(), metadataImageExtensions.end(),
                                         ula::lowercased(extension)) != metadataImageExtensions.end();
    return facts;
}

namespace {

/// The frame, as much as it takes, moved into `screen`.
QRectF movedInto(QRectF frame, const QRectF& screen) {
    // Shrinking has to come first: `std::clamp` needs its upper bound to be no less than the lower
    // one, which fails for a frame larger than the screen. With a screen from 0 to 1440 and a
    // frame 340 wide at 1452, the left edge moves to 1100.
    frame.setWidth(std::min(frame.width(), screen.width()));
    frame.setHeight(std::min(frame.height(), screen.height()));
    frame.moveLeft(std::clamp(frame.left(), screen.left(), screen.left() + screen.width() - frame.width()));
    frame.moveTop(std::clamp(frame.top(), screen.top(), screen.top() + screen.height() - frame.height()));
    return frame;
}

QRectF unclampedInfoPanelFrame(const platform::SettingsStore& settings, const std::optional<QRectF>& mainWindow,
                               const std::optional<QRectF>& screen, double contentHeight) {
    double width = storedNumber(settings, SettingsKeys::infoPanelWidthKey).value_or(0);
    double height = storedNumber(settings, SettingsKeys::infoPanelHeightKey).value_or(0);
    // A stored 0 counts as missing. Content asking for 620 gets 620 here; content asking for 900
    // is cut to 800 by the limits below.
    if (width == 0) width = infoPanelDefaultWidth;
    if (height == 0) height = std::max(infoPanelDefaultHeight, contentHeight);
    width = std::max(infoPanelMinWidth, std::min(width, infoPanelMaxWidth));
    height = std::max(infoPanelMinHeight, std::min(height, infoPanelMaxHeight));

    const auto x = storedNumber(settings, SettingsKeys::infoPanelXKey);
    const auto y = storedNumber(settings, SettingsKeys::infoPanelYKey);
    // One stored coordinate alone is ignored. A stored origin may lie off the current screen; the
    // caller corrects that.
    if (x && y) return {*x, *y, width, height};
    // For a window at (100, 100) sized 800 x 600 and a panel 480 high, the origin is (912, 160).
    if (mainWindow) return {mainWindow->right() + 12, mainWindow->center().y() - height / 2, width, height};
    if (screen && !screen->isEmpty())
        return {screen->center().x() - width / 2, screen->center().y() - height / 2, width, height};
    return {200, 200, width, height};
}

} // namespace

QRectF restoredInfoPanelFrame(const platform::SettingsStore& settings, const std::optional<QRectF>& mainWindow,
                              const std::optional<QRectF>& screen, double contentHeight) {
    const QRectF frame = unclampedInfoPanelFrame(settings, mainWindow, screen, contentHeight);
    // An empty screen is treated like none, since fitting the frame to it would shrink the panel
    // to nothing.
    return screen && !screen->isEmpty() ? movedInto(frame, *screen) : frame;
}

void saveInfoPanelFrame(platform::SettingsStore& settings, const QRectF& frame) {
    // The values are written one after another, and an error skips those that remain. Only
    // settings errors are caught here.
    try {
        settings.set(SettingsKeys::infoPanelXKey, frame.x());
        settings.set(SettingsKeys::infoPanelYKey, frame.y());
        settings.set(SettingsKeys::infoPanelWidthKey, frame.width());
        settings.set(SettingsKeys::infoPanelHeightKey, frame.height());
    } catch (const platform::SettingsError& error) {
        ula::logMessage(std::string("[InfoPanel] frame not stored: ") + error.what());
    }
}

} // namespace trovix::models::transcript
