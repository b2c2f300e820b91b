/*
 * Drives the whole detail pane through DetailPaneWorld and checks what a user would see: the page
 * with its hit rectangles, the zoom, the pulse, a region drawn with the mouse, the placeholders
 * and the Space key. A test selects a stored document or a made-up record, waits on the event loop
 * until the pane has caught up, then reads widgets and models. Delays such as the selection
 * debounce pass on the world's manual clock, so they have to be advanced by hand, while drawing
 * and layout are waited for in real time.
 */
#include "Trovix/models/detail/DetailCommands.hpp"
#include "Trovix/ui/detail/DetailPanelView.hpp"
#include "Trovix/ui/detail/DetailRules.hpp"
#include "Trovix/ui/detail/DocumentCanvasView.hpp"
#include "Trovix/ui/detail/DocumentView.hpp"
#include "Trovix/ui/detail/SelectionOverlayView.hpp"
#include "Trovix/ui/detail/tests/DetailPaneWorld.hpp"

#include "TrovixGlobal/OfficeConversionConsent.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaViews/BusyIndicatorView.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPaintEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QSignalSpy>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace trovix::ui::detail;

using namespace trovix::models::detail;
using detailpane::DetailPaneWorld;
using trovix::PimItemProcessingStates;

// gtest builds a new fixture for each test, so each one starts with its own world and pane.
class DetailPanelViewTest : public ::testing::Test {
protected:
    DetailPaneWorld world;
    // Bound to the world's pane, so it has to be declared after `world`.
    DetailPanelView& panel = *world.panel;

    /// The placeholder on show, once the pane has built it.
    template <class View> View* shownView() {
        // The pane swaps its content on the event loop, so the cast is tried again until a view of
        // the wanted type is there. After the time limit the result is null, which callers have to
        // check before they use it.
        View* view = nullptr;
        world.waitFor([&] { return (view = qobject_cast<View*>(panel.contentView())) != nullptr; });
        return view;
    }
    static QString label(const QWidget* view, const char* name) {
        const auto* found = view->findChild<QLabel*>(QString::fromUtf8(name));
        return found ? found->text() : QStringLiteral("<none>");
    }
    static QString symbol(const QWidget* view) {
        // Placeholders note the name of their symbol as a property of the label, which can be
        // compared where a picture could not. Without the label the name is empty.
        const auto* found = view->findChild<QLabel*>(QStringLiteral("symbol"));
        return found ? found->property("symbolName").toString() : QString();
    }
};

