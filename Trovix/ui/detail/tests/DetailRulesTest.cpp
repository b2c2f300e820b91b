/*
 * Pins down the arithmetic and the choices behind the detail pane by calling free rule functions
 * with plain values; no widget is built. The geometry tests feed page-relative rectangles (0 to 1)
 * and a canvas size through the functions that place hits, pulses and selections, and the zoom
 * tests do the same with view sizes and wheel deltas. The remaining ones cover the page picture,
 * the menu title, and which content, icon or message an item gets from its name, type and
 * processing state. Several tests walk a table of cases and stream the failing row's values into
 * the message. No state is shared between tests, so cases can be added or moved freely.
 */
#include "Trovix/models/detail/DetailCommands.hpp"
#include "Trovix/ui/detail/DetailRules.hpp"

#include <gtest/gtest.h>

namespace {

using namespace trovix::ui::detail;

using namespace trovix::models::detail;
using trovix::OcrRect;
using trovix::PimItem;
using trovix::PimItemProcessingStates;
using trovix::PimItemTypes;
using trovix::models::search::UserinterfaceStates;

// The corners start at (x0, y0) and run along the y0 edge first, so with a bottom-left origin they
// go bottom-left, bottom-right, top-right, top-left. Tests that compare polygons depend on this
// order, since QPolygonF equality looks at the points in sequence.
OcrRect rectAt(double x0, double y0, double x1, double y1) {
    return OcrRect(ula::Uuid{}, 1, 0, "word", x0, y0, x1, y0, x1, y1, x0, y1, std::nullopt);
}

// Id, path and file name all come from the name, so a test picks its file type through the
// extension and otherwise varies just the state and, for folders, mails and headers, the type.
PimItem item(const std::string& name, PimItemProcessingStates state, PimItemTypes type = PimItemTypes::file) {
    return PimItem(trovix::stableUuid(name), "/docs/" + name, name, 1, 0, 1, {}, {}, {}, type,
                   trovix::SearchResultTypes::normal, state, "/docs", std::nullopt, std::nullopt);
}

// Expected values are written as rounded decimals, such as 0.208333 for 100 / 480, so each number
// is compared with a tolerance of 1e-4. A failure is reported at these lines, not at the calling
// one.
void expectRectNear(const QRectF& actual, const QRectF& expected) {
    EXPECT_NEAR(actual.x(), expected.x(), 1e-4);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-4);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-4);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-4);
}

TEST(DetailRulesTest, HitQuadsFlipThePageOriginAndScaleWithTheCanvas) {
    const OcrRect rect = rectAt(0.1, 0.2, 0.5, 0.3); // bottom-left origin
    // x scales with the width and y is measured down from the top: the first corner is 0.1 × 480 =
    // 48 and (1 − 0.2) × 600 = 480, and the upper edge is (1 − 0.3) × 600 = 420. The points keep
    // the rectangle's corner order.
    EXPECT_EQ(hitQuad(rect, {480, 600}),
              QPolygonF({QPointF(48, 480), QPointF(240, 480), QPointF(240, 420), QPointF(48, 420)}));
    EXPECT_EQ(hitQuad(rect, {960, 1200}),
              QPolygonF({QPointF(96, 960), QPointF(480, 960), QPointF(480, 840), QPointF(96, 840)}));
    // Zoom 1 is 480 points wide and the second argument is height over width: zoom 2 gives 960,
    // and 960 × 1.25 gives 1200. Without a known ratio the result is a default QSizeF, for which
    // rectsToDraw returns nothing, as the next test shows.
    EXPECT_EQ(canvasSizeFor(2.0, 1.25), QSizeF(960, 1200));
    EXPECT_EQ(canvasSizeFor(1.0, std::nullopt), QSizeF());
}

