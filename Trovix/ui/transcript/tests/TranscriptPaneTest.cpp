// The transcript pane over real parts: the hit rows of the shown PDF with
// page jumps, Ctrl+G stepping with wrap-around and the row colours; mark boxes
// stored per folder; the user's text blocks arriving from the global state,
// edited, searched for and deleted; the drag handle's width; and the pane's
// modes.
#include "Trovix/ui/transcript/TranscriptPane.hpp"

#include "Trovix/ui/transcript/tests/TranscriptViewsFixture.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

using namespace trovix;

using namespace trovix::style;
using namespace trovix::ui::transcript;
using namespace trovix::models::transcript;
using namespace transcripttest;

namespace {

// Adds a visible window with the pane to the base fixture. The order of the members matters:
// `window` is declared after `marks` and `blocks` and so is destroyed before them, taking the
// pane, its child, along while the objects handed to the pane still exist. The base destructor
// then shuts down the models with no widget left on them.
class TranscriptPaneTest : public TranscriptViewsFixture {
protected:
    TranscriptPaneTest() {
        // Made here and not in an initialiser list, together with the pane that needs it. The base
        // constructor has already set up `gs`, `hosts`, `details` and `results` by now.
        blocks = std::make_unique<TranscriptOcrItemsViewModel>(settings, *hosts);
        followNewBlocks(*gs, *blocks);
        window.resize(700, 560);
        pane = new TranscriptPane(style, settings, *gs, *details, *results, *blocks, marks, nullptr, &window);
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The stretch takes the spare width of the window, so the pane sits at the right edge and
        // its own width can be measured.
        layout->addStretch();
        layout->addWidget(pane);
        window.show();
    }

    /// The document of the tests: hits on pages 2, 4 and 9.
    PimItem invoice() {
        // Page indexes count from 0 and page numbers from 1, so index 8 is page 9, the last one.
        // "Lieferschein" at index 5 is the row that a search for "Rechnung" has to leave out.
        return addPdf("rechnung.pdf", 9,
                      {{1, "Rechnung Nummer 4711"}, {3, "Rechnung Nachtrag"}, {5, "Lieferschein"}, {8, "Rechnung Ende"}});
    }

    TranscriptSearchResultsView& hitList() { return pane->transcriptView().searchResults(); }

    std::vector<std::int64_t> rowPages() {
        std::vector<std::int64_t> pages;
        for (auto* row : hitList().rows()) pages.push_back(row->item().pageIndex);
        return pages;
    }