TEST_F(DetailPanelViewTest, AScannedHitShowsItsPageWithTheHitRectanglesWhereTheWordsAre) {
    // The third row is stored but not drawn on the page, so its rectangle can only come from the
    // stored rows.
    const auto scan = world.addPdf("scan.pdf", {"Rechnung 4711\nBetrag 99 Euro"},
                                   {{0, "Rechnung 4711"}, {0, "Betrag 99 Euro"}, {0, "Rechnung bezahlt"}}, true);
    ASSERT_TRUE(world.showDocument(scan, "rechnung"));

    auto* canvas = panel.documentView()->canvasView();
    // showDocument has waited for the picture, so the ratio is known here. It is height over
    // width: 200 / 360 is about 0.556.
    const double ratio = *world.details->heightRatio();
    EXPECT_NEAR(ratio, 200.0 / 360.0, 0.01); // the page's own proportions
    // No zoom chosen yet: the page fills the pane's width, but grows no
    // larger than text of the window's own size needs.
    const int room = panel.documentView()->scrollView()->width() - 2 * pageMargin -
                     panel.documentView()->scrollView()->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The smaller of the two limits wins: a wide pane stops at the readable size, a narrow one at
    // its own width.
    const double fitted = std::min(room / pageWidthAtZoom1, readableZoom(13));
    EXPECT_DOUBLE_EQ(world.details->zoomLevel(), fitted);
    // At zoom 1 the canvas is 480 wide, and its height follows from the ratio: about 267 for this
    // page.
    EXPECT_EQ(canvas->size(), QSize(qRound(480 * fitted), qRound(480 * ratio * fitted)));
    // Rows 0 and 2 hold the word; the stored boxes run from x 0.1 to 0.9 and from
    // y = 0.86 - 0.05 i to 0.9 - 0.05 i, measured from the bottom of the page.
    const auto drawnQuads = [&] {
        std::vector<std::vector<QPointF>> quads;
        for (const auto& layer : canvas->ocrShapeLayers()) quads.emplace_back(layer.quad.begin(), layer.quad.end());
        // Sorted by the first corner, lowest on the page first, so that the comparison does not
        // depend on the order of the layers.
        std::sort(quads.begin(), quads.end(), [](const auto& a, const auto& b) { return a[0].y() > b[0].y(); });
        return quads;
    };
    const auto expected = [&](int row, QSize size) {
        // Flips the stored boxes, measured from the bottom, into widget coordinates, measured from
        // the top. Row 2 has its top at 0.8 and its bottom at 0.76, so on a canvas of 480 × 267 it
        // runs from y 53.4 to 64.1 and from x 48 to 432. The corners go bottom left, bottom right,
        // top right, top left, as the layers list them.
        const double top = 0.9 - 0.05 * row;
        const double w = size.width();
        const double h = size.height();
        return std::vector<QPointF>{{0.1 * w, h - (top - 0.04) * h}, {0.9 * w, h - (top - 0.04) * h},
                                    {0.9 * w, h - top * h}, {0.1 * w, h - top * h}};
    };
    // Row 0 lies above row 2, so its quad comes last when sorted from the bottom.
    const auto near = [](const std::vector<std::vector<QPointF>>& a, const std::vector<std::vector<QPointF>>& b) {
        // The loop walks both lists in step and tests only the end of the first, so unequal
        // lengths must be ruled out before it.
        if (a.size() != b.size()) return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
            for (std::size_t k = 0; k < 4; ++k)
                if (std::abs((*i)[k].x() - (*j)[k].x()) > 1e-6 || std::abs((*i)[k].y() - (*j)[k].y()) > 1e-6)
                    return false;
        return true;
    };
    EXPECT_TRUE(near(drawnQuads(), {expected(2, canvas->size()), expected(0, canvas->size())}));
    EXPECT_FALSE(canvas->isPulsing());
    world.gs->setAnimateOcrRects(true); // as every search does
    EXPECT_TRUE(world.waitFor([&] { return canvas->isPulsing(); }));

    // The hits are painted over the page: hidden, the same spot shows the paper.
    const QPoint inHit(canvas->width() / 2, qRound(canvas->height() * (1 - 0.88)));
    // 0.88 is the middle of row 0's box, which spans 0.86 to 0.9 from the bottom, so the sampled
    // point lies well inside the hit.
    const QColor withHits = canvas->grab().toImage().pixelColor(inHit);
    canvas->toggleOverlay();
    EXPECT_TRUE(canvas->ocrShapeLayers().empty());
    // Only a changed colour proves that the overlay is gone from the picture too, and not just
    // from the list of layers.
    EXPECT_NE(canvas->grab().toImage().pixelColor(inHit), withHits);
    canvas->toggleOverlay();
    EXPECT_EQ(canvas->ocrShapeLayers().size(), 2u);

    // Zoom: the canvas doubles and the quads follow.
    world.details->setZoomLevel(2.0);
    // The canvas takes its new size on the event loop, and 2 × 480 gives 960. The expected quads
    // below are worked out again from that size.
    ASSERT_TRUE(world.waitFor([&] { return canvas->width() == 960; }));
    EXPECT_TRUE(near(drawnQuads(), {expected(2, canvas->size()), expected(0, canvas->size())}));

    // Fit width fills the scroll view but 50 points; pressing it again restores the zoom.
    DetailCommands commands(*world.details);
    const QSizeF view = world.details->canvasSize();
    EXPECT_EQ(view, QSizeF(panel.documentView()->scrollView()->size()));
    commands.toggleFit(OcrViewFit::width);
    // Fitting is nothing but a zoom level: a view 746 wide leaves 696 for the page, which is zoom
    // 1.45.
    EXPECT_DOUBLE_EQ(world.details->zoomLevel(), (view.width() - 50) / 480);
    ASSERT_TRUE(world.waitFor([&] { return canvas->width() == qRound(view.width() - 50); }));
    commands.toggleFit(OcrViewFit::height);
    // The height results from the zoom, the ratio and rounding to whole pixels, so it may miss the
    // target by up to one.
    EXPECT_TRUE(world.waitFor([&] { return std::abs(canvas->height() - (view.height() - 50)) <= 1.0; }))
        << canvas->height();
    // The zoom that comes back is the one from before the height fit, which was itself the width
    // fit's. The width is therefore the fitted one again, although no fit counts as selected any
    // more.
    commands.toggleFit(OcrViewFit::height);
    ASSERT_TRUE(world.waitFor([&] { return canvas->width() == qRound(view.width() - 50); }));
    EXPECT_EQ(world.details->ocrViewFitSelection(), OcrViewFit::none);

    // Alt and the mouse wheel zoom by 1 % per line.
    world.details->setZoomLevel(1.0);
    auto* viewport = panel.documentView()->scrollView()->viewport();
    // An angle of 1200 is ten wheel notches of 120, so the zoom goes from 1.0 to 1.1. The steps
    // have to be added: ten compounded ones would give about 1.105 and miss the tolerance.
    QWheelEvent wheel(QPointF(10, 10), viewport->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 1200),
                      Qt::NoButton, Qt::AltModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    EXPECT_NEAR(world.details->zoomLevel(), 1.1, 1e-9);
}

