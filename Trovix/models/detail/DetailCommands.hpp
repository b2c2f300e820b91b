#pragma once
// DetailCommands — the detail toolbar's operations on the detail model: zoom
// in and out, the two fit modes and the page steps. Every write goes through
// the model's setters, so the zoom stays within 0.2 ... 5.0 and the page within
// the document.
//
// Fit: switching a fit mode on remembers the zoom and sets the zoom that fits
// the page into the view (canvasSize, written by the page view) with 50 points
// of room; pressing the same mode again switches it off and brings the
// remembered zoom back. The fit is computed once, when the command runs.
//
// Main thread. One instance per toolbar: the remembered zoom is its own.

#include "Trovix/models/detail/DetailsViewModel.hpp"

#include <QSizeF>

#include <optional>

namespace trovix::models::detail {

/// A page is laid out this wide at zoom 1.
inline constexpr double pageWidthAtZoom1 = 480;

/// The zoom a fit mode gives for a view of `canvasSize` points and a page of
/// `heightRatio` (1.0 when unknown); `none` gives `restoreZoom`.
double fittedZoom(OcrViewFit fit, QSizeF canvasSize, const std::optional<double>& heightRatio, double restoreZoom);

class DetailCommands {
public:
    static constexpr double zoomStep = 1.2;

    explicit DetailCommands(DetailsViewModel& details) : details(details) {}

    void zoomIn() { details.setZoomLevel(details.zoomLevel() * zoomStep); }
    void zoomOut() { details.setZoomLevel(details.zoomLevel() / zoomStep); }
    /// `fit` on, or off when it is on already; then the zoom follows.
    void toggleFit(OcrViewFit fit);

    void firstPage() { details.setPageIndex(0); }
    void previousPage() { details.setPageIndex(details.pageIndex() - 1); }
    void nextPage() { details.setPageIndex(details.pageIndex() + 1); }
    void lastPage() { details.setPageIndex(details.pimImageContainer().totalPageCount - 1); }

    double restoreZoom() const { return restore; }

private:
    DetailsViewModel& details;
    double restore = 1.0;
};

} // namespace trovix::models::detail