TEST(DetailRulesTest, AtMostAHundredRectanglesAreDrawnAndFiveScale) {
    struct Case {
        std::size_t given;
        bool show;
        QSizeF canvas;
        std::size_t drawn;
    };
    // 100 and 101 sit on the two sides of the limit. With show off or without a canvas the result
    // must be empty, however few rectangles are given.
    for (const Case& c : {Case{150, true, {480, 600}, 100}, Case{100, true, {480, 600}, 100},
                          Case{101, true, {480, 600}, 100}, Case{3, false, {480, 600}, 0}, Case{3, true, {}, 0}}) {
        const std::vector<OcrRect> rects(c.given, rectAt(0, 0, 1, 1));
        EXPECT_EQ(rectsToDraw(rects, c.show, c.canvas).size(), c.drawn) << c.given;
    }
    // Five hits still scale and six don't; a false second argument turns scaling off even for a
    // single hit.
    EXPECT_TRUE(scalePulse(5, true));
    EXPECT_FALSE(scalePulse(6, true));
    EXPECT_FALSE(scalePulse(1, false));
}

TEST(DetailRulesTest, APulsingHitStaysOnItsWordsAtAnyZoom) {
    // A word at zoom 1 swells by the full 8 %; a line across a page at zoom
    // 5 (2000 points wide) moves its edges out by 3 points, not 80.
    const struct {
        // The growth is capped by distance. At 8 % a width of 40 moves each side out by 1.6
        // points, but 2000 would move 80, so the factor falls to 1 + 2 × 3 / 2000 = 1.003. A hit
        // without any size must still give a finite factor, the full 1.08.
        QSizeF hit;
        double progress;
        double scale;
    } cases[] = {{{40, 12}, 1.0, 1.08}, {{40, 12}, 0.5, 1.04}, {{2000, 60}, 1.0, 1.003}, {{2000, 60}, 0, 1.0},
                 {{0, 0}, 1.0, 1.08}};
    for (const auto& c : cases) {
        EXPECT_NEAR(pulseScale(c.progress, c.hit), c.scale, 1e-9) << c.hit.width() << " " << c.progress;
        // Half of the added width lies on each side of the centre, hence the division by 2. The
        // 1e-9 absorbs rounding where the cap is met exactly, as at width 2000.
        EXPECT_LE((pulseScale(c.progress, c.hit) - 1) * c.hit.width() / 2, maxPulseOutset + 1e-9);
    }
    // A pulse step repaints all the hit covers at its largest, and no more
    // than a few points beyond.
    for (const QRectF box : {QRectF(40, 100, 12, 8), QRectF(20, 300, 900, 30)}) {
        const QPolygonF quad(box);
        const double factor = pulseScale(1.0, box.size());
        const QPointF centre = box.center();
        // The hit grows around its centre, so the top-left corner lies half the scaled size away
        // from it. The 12 × 8 box grows by 1.08 to 12.96 × 8.64.
        const QRectF largest(centre - QPointF(box.width(), box.height()) * factor / 2, box.size() * factor);
        const QRect repainted = pulseRepaintRect(quad, true);
        EXPECT_TRUE(QRectF(repainted).contains(largest)) << box.width();
        // Two points a side on top of the cap leave room for rounding out to whole pixels: the box
        // 900 wide may repaint at most 910.
        EXPECT_LE(repainted.width(), box.width() + 2 * (maxPulseOutset + 2)) << box.width();
        EXPECT_TRUE(QRectF(pulseRepaintRect(quad, false)).contains(box)) << box.width();
    }
}