TEST_F(DetailPanelViewTest, APulsingHitRepaintsItsOwnBoundsAndRestsWhileNobodyLooks) {
    // A single matching row gives a single hit, so there is just one rectangle in which the pulse
    // may paint.
    const auto scan = world.addPdf("scan.pdf", {"Rechnung 4711\nBetrag 99 Euro"}, {{0, "Rechnung 4711"}}, true);
    ASSERT_TRUE(world.showDocument(scan, "rechnung"));
    auto* canvas = panel.documentView()->canvasView();
    // The pulse runs only in the active window, so the pane has to be active before the wait for
    // it can succeed.
    panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    world.gs->setAnimateOcrRects(true);
    ASSERT_TRUE(world.waitFor([&] { return canvas->isPulseRunning(); }));

    // The steps of the pulse repaint the hit and the room it grows into,
    // never the whole page (which the sharper picture, arriving meanwhile,
    // repaints once).
    ASSERT_EQ(canvas->ocrShapeLayers().size(), 1u);
    const auto& hit = canvas->ocrShapeLayers().front();
    const QRect room = pulseRepaintRect(hit.quad, hit.scale);
    // Guards the check that follows: if the room were nearly as large as the canvas, paints of the
    // whole page would count as steps within it.
    EXPECT_LT(room.width() * room.height(), canvas->width() * canvas->height() / 10);
    // Counts paints in a row that stay inside the room. A larger one sets the count back to zero,
    // so a single repaint of the whole page delays the test, while a pulse that kept repainting
    // the page would never reach ten.
    struct PaintSpy : QObject {
        QRect room;
        int stepsInRoom = 0; // paints in a row that kept to the room
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                stepsInRoom = room.contains(static_cast<QPaintEvent*>(event)->rect()) ? stepsInRoom + 1 : 0;
            // Returning false passes the event on, so the canvas still paints while it is being
            // watched.
            return false;
        }
    } spy;
    spy.room = room;
    canvas->installEventFilter(&spy);
    EXPECT_TRUE(world.waitFor([&] { return spy.stepsInRoom >= 10; }));
    canvas->removeEventFilter(&spy);

    // Another window active, the pulse rests on its frame; back, it goes on.
    QWidget other;
    // A second top-level window takes the activation away while the pane stays visible, so this
    // tests activation apart from hiding.
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_TRUE(world.waitFor([&] { return !canvas->isPulseRunning(); }));
    // isPulsing tells that the hits are meant to pulse, isPulseRunning that the animation is
    // moving right now.
    EXPECT_TRUE(canvas->isPulsing()) << "the hits keep their pulsing look";
    panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    EXPECT_TRUE(world.waitFor([&] { return canvas->isPulseRunning(); }));
    // Hidden, the same.
    panel.hide();
    // Checked without a wait: hiding has to stop the animation at once.
    EXPECT_FALSE(canvas->isPulseRunning());
    panel.show();
    // Showing the window does not promise that it is active, so it is activated again before the
    // pulse is expected.
    panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    EXPECT_TRUE(world.waitFor([&] { return canvas->isPulseRunning(); }));
}

