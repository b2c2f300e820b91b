/*
 * Computes the zoom that fits a page's height or width into the view, and switches such a fit on
 * and off for the detail model.
 */
#include "Trovix/models/detail/DetailCommands.hpp"

#include <cstdlib>

namespace trovix::models::detail {

namespace {
// Room the fits leave around the page.
constexpr double fitRoom = 50;
} // namespace

double fittedZoom(OcrViewFit fit, QSizeF canvasSize, const std::optional<double>& heightRatio, double restoreZoom) {
    switch (fit) {
    case OcrViewFit::height:
        // A view 530 high gives (530 - 50) / 480 = 1.0 at ratio 1.0 and 0.5 at ratio 2.0.
        return (canvasSize.height() - fitRoom) / pageWidthAtZoom1 / heightRatio.value_or(1.0);
    case OcrViewFit::width:
        return (canvasSize.width() - fitRoom) / pageWidthAtZoom1;
    case OcrViewFit::none:
        return restoreZoom;
    }
    std::abort();
}

void DetailCommands::toggleFit(OcrViewFit fit) {
    const OcrViewFit next = details.ocrViewFitSelection() == fit ? OcrViewFit::none : fit;
    details.setOcrViewFitSelection(next);
    // Must come before setZoomLevel, which replaces the zoom remembered here.
    if (next != OcrViewFit::none) restore = details.zoomLevel();
    details.setZoomLevel(fittedZoom(next, details.canvasSize(), details.heightRatio(), restore));
}

} // namespace trovix::models::detail