TEST(DetailRulesTest, SelectionsAreRelativeAndStayOnThePage) {
    // Pointer positions are in canvas points and results are fractions of the page. The click at
    // (100, 200) gives x = 100 / 480, y = 200 / 680, width 100 / 480 and height 20 / 680.
    const QSizeF canvas(480, 680);
    // A click makes a 100 × 20 selection at the click.
    expectRectNear(finishedSelection({}, {100, 200}, {100, 200}, canvas), {0.208333, 0.294118, 0.208333, 0.029412});
    // A purely horizontal drag counts as a click.
    expectRectNear(finishedSelection({}, {100, 200}, {300, 200}, canvas), {0.208333, 0.294118, 0.208333, 0.029412});
    // Either drag direction spans the same rectangle.
    EXPECT_EQ(finishedSelection({}, {240, 340}, {48, 68}, canvas), finishedSelection({}, {48, 68}, {240, 340}, canvas));
    // (240 − 48) / 480 and (340 − 68) / 680 are both 0.4.
    expectRectNear(finishedSelection({}, {48, 68}, {240, 340}, canvas), {0.1, 0.1, 0.4, 0.4});
    // While dragging, a rectangle without area keeps the previous selection.
    EXPECT_EQ(updatedSelection({0.1, 0.1, 0.2, 0.2}, {10, 10}, {10, 50}, canvas), QRectF(0.1, 0.1, 0.2, 0.2));
    // Moving stops at the page's edges; a selection wider than the page keeps x at 0.
    expectRectNear(movedSelection({0.7, 0.5, 0.2, 0.1}, 480, 0, canvas), {0.8, 0.5, 0.2, 0.1});
    // In the case above, 480 points would take x to 1.7, and it stops at 1 − 0.2 = 0.8. Here the
    // same limit would be 1 − 1.2 = −0.2, so the lower bound of 0 has to win over the upper one.
    expectRectNear(movedSelection({0.0, 0.5, 1.2, 0.1}, 48, -1000, canvas), {0.0, 0.0, 1.2, 0.1});
    // Zooming keeps the selection over the same part of the page.
    EXPECT_EQ(selectionInView({0.25, 0.5, 0.5, 0.25}, {960, 1360}), QRectF(240, 680, 480, 340));
    EXPECT_EQ(cropRectInImage({0.25, 0.5, 0.5, 0.25}, 2000, 4000), QRect(500, 2000, 1000, 1000));
    // The selection reaches to 1.4 of the page, so the crop is cut at the image's edge: from 90
    // just 10 of the 50 pixels are left in each direction.
    EXPECT_EQ(cropRectInImage({0.9, 0.9, 0.5, 0.5}, 100, 100), QRect(90, 90, 10, 10));
}

TEST(DetailRulesTest, AltWheelAndFitsSetTheZoom) {
    struct Case {
        double current, delta;
        bool precise;
        double zoom;
    };
    // From zoom 1 a delta of 10 adds 0.05 when precise and 0.1 when not. The last two cases would
    // pass 5 and fall below zero, and show the limits 5.0 and 0.2.
    for (const Case& c : {Case{1.0, 10, true, 1.05}, Case{1.0, 10, false, 1.1}, Case{4.9, 20, false, 5.0},
                          Case{1.0, -200, false, 0.2}})
        EXPECT_NEAR(wheelZoom(c.current, c.delta, c.precise), c.zoom, 1e-9) << c.current << " " << c.delta;

    // 50 points of the fitted side are held back: (1010 − 50) / 480 = 2.0.
    EXPECT_DOUBLE_EQ(fittedZoom(OcrViewFit::width, {1010, 700}, 1.5, 1.0), 2.0);
    // At zoom 1 the page is 480 × 1.5 = 720 high, which is just what 770 − 50 leaves.
    EXPECT_DOUBLE_EQ(fittedZoom(OcrViewFit::height, {1010, 770}, 1.5, 1.0), 1.0);
    // An unknown ratio counts as a square page: 720 / 480 = 1.5.
    EXPECT_DOUBLE_EQ(fittedZoom(OcrViewFit::height, {1010, 770}, std::nullopt, 1.0), 1.5);
    // Without a fit the current zoom, the last argument, is kept.
    EXPECT_DOUBLE_EQ(fittedZoom(OcrViewFit::none, {1010, 770}, 1.5, 0.7), 0.7);
}