TEST_F(DetailPanelViewTest, ADrawnRegionIsRecognisedAndItsTextOffered) {
    testsupport::PdfPageStyle page{.width = 360, .height = 200, .fontSize = 40};
    // The large type on a small page makes the number easy to recognise, and the stored row gives
    // the query its hit.
    const auto text = world.addPdf("brief.pdf", {"Rechnung 4711"}, {{0, "Rechnung 4711"}}, false, page);
    ASSERT_TRUE(world.showDocument(text, "rechnung"));
    // Starts with the transcript hidden, so that the change to the split view below can only come
    // from the finished selection.
    world.gs->setTranscriptVisibleType(trovix::state::TranscriptVisibleTypes::hidden);
    QSignalSpy blocks(world.gs.get(), &trovix::state::GlobalStateViewModel::addTranscriptOcrItemSearchSubject);

    auto* canvas = panel.documentView()->canvasView();
    auto* overlay = canvas->selectionOverlay();
    // Drags across nearly the whole page. The press starts the selection, the move shows it
    // growing and the release at the far corner fixes it. On a canvas 480 wide that covers 476
    // points, a relative width of 0.99, within the tolerance of 0.02.
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseMove(overlay, QPoint(canvas->width() / 2, canvas->height() / 2));
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(canvas->width() - 2, canvas->height() - 2));

    EXPECT_NEAR(canvas->relativeRect().width(), 1.0, 0.02);
    // Read without waiting, so recognition has to be finished when the release returns.
    EXPECT_TRUE(canvas->ocrResult().contains(QStringLiteral("4711"))) << canvas->ocrResult().toStdString();
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(world.gs->transcriptVisibleType(), trovix::state::TranscriptVisibleTypes::split);

    // Asked for after the recognition, because the entries depend on the text that was found.
    const auto menu = canvas->contextMenu();
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> actions = menu->actions();
    QStringList titles;
    for (auto* action : actions) titles << action->text();
    EXPECT_TRUE(titles.contains(QStringLiteral("Copy"))) << titles.join('|').toStdString();
    // Found by the start of its title, since the rest is the recognised text, which may hold more
    // than the number.
    const auto search = std::find_if(actions.begin(), actions.end(),
                                     [](QAction* a) { return a->text().startsWith(QStringLiteral("Search '")); });
    ASSERT_NE(search, actions.end());
    (*search)->trigger();
    // Triggering the entry starts a new search with the recognised text, so the number has to turn
    // up in the search parameters.
    EXPECT_NE(world.gs->currentSearchParameters().searchText.find("4711"), std::string::npos);

    // A region without text is cleared one second after its recognition.
    canvas->clearSelection();
    // Calls the canvas directly instead of using the mouse. The region is 28 × 10 points of bare
    // paper in the lower right corner.
    canvas->finishSelection(QPointF(canvas->width() - 30, canvas->height() - 12), QPointF(canvas->width() - 2, canvas->height() - 2));
    EXPECT_TRUE(canvas->ocrResult().isEmpty());
    // The empty selection stays visible at first, because the manual clock has not moved yet.
    EXPECT_FALSE(canvas->relativeRect().isNull());
    world.time.advance(1.0);
    EXPECT_TRUE(world.waitFor([&] { return canvas->relativeRect().isNull(); }));
    // Still the one block from the first region: a recognition without text adds none.
    EXPECT_EQ(blocks.size(), 1);
}

