#pragma once
// DetailToolbarContentView: the toolbar's controls over the detail pane:
// zoom (out, slider 0.2 … 5.0, in, fit height, fit width) for a completely
// processed document of a zoomable kind, page navigation for one of several
// pages, and the transcript button (not while the start screen shows). Zoom,
// page and fit mode live in the detail pane's model, which keeps them within
// its limits; the transcript mode in the global state. The keys are the
// Ctrl forms of the usual ones: Ctrl+- / Ctrl++ (also Ctrl+=) zoom,
// Ctrl+Alt+H / Ctrl+Alt+W fit height and width (also Ctrl+Ä / Ctrl+#, which
// a German layout types), Ctrl+Up / Ctrl+Down first and last page, Page Up /
// Page Down and Alt+Up / Alt+Down one page, Ctrl+T the transcript. Every
// command has a key that any layout types; the tool tips name it. The page
// counter opens the page strip (PageStripPopup); it is as wide as its widest
// text for the document. Where the toolbar is narrow, the zoom slider shrinks
// and hides, then the zoom group (its keys still work). Main thread.

#include "Trovix/models/detail/DetailsViewModel.hpp"
#include "Trovix/models/detail/TranscriptSearchResultsViewModel.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "TrovixGlobal/FileTypes.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QSizeF>
#include <QWidget>

#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

class QAbstractButton;
class QShortcut;
class QSlider;

namespace trovix::ui {

class PageStripPopup;

/// The lower-case extensions whose documents offer zoom and page controls:
/// every extension of the table of file types.
const std::set<std::string>& zoomableFileExtensions();
/// A document is shown, completely processed, and its extension (lower-cased)
/// has a row in `types`.
bool isZoomable(const std::optional<PimItem>& item, std::span<const FileType> types = knownFileTypes());
bool hasSeveralPages(const std::optional<PimItem>& item);
/// hidden → split → searchResultsFocus → hidden.
state::TranscriptVisibleTypes nextTranscriptMode(state::TranscriptVisibleTypes mode);

/// The zoom after switching to `fit` (the mode already toggled): height and
/// width fit the canvas less 50 to a 480-wide page and save the zoom held
/// before in `restoreZoom`; none returns to `restoreZoom`.
double fittedZoom(models::detail::OcrViewFit fit, double zoom, double& restoreZoom, QSizeF canvasSize,
                  std::optional<double> heightRatio);

class DetailToolbarContentView : public QWidget {
    Q_OBJECT
public:
    static constexpr double zoomStep = 1.2;

    /// `details` may be null (only the transcript button), `hitPages` too
    /// (the page strip marks no page); everything must outlive the view.
    DetailToolbarContentView(const style::PimStyle& style, state::GlobalStateViewModel& gs,
                             models::detail::DetailsViewModel* details, double fontSize,
                             const models::detail::TranscriptSearchResultsViewModel* hitPages = nullptr,
                             QWidget* parent = nullptr);

    QWidget* zoomGroup() const { return zoom; }
    QWidget* pageGroup() const { return pages; }
    QWidget* transcriptButton() const { return transcript; }
    /// The page counter, "3 : 12"; a click opens the page strip.
    QAbstractButton* pageCounter() const { return counter; }
    /// The page strip; null until the counter was first clicked.
    PageStripPopup* pageStrip() const { return strip; }

    /// Everything shown at its width; the minimum leaves out the zoom group.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int zoomButtonsWidth() const;
    /// The width of the shown groups when the zoom group takes `zoomWidth` (0: hidden).
    int widthBeside(int zoomWidth) const;
    void fitZoomGroup();
    void refresh();
    void toggleFit(models::detail::OcrViewFit fit);
    void showPageStrip();

    state::GlobalStateViewModel& gs;
    models::detail::DetailsViewModel* details;
    QWidget* zoom;
    QWidget* pages;
    QWidget* transcript;
    QSlider* slider;
    QAbstractButton* counter;
    std::vector<QShortcut*> zoomKeys;
    bool zoomable = false;
    PageStripPopup* strip = nullptr;
    const style::PimStyle& style;
    const models::detail::TranscriptSearchResultsViewModel* transcriptResults;
    double fontSize;
    double restoreZoom = 1.0;
};

} // namespace trovix::ui