TEST(DetailRulesTest, APageFitsTheViewsWidthUntilAZoomIsChosen) {
    // 11-point text on a 612-point page drawn 13 pixels high: the window's text.
    EXPECT_NEAR(readableZoom(13) * pageWidthAtZoom1 * 11 / 612, 13, 1e-9);
    // A page with its two 8-point margins and a 15-point scroll bar, shrunk
    // to a narrow pane and grown to a wide one, up to readable text.
    const struct {
        // 31 is the two margins plus the scroll bar, so 511 leaves exactly 480 and zoom 1.
        // readableZoom(13) is about 1.51: a view of 700 gives 1.39 and stays below it, while 930
        // would give 1.87 and is capped. Text size 8 would put the cap near 0.93, but it doesn't
        // pull the zoom below 1 there, and a view of 50 stops at the minimum of 0.2.
        double viewWidth;
        double textSize;
        double zoom;
    } cases[] = {{511, 13, 1.0},
                 {475, 13, (475 - 31) / 480.0},
                 {700, 13, (700 - 31) / 480.0},
                 {930, 13, readableZoom(13)},
                 {1900, 20, readableZoom(20)},
                 {700, 8, 1.0},
                 {50, 13, 0.2}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(defaultZoom(c.viewWidth, 15, c.textSize), c.zoom) << c.viewWidth << " " << c.textSize;
}

TEST(DetailRulesTest, APagePictureIsShrunkByAveragingNotBySampling) {
    // Black and white lines one pixel wide, shrunk to a fifth: every pixel of
    // the result covers both colours and is grey. Sampling would keep black
    // or white lines, which is how small text turns into noise.
    QImage lines(500, 100, QImage::Format_RGBA8888);
    // Odd columns are white. Each result pixel covers five source columns, two or three of them
    // white, so an average lies near 102 or 153, within 40 of 128.
    for (int y = 0; y < lines.height(); ++y)
        for (int x = 0; x < lines.width(); ++x) lines.setPixelColor(x, y, x % 2 ? Qt::white : Qt::black);
    const QImage shown = pictureForView(lines, QSizeF(100, 20), 1.0);
    ASSERT_EQ(shown.size(), QSize(100, 20));
    for (int x = 2; x < 98; ++x) EXPECT_NEAR(qGray(shown.pixel(x, 10)), 128, 40) << x;

    // The size is in points and the ratio turns it into pixels: 50 × 10 at 2.0 needs 100 × 20. The
    // ratio must also be stored in the image, or Qt would draw it twice as large.
    const QImage sharp = pictureForView(lines, QSizeF(50, 10), 2.0);
    EXPECT_EQ(sharp.size(), QSize(100, 20)) << "device pixels";
    EXPECT_DOUBLE_EQ(sharp.devicePixelRatio(), 2.0);
    EXPECT_TRUE(pictureForView(QImage(), QSizeF(100, 20), 1.0).isNull());
    EXPECT_TRUE(pictureForView(lines, QSizeF(), 1.0).isNull());
}

TEST(DetailRulesTest, RecognisedTextIsShortenedForTheMenu) {
    EXPECT_EQ(shortenedForTitle(QStringLiteral("  Rechnung\n 4711\t ")), QStringLiteral("Rechnung 4711"));
    // 30 characters become the first 21 plus three dots, 24 in all.
    EXPECT_EQ(shortenedForTitle(QStringLiteral("123456789012345678901234567890")),
              QStringLiteral("123456789012345678901..."));
}

TEST(DetailRulesTest, ThePaneShowsTheViewTheItemNeeds) {
    struct Case {
        std::optional<PimItem> item;
        UserinterfaceStates state;
        bool cloudAllowed;
        DetailContent content;
    };
    // In the rules state even a complete document shows nothing. An office file leads to the cloud
    // service while that isn't allowed, also during cloudProcessing, yet once complete it is shown
    // as a document without that permission. The upper-case DOCX checks that the extension is
    // matched regardless of case.
    const Case cases[] = {
        {std::nullopt, UserinterfaceStates::search, false, DetailContent::emptyState},
        {item("a.pdf", PimItemProcessingStates::complete), UserinterfaceStates::rules, true, DetailContent::nothing},
        {item("a.pdf", PimItemProcessingStates::complete), UserinterfaceStates::search, false,
         DetailContent::document},
        {item("a.pdf", PimItemProcessingStates::pdfLocked), UserinterfaceStates::folder, false,
         DetailContent::pdfLocked},
        {item("a.pdf", PimItemProcessingStates::notSupported), UserinterfaceStates::folder, false,
         DetailContent::notProcessedYet},
        {item("a.DOCX", PimItemProcessingStates::readyForProcessing), UserinterfaceStates::folder, false,
         DetailContent::tryCloudService},
        {item("a.DOCX", PimItemProcessingStates::readyForProcessing), UserinterfaceStates::folder, true,
         DetailContent::notProcessedYet},
        {item("a.pdf", PimItemProcessingStates::readyForProcessing), UserinterfaceStates::folder, false,
         DetailContent::notProcessedYet},
        {item("a.xlsx", PimItemProcessingStates::cloudProcessing), UserinterfaceStates::folder, false,
         DetailContent::tryCloudService},
        {item("a.xlsx", PimItemProcessingStates::complete), UserinterfaceStates::folder, false,
         DetailContent::document},
        {item("Belege", PimItemProcessingStates::complete, PimItemTypes::folder), UserinterfaceStates::folder, false,
         DetailContent::folder},
        {item("mail", PimItemProcessingStates::complete, PimItemTypes::emailMessage), UserinterfaceStates::search,
         false, DetailContent::mail},
        {item("2024", PimItemProcessingStates::complete, PimItemTypes::scannerDateHeader),
         UserinterfaceStates::folder, false, DetailContent::emptyState},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detailContentFor(c.item, c.state, c.cloudAllowed), c.content)
            << (c.item ? c.item->fileName() : "none") << " " << static_cast<int>(c.state);
}

TEST(DetailRulesTest, NotProcessedLayoutFollowsTheState) {
    struct Case {
        std::optional<PimItemProcessingStates> state;
        bool failure;
        std::string icon;
    };
    // Both cloud endings share an icon and count as failures, as does notSupported. The error
    // state does not: it gets the same icon and failure flag as having no item at all.
    for (const Case& c : {Case{PimItemProcessingStates::cloudRejected, true, "exclamationmark.icloud"},
                          Case{PimItemProcessingStates::cloudFailed, true, "exclamationmark.icloud"},
                          Case{PimItemProcessingStates::notSupported, true, "xmark.octagon"},
                          Case{PimItemProcessingStates::cloudProcessing, false, "cloud"},
                          Case{PimItemProcessingStates::error, false, "doc.badge.gearshape"},
                          Case{std::nullopt, false, "doc.badge.gearshape"}}) {
        const auto shown = c.state ? std::optional(item("a.pdf", *c.state)) : std::nullopt;
        const NotProcessedLayout layout = notProcessedLayoutFor(shown);
        EXPECT_EQ(layout.failure, c.failure) << c.icon;
        EXPECT_EQ(layout.icon, c.icon);
    }
}

// A damaged picture of a type we read said "This file type is not supported
// yet.": it says the file can't be read. A picture skipped for being small
// keeps its message.
TEST(DetailRulesTest, APictureThatCannotBeReadSaysSo) {
    // Takes the place of reading a picture's header by returning a function that reports a fixed
    // size. The inner lambda copies w and h because it is called after size has returned.
    const auto size = [](int w, int h) { return [w, h]() -> std::optional<QSize> { return QSize(w, h); }; };
    const auto none = []() -> std::optional<QSize> { return std::nullopt; };
    const auto notSupported = PimItemProcessingStates::notSupported;
    struct Case {
        const char* name;
        PimItem shown;
        bool smallSkipped;
        std::function<std::optional<QSize>()> header;
        bool unreadable;
    };
    // With small pictures skipped, 40 × 40 explains why there is no text, so the picture isn't
    // called unreadable; 200 × 120 is too large for that excuse. 4999 × 1 still counts as small
    // although one side is long. Type and state matter too: film.mov and the finished foto.jpg
    // stay out even when the header gives nothing.
    const Case cases[] = {
        {"a damaged PNG whose header gives its size", item("kaputt.png", notSupported), true, size(200, 120), true},
        {"a PNG whose header gives nothing", item("kaputt.png", notSupported), true, none, true},
        {"a small picture skipped", item("icon.png", notSupported), true, size(40, 40), false},
        {"at the limit of small", item("icon.png", notSupported), true, size(4999, 1), false},
        {"small, but small pictures are read", item("icon.png", notSupported), false, size(40, 40), true},
        {"a type we don't read", item("film.mov", notSupported), true, none, false},
        {"a picture that was read", item("foto.jpg", PimItemProcessingStates::complete), true, none, false},
    };
    for (const auto& c : cases) {
        const bool unreadable = isUnreadablePicture(c.shown, c.smallSkipped, c.header);
        EXPECT_EQ(unreadable, c.unreadable) << c.name;
        const NotProcessedLayout layout = notProcessedLayoutFor(c.shown, unreadable);
        // Both messages below belong to notSupported, so the finished picture is checked for its
        // unreadable flag alone.
        if (c.shown.processingState() != notSupported) continue;
        EXPECT_EQ(std::string(layout.message), unreadable ? "This file can't be read. It may be damaged."
                                                          : "This file type is not supported yet.")
            << c.name;
        EXPECT_TRUE(layout.failure) << c.name;
    }
}

} // namespace