TEST_F(DetailPanelViewTest, PlaceholdersSayWhyThereIsNoPage) {
    struct Case {
        PimItemProcessingStates state;
        std::string name;
        const char* view;
        QString symbol;
        QString message;
        bool retry;
    };
    // State and file together decide the view. The two notSupported cases differ in their file,
    // the two readyForProcessing ones in the extension.
    const Case cases[] = {
        {PimItemProcessingStates::pdfLocked, "geheim.pdf", "DetailsPdfLockedView", "lock",
         "The pdf file is encrypted/locked with a password.", false},
        {PimItemProcessingStates::notSupported, "alt.pdf", "DetailsNotProcessedYetView", "xmark.octagon",
         "This file type is not supported yet.", false},
        // A picture that did not decode (written below: a PNG cut after its signature).
        {PimItemProcessingStates::notSupported, "kaputt.png", "DetailsNotProcessedYetView", "exclamationmark.triangle",
         "This file can't be read. It may be damaged.", false},
        {PimItemProcessingStates::readyForProcessing, "neu.pdf", "DetailsNotProcessedYetView", "doc.badge.gearshape",
         "This file is not processed yet.", false},
        {PimItemProcessingStates::readyForProcessing, "Angebot.docx", "DetailsTryCloudService", "cloud",
         "This Office file is not searchable yet. Trovix cannot read Office files by itself; that needs the "
         "conversion on our server, which is turned off.",
         false},
    };
    // Nothing has been stored in the folder in this test, so it may not exist yet when the damaged
    // picture is written.
    std::filesystem::create_directories(world.root);
    // Streamed as a C string, the literal ends at its first zero byte, so the file holds just the
    // eight bytes of the signature.
    std::ofstream(world.root / "kaputt.png", std::ios::binary) << "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0";
    for (const Case& c : cases) {
        world.select(world.record(c.name, c.state), std::nullopt);
        QWidget* view = nullptr;
        // The file name is compared as well, because three cases in a row share one view class; by
        // the class alone, the view of the previous case would pass for the new one.
        ASSERT_TRUE(world.waitFor([&] {
            view = panel.contentView();
            return view && view->objectName() == QString::fromUtf8(c.view) &&
                   view->findChild<QLabel*>(QStringLiteral("fileName")) &&
                   label(view, "fileName") == QString::fromStdString(c.name);
        })) << c.name;
        EXPECT_EQ(symbol(view), c.symbol) << c.name;
        EXPECT_EQ(label(view, "message"), c.message) << c.name;
        // The offer for the Office file is the one placeholder here without this button; the other
        // four have it.
        EXPECT_EQ(qobject_cast<PlaceholderView*>(view)->button(QStringLiteral("Show in File Manager")) != nullptr,
                  c.state != PimItemProcessingStates::readyForProcessing || c.name != "Angebot.docx")
            << c.name;
    }
}