    SearchResultsModifiedManager marks{TranscriptSearchResultsView::placeholderText().toStdString()};
    std::unique_ptr<TranscriptOcrItemsViewModel> blocks;
    QWidget window;
    TranscriptPane* pane = nullptr;
};

TEST_F(TranscriptPaneTest, HitRowsJumpAndStepThroughTheHitPages) {
    EXPECT_EQ(hitList().state(), TranscriptSearchResultsView::State::empty);
    const auto item = invoice();
    // Starts on the middle hit, so there is one hit page to step to in either direction.
    show(item, 3, "Rechnung");
    ASSERT_EQ(hitList().state(), TranscriptSearchResultsView::State::hits);
    EXPECT_EQ(rowPages(), (std::vector<std::int64_t>{1, 3, 8}));
    EXPECT_EQ(hitList().rows()[0]->findChild<QLabel*>("hitHeader")->text(), "Page 2, Found 1");
    // QColor stores alpha in integer steps, so 0.3 does not come back exactly and needs a
    // tolerance.
    EXPECT_NEAR(hitList().rowBackground(hitList().rows()[1]->item()).alphaF(), 0.3, 0.01) << "the shown page";
    EXPECT_NEAR(hitList().rowBackground(hitList().rows()[0]->item()).alphaF(), 0.15, 0.01);
    screenshot(*pane, "transcript-pane-hits");

    // The keys go to the window and not to the pane, so stepping must work without a click into
    // the hit list. From index 3 the steps lead to 8, then round to 1, and with Shift back to 8.
    QTest::keyClick(&window, Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(details->pageIndex(), 8);
    EXPECT_EQ(hitList().scrollToPageIndex(), 8);
    QTest::keyClick(&window, Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(details->pageIndex(), 1) << "wraps to the first hit page";
    QTest::keyClick(&window, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(details->pageIndex(), 8) << "and back to the last";

    QTest::mouseClick(hitList().rows()[1], Qt::LeftButton);
    EXPECT_EQ(details->pageIndex(), 3);
}

TEST_F(TranscriptPaneTest, AClickOnAHitsTextGoesToItsPageAndARowIsAsTallAsItsText) {
    const auto item = invoice();
    // The only hit is at index 5 while index 3 is shown, so a click that does nothing can't pass
    // for a jump.
    show(item, 3, "Lieferschein");
    ASSERT_EQ(rowPages(), (std::vector<std::int64_t>{5}));
    auto* row = hitList().rows()[0];
    auto* header = row->findChild<QLabel*>("hitHeader");
    auto* text = row->findChild<QLabel*>("hitText");
    ASSERT_TRUE(header && text);
    // One hit in a tall list: the row keeps to its two lines, the text right
    // under its header.
    EXPECT_LE(row->height(), header->height() + text->height() + 16);
    // QRect::bottom() is y plus height minus 1. A header at y 8 with height 20 has its bottom at
    // 27, so a text directly below at y 28 gives a difference of 1.
    EXPECT_LE(text->y() - header->geometry().bottom(), 4);

    // The text takes most of the row: a click on it is a click on the row.
    QTest::mouseClick(text, Qt::LeftButton, {}, text->rect().center());
    // If the label kept the click to itself, the page would still be 3.
    EXPECT_EQ(details->pageIndex(), 5);

    // Another look while the hits show: the rows are drawn in its text colour.
    const auto other = screenshotLook() == ula::viewmodels::StyleTypes::dark ? ula::viewmodels::StyleTypes::light
                                                                             : ula::viewmodels::StyleTypes::dark;
    style.applyStyle(other);
    QCoreApplication::processEvents();
    // The name includes the alpha value, as #AARRGGBB, and has to appear in exactly this form in
    // the label's style sheet.
    const QString colour = ula::views::toQColor(style.primaryOrLabel()).name(QColor::HexArgb);
    // The rows are fetched again instead of using `text`, so the check also holds if the new look
    // replaced the row widgets. The size is asserted before the first row is indexed.
    ASSERT_EQ(hitList().rows().size(), 1u);
    EXPECT_TRUE(hitList().rows()[0]->findChild<QLabel*>("hitText")->styleSheet().contains(colour));
    style.applyStyle(screenshotLook());
    QCoreApplication::processEvents();
}

TEST_F(TranscriptPaneTest, MarkBoxesStoreMarksPerFolderAndFollowTheSetting) {
    const auto item = invoice();
    // The lambda holds its own copy of the item, so it doesn't depend on this function's local
    // variable.
    gs->setFolderListSelection([item] { return std::optional(item); });
    show(item, 1, "Rechnung");
    EXPECT_EQ(hitList().rows()[0]->markBox(), nullptr) << "boxes are off by default";

    gs->setCheckBoxFuerBearbeitetEinblenden(true);
    // The box has to appear on the existing hits as soon as the setting changes, without a new
    // search.
    ASSERT_NE(hitList().rows()[0]->markBox(), nullptr);
    QTest::mouseClick(hitList().rows()[0]->markBox(), Qt::LeftButton);
    testsupport::pumpMainQueue();
    const std::string text = hitList().rows()[0]->item().stringContent;
    // A second manager has none of the state of `marks` in memory, so finding the text through it
    // shows that the mark was stored.
    EXPECT_TRUE(SearchResultsModifiedManager("x").marks(root).contains(text)) << "stored for the folder";
    // Row 0 is also the shown page, index 1, so the mark colour has to win over the shading for
    // the current page.
    EXPECT_EQ(hitList().rowBackground(hitList().rows()[0]->item()),
              ula::views::toQColor(style.markColor(MarkColor::transscriptCheckboxSelectionBackground)));
    screenshot(*pane, "transcript-pane-marks");

    gs->setCheckBoxFuerBearbeitetEinblenden(false);
    EXPECT_EQ(hitList().rows()[0]->markBox(), nullptr);
    // With the boxes switched off the colour goes too, although the mark itself is kept.
    EXPECT_NE(hitList().rowBackground(hitList().rows()[0]->item()),
              ula::views::toQColor(style.markColor(MarkColor::transscriptCheckboxSelectionBackground)));
    EXPECT_TRUE(marks.marks(root).contains(text)) << "the marks stay";
}

TEST_F(TranscriptPaneTest, BlocksArriveAreEditedSearchedAndDeleted) {
    auto& list = pane->transcriptView().blocks();
    EXPECT_TRUE(list.findChild<QLabel*>("transcriptBlocksEmpty")->isVisible());
    // Hides the block list first, so that its return below can only be due to the new blocks.
    gs->setTranscriptVisibleType(state::TranscriptVisibleTypes::searchResultsFocus);
    EXPECT_FALSE(list.isVisible());

    gs->addTranscriptOcrItemSearch("Kundennummer 12345\nRechnung März");
    gs->addTranscriptOcrItemSearch("Zweiter Block");
    // Blocks are inserted after a delay; moving the manual clock by exactly that delay brings both
    // in without real waiting.
    time.advance(TranscriptOcrItemsViewModel::insertDelaySeconds);
    EXPECT_EQ(gs->transcriptVisibleType(), state::TranscriptVisibleTypes::split) << "a new block shows the list";
    EXPECT_TRUE(list.isVisible());
    ASSERT_EQ(list.blockViews().size(), 2u);
    // The newest block comes first in the list, so the one added first is at index 1 and still
    // carries number 1.
    auto* first = list.blockViews()[1];
    EXPECT_EQ(first->findChild<QLabel*>("blockNumber")->text(), "#1");
    screenshot(*pane, "transcript-pane-blocks");

    auto& editor = first->editor();
    editor.setFocus();
    editor.moveCursor(QTextCursor::End);
    QTest::keyClicks(&editor, " 2024");
    EXPECT_EQ(blocks->items()[1].stringContent, "Kundennummer 12345\nRechnung März 2024");
    // A new manager reads from the settings, which shows that typing alone stored the text, with
    // no separate save.
    EXPECT_EQ(TranscriptOcrItemsItemsManager(settings).loadItems()[1].stringContent,
              "Kundennummer 12345\nRechnung März 2024");

    QTextCursor cursor = editor.textCursor();
    // "Kundennummer" and its space fill positions 0 to 12, "12345" 13 to 17, the line break 18 and
    // "Rechnung" 19 to 26. Position 27 is thus just behind the last selected letter.
    cursor.setPosition(13);
    cursor.setPosition(27, QTextCursor::KeepAnchor); // "12345\nRechnung"
    editor.setTextCursor(cursor);
    first->search();
    // The line break inside the selection must arrive as a plain space in the query.
    EXPECT_EQ(gs->currentSearchParameters().searchText, "12345 Rechnung");
    EXPECT_EQ(gs->userinterfaceState(), models::search::UserinterfaceStates::search);

    first->remove();
    // The list is read again because one block is gone; the remaining one, "Zweiter Block", is at
    // index 0.
    list.blockViews()[0]->remove();
    testsupport::pumpMainQueue();
    EXPECT_TRUE(list.findChild<QLabel*>("transcriptBlocksEmpty")->isVisible());
    EXPECT_TRUE(TranscriptOcrItemsItemsManager(settings).loadItems().empty());
}

TEST_F(TranscriptPaneTest, DragHandleSizesThePaneWithinItsLimitsAndHiddenModeHidesIt) {
    EXPECT_EQ(pane->width(), 280);
    auto& handle = pane->dragHandle();
    const auto drag = [&](int dx) {
        const QPoint start(4, 50);
        QTest::mousePress(&handle, Qt::LeftButton, {}, start);
        // A move event names no changed button; the held left button goes into the argument after
        // it, which is what makes this a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(dx, 0)),
                         QPointF(handle.mapToGlobal(start + QPoint(dx, 0))), Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&handle, &move);
        QTest::mouseRelease(&handle, Qt::LeftButton, {}, start + QPoint(dx, 0));
        testsupport::pumpMainQueue();
    };
    // The pane is at the right edge, so dragging left widens it: 280 plus 1000 would be 1280 and
    // is limited to 500.
    drag(-1000);
    EXPECT_EQ(settings.doubleValue(SettingsKeys::transcriptWidthKey, 0), 500);
    EXPECT_EQ(pane->width(), 500);
    // Dragging right narrows it: 500 minus 1000 would be negative and is limited to 200.
    drag(1000);
    EXPECT_EQ(pane->width(), 200);
    drag(5);
    EXPECT_EQ(pane->width(), 200) << "under the drag distance nothing moves";

    gs->setTranscriptVisibleType(state::TranscriptVisibleTypes::hidden);
    EXPECT_FALSE(pane->isVisible());
    gs->setTranscriptVisibleType(state::TranscriptVisibleTypes::split);
    EXPECT_TRUE(pane->isVisible());
    // Hiding the pane must not lose the width that was set by dragging.
    EXPECT_EQ(pane->width(), 200);
}

} // namespace