TEST_F(DetailPanelViewTest, AnOfficeFileOffersTheConversionUntilItIsAllowed) {
    // The extension is in capitals on purpose: the offer must not depend on its case.
    world.select(world.record("Angebot.DOCX", PimItemProcessingStates::readyForProcessing), std::nullopt);
    auto* offer = shownView<DetailsTryCloudService>();
    ASSERT_NE(offer, nullptr);
    QPushButton* turnOn = offer->button(QStringLiteral("Turn on conversion \u2026"));
    ASSERT_NE(turnOn, nullptr);
    EXPECT_FALSE(turnOn->isEnabled()); // no consent dialog to show

    int presented = 0;
    panel.setConsentPresenter([&](QWidget*) { ++presented; });
    // Looked up again, since setting the presenter may have replaced the view that `offer` pointed
    // to.
    offer = shownView<DetailsTryCloudService>();
    offer->button(QStringLiteral("Turn on conversion \u2026"))->click();
    // The click asks for consent through the presenter and nothing more; the settings are changed
    // by hand below.
    EXPECT_EQ(presented, 1);

    // The switch alone is not enough: the consent must be the current one.
    DetailPaneWorld::settings().set(trovix::SettingsKeys::useCloudServiceKey, true);
    world.time.advance(0);
    // The offer is still there, although the switch is on.
    EXPECT_NE(qobject_cast<DetailsTryCloudService*>(panel.contentView()), nullptr);
    // The switch goes off before the consent is stored, so that turning it on again is the step
    // that makes both conditions true.
    DetailPaneWorld::settings().set(trovix::SettingsKeys::useCloudServiceKey, false);
    DetailPaneWorld::settings().set("officeConversionConsentVersionKey",
                                    trovix::OfficeConversionConsent::currentConsentVersion);
    DetailPaneWorld::settings().set(trovix::SettingsKeys::useCloudServiceKey, true);
    auto* waiting = shownView<DetailsNotProcessedYetView>();
    ASSERT_NE(waiting, nullptr);
    // The same symbol as for any other file that waits for its processing.
    EXPECT_EQ(symbol(waiting), QStringLiteral("doc.badge.gearshape"));
}

TEST_F(DetailPanelViewTest, AFailedConversionCanBeRetried) {
    // Both conditions for the conversion are met before the selection, so the pane has no reason
    // to make the offer instead.
    DetailPaneWorld::settings().set("officeConversionConsentVersionKey",
                                    trovix::OfficeConversionConsent::currentConsentVersion);
    DetailPaneWorld::settings().set(trovix::SettingsKeys::useCloudServiceKey, true);
    world.select(world.record("Angebot.docx", PimItemProcessingStates::cloudRejected), std::nullopt);
    auto* view = shownView<DetailsNotProcessedYetView>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(symbol(view), QStringLiteral("exclamationmark.icloud"));
    QPushButton* retry = view->button(QStringLiteral("Retry Cloud Processing"));
    ASSERT_NE(retry, nullptr);

    retry->click();
    // Checked right after the click: the new state has to show at once, before any poll has run.
    EXPECT_EQ(world.details->item()->processingState(), PimItemProcessingStates::cloudProcessing);
    EXPECT_TRUE(view->isRetrying());
    EXPECT_EQ(symbol(view), QStringLiteral("cloud"));
    // The button goes away while a retry is under way, so a second one cannot be started on top of
    // it.
    EXPECT_EQ(view->button(QStringLiteral("Retry Cloud Processing")), nullptr);
    // The document's folder is not registered: the watch runs out after 150 polls.
    for (int poll = 0; poll < DetailsNotProcessedYetView::retryPolls; ++poll) {
        // Asserted before each step of the clock, so a watch that gave up early fails here and
        // names the poll.
        ASSERT_TRUE(view->isRetrying()) << poll;
        world.time.advance(DetailsNotProcessedYetView::retryPollSeconds);
    }
    EXPECT_TRUE(world.waitFor([&] { return !view->isRetrying(); }));
    EXPECT_EQ(panel.contentView(), view); // the shown record stays the retried one
    // Running out ends only the watching; the record keeps its state, since no result has come in.
    EXPECT_EQ(world.details->item()->processingState(), PimItemProcessingStates::cloudProcessing);
}

TEST_F(DetailPanelViewTest, ADocumentWithoutAPictureShowsTheNoPreviewView) {
    auto item = world.addPdf("leer.pdf", {"Rechnung"}, {{0, "Rechnung"}}, false);
    // The record and its rows stay stored while the file is gone, so the document can be selected
    // but not drawn.
    std::filesystem::remove(item.url());
    // showDocument would not do here: it waits for a picture, which never comes.
    world.select(item, world.parameters("rechnung"));
    ASSERT_TRUE(world.waitFor([&] {
        auto* view = panel.documentView();
        return view && view->noPreview();
    }));
    auto* view = panel.documentView();
    // The scroll view is still there but hidden, and the message takes its place.
    EXPECT_FALSE(view->scrollView()->isVisible());
    EXPECT_EQ(label(view->noPreview(), "message"), QStringLiteral("No Preview available."));
    EXPECT_EQ(label(view->noPreview(), "fileName"), QStringLiteral("leer.pdf"));
}

TEST_F(DetailPanelViewTest, SpaceAsksForQuickLookUnlessTypingOrModified) {
    // A text field inside the pane, where Space has to stay a typed character.
    QLineEdit field(&panel);
    struct Case {
        QWidget* target;
        Qt::KeyboardModifiers modifiers;
        bool sheet;
        int added;
    };
    // The first case is the one that counts. Each of the others changes a single thing, the
    // modifier, the open sheet or the focus, and that alone has to stop the request.
    for (const Case& c : {Case{&panel, Qt::NoModifier, false, 1}, Case{&panel, Qt::ShiftModifier, false, 0},
                          Case{&panel, Qt::NoModifier, true, 0}, Case{&field, Qt::NoModifier, false, 0}}) {
        world.gs->setShowingModalSheet(c.sheet);
        c.target->setFocus();
        QApplication::setActiveWindow(&panel);
        // The trigger is a running count, so each case compares it with its value just before the
        // key.
        const auto before = world.gs->quickLookTrigger();
        QTest::keyClick(c.target, Qt::Key_Space, c.modifiers);
        EXPECT_EQ(world.gs->quickLookTrigger() - before, c.added) << c.target->metaObject()->className();
    }
    world.gs->setShowingModalSheet(false);

    // Another window's Space (a button there), and Space while the pane is
    // off screen (the start screen shows), stay theirs.
    QPushButton elsewhere(QStringLiteral("Elsewhere"));
    elsewhere.show();
    const auto before = world.gs->quickLookTrigger();
    QTest::keyClick(&elsewhere, Qt::Key_Space);
    // Hidden, the pane gets the very key press that counted in the first case, and now it must
    // not.
    panel.hide();
    QTest::keyClick(&panel, Qt::Key_Space);
    EXPECT_EQ(world.gs->quickLookTrigger(), before);
}

TEST_F(DetailPanelViewTest, TheRulesViewEmptiesThePaneAndFoldersOfferTheirContent) {
    // Here the type of the record decides and not its state: a folder gets its own view although
    // it is complete.
    world.select(world.record("Belege", PimItemProcessingStates::complete, trovix::PimItemTypes::folder),
                 std::nullopt);
    QWidget* folder = nullptr;
    ASSERT_TRUE(world.waitFor([&] { return (folder = panel.contentView()) && folder->objectName() == "FolderView"; }));
    EXPECT_EQ(symbol(folder), QStringLiteral("folder"));

    world.gs->setUserinterfaceState(trovix::models::search::UserinterfaceStates::rules);
    // The content kind is what is waited for, as there is no view to find when the pane is empty.
    ASSERT_TRUE(world.waitFor([&] { return panel.currentContent() == DetailContent::nothing; }));
    EXPECT_EQ(panel.contentView(), nullptr);
    world.gs->setUserinterfaceState(trovix::models::search::UserinterfaceStates::folder);
    // The folder comes back without a new selection, so the rules view hides the selected item but
    // does not drop it.
    ASSERT_TRUE(world.waitFor([&] { return panel.currentContent() == DetailContent::folder; }));

    world.select(std::nullopt, std::nullopt);
    ASSERT_TRUE(world.waitFor([&] { return panel.currentContent() == DetailContent::emptyState; }));
    // The empty state carries its hint as the tooltip of the symbol, not as a message label.
    EXPECT_EQ(panel.contentView()->findChild<QLabel*>(QStringLiteral("symbol"))->toolTip(),
              QStringLiteral("Selected documents will be shown here."));
}

} // namespace
