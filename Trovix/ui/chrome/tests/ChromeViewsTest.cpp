/*
 * Checks the palettes, geometry, painting and mouse handling of the chrome views and helpers on
 * real widgets. Expected style colours are mostly read from the fixture's style at the moment of
 * the check, so the same assertions can be used again after the style changes. Painting is judged
 * from grabbed images and from counted paint events, and clicks and drags come from QTest's
 * simulated mouse. The frame rate test makes its own manual clock to step the animation.
 */
#include "Trovix/ui/chrome/BottomProgressBarView.hpp"
#include "Trovix/ui/chrome/ContentViewTrvxIcon.hpp"
#include "Trovix/ui/chrome/DragableWindow.hpp"
#include "Trovix/ui/chrome/NumberView.hpp"
#include "Trovix/ui/chrome/PimViewModifiers.hpp"

#include "TestSupport/QtApplication.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/StyleInTempHome.hpp"
#include "UlaViews/ColorHelpers.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using namespace trovix::ui;

class ChromeViewsTest : public ::testing::Test {
protected:
    // Qt needs a QApplication before the first QWidget. SetUp runs ahead of each test body, where
    // the widgets are made.
    void SetUp() override { testsupport::qtApplication<QApplication>(); }
    testsupport::StyleInTempHome theme;
    trovix::style::PimStyle& style = theme.style;
};

TEST_F(ChromeViewsTest, PrimaryAndSecondaryLooksSetTheirRolesAndFollowTheStyle) {
    QWidget parent;
    QPalette inherited;
    inherited.setColor(QPalette::WindowText, QColor(1, 2, 3));
    // setColor without a group writes all groups, so the disabled colour has to come second; the
    // other way round, (1, 2, 3) would overwrite it.
    inherited.setColor(QPalette::Disabled, QPalette::WindowText, QColor(7, 8, 9));
    parent.setPalette(inherited);
    auto* primary = new QLabel("primary", &parent);
    auto* secondary = new QLabel("secondary", &parent);
    auto* symbol = new QLabel(&parent);
    // This label has a pixmap and no text, and so gets an opacity effect below, where the text
    // label gets a fainter text colour and no effect.
    symbol->setPixmap(QPixmap(16, 16));
    applyPimPrimary(primary, style);
    applyPimSecondary(secondary, style);
    applyPimSecondary(symbol, style);

    EXPECT_EQ(primary->palette().color(QPalette::WindowText), ula::views::toQColor(*style.primary()));
    EXPECT_EQ(primary->palette().color(QPalette::Highlight), ula::views::toQColor(style.tint()));
    EXPECT_EQ(secondary->palette().color(QPalette::Highlight), ula::views::toQColor(style.tintInactive()));
    EXPECT_EQ(secondary->palette().color(QPalette::Link), ula::views::toQColor(style.tint()));
    // A secondary text is fainter than the secondary colour but still reads;
    // a symbol is drawn at half opacity.
    const auto readsInTheLook = [&] {
        // Both colours are read afresh on each call, so the same check serves the first look and
        // the dark one.
        const QColor text = secondary->palette().color(QPalette::WindowText);
        const QColor background = ula::views::toQColor(style.background());
        // The contrast has a floor and a ceiling: at least textContrast, yet below what the plain
        // secondary colour would have on the same background.
        EXPECT_GE(ula::views::contrastRatio(text, background), ula::views::textContrast);
        EXPECT_LT(ula::views::contrastRatio(text, background),
                  ula::views::contrastRatio(ula::views::toQColor(style.secondary()), background));
    };
    readsInTheLook();
    EXPECT_EQ(secondary->graphicsEffect(), nullptr);
    auto* half = qobject_cast<QGraphicsOpacityEffect*>(symbol->graphicsEffect());
    ASSERT_NE(half, nullptr);
    EXPECT_DOUBLE_EQ(half->opacity(), 0.5);
    // The helpers leave the Disabled group alone, so the parent's (7, 8, 9) still shows through.
    for (auto* label : {primary, secondary})
        EXPECT_EQ(label->palette().color(QPalette::Disabled, QPalette::WindowText), QColor(7, 8, 9))
            << "disabled, it looks disabled";

    style.setPrimary(std::nullopt); // the enclosing widget's text colour shows again, the tint stays
    EXPECT_EQ(primary->palette().color(QPalette::WindowText), QColor(1, 2, 3));
    EXPECT_EQ(primary->palette().color(QPalette::Highlight), ula::views::toQColor(style.tint()));

    style.applyStyle(ula::viewmodels::StyleTypes::dark); // no owner rebuilds them
    readsInTheLook();
    EXPECT_EQ(primary->palette().color(QPalette::WindowText), ula::views::toQColor(*style.primary()));
}

TEST_F(ChromeViewsTest, NumberViewTagsTheRowEnd) {
    NumberView row(style, new QLabel("Folders"), 12);
    EXPECT_EQ(row.tag()->text(), "#12");
    row.resize(300, 30);
    // Showing the row makes its layout place the children, so the tag's position is read after
    // this.
    row.show();
    EXPECT_GT(row.tag()->geometry().left(), 200); // pushed to the trailing end
}

TEST_F(ChromeViewsTest, ProgressBarRunsWhileBusyAndAsksForTheSheetOnClick) {
    BottomProgressBarView bar(style);
    QSignalSpy requests(&bar, &BottomProgressBarView::sheetRequested);
    EXPECT_EQ(bar.bar()->maximum(), bar.bar()->value()); // full and still
    // A QProgressBar whose minimum and maximum are both 0 draws a busy indicator, so the maximum
    // tells the two states apart.
    bar.setProcessingBusy(true);
    EXPECT_EQ(bar.bar()->maximum(), 0); // runs without end
    bar.setProcessingBusy(false);
    // Leaving the busy state has to restore the value together with the range, or the bar would
    // not be full again.
    EXPECT_EQ(bar.bar()->value(), 1);
    EXPECT_LE(bar.bar()->maximumWidth(), 60);
    EXPECT_EQ(bar.height(), 10);
    bar.resize(100, 10);
    QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(50, 5)); // also while nothing is processed
    EXPECT_EQ(requests.count(), 1);
    EXPECT_EQ(bar.bar()->palette().color(QPalette::Highlight), ula::views::toQColor(style.tint()));
}

/// Counts the paint events of one widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        // Passes the event on, so the widget still paints itself; returning true would swallow the
        // paint that was just counted.
        return false;
    }
};

TEST_F(ChromeViewsTest, ProgressBarRunsAsTheStylesBarWithoutEndAtFifteenFramesAndOnlyOnScreen) {
    testsupport::QtManualTime<QApplication> time;
    const auto settle = [&](double seconds) {
        // Frames are stepped a sixtieth of a second at a time, each step's
        // repaints handled before the next.
        for (int i = 0; i < static_cast<int>(seconds * 60); ++i) {
            // The extra microsecond carries each step just past the sixtieth, so a frame due
            // exactly then is not missed through rounding.
            time.advance(1.0 / 60 + 1e-6);
            QCoreApplication::processEvents();
        }
    };
    BottomProgressBarView view(style);
    view.resize(100, 10);
    view.show();
    view.setProcessingBusy(true);
    QProgressBar* bar = view.bar();
    PaintCounter paints(bar);

    // It starts as the style draws a bar without end, and its stripes move.
    QProgressBar original;
    // The reference bar gets the same size, palette and range of 0 to 0, so that a difference
    // between the images can come from the drawing alone.
    original.setTextVisible(false);
    original.setFixedSize(bar->size());
    original.setPalette(bar->palette());
    original.setRange(0, 0);
    // QImage compares the format as well as the pixels, so both grabs are brought to one format
    // first.
    const auto image = [](QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32); };
    const QImage first = image(*bar);
    EXPECT_EQ(first, image(original));
    settle(1.0 / 15);
    EXPECT_NE(image(*bar), first);

    // Grabbing the bar sends it paint events too, so the count starts again before the timed run.
    paints.count = 0;
    settle(2);
    // Two seconds at 15 frames make 30 paints; the bounds leave two either way for where the first
    // and last frame fall.
    EXPECT_GE(paints.count, 28); // 15 a second
    EXPECT_LE(paints.count, 32);

    view.hide();
    paints.count = 0;
    settle(1);
    EXPECT_EQ(paints.count, 0);
    view.show();
    settle(1);
    EXPECT_GE(paints.count, 14); // runs again once shown

    view.setProcessingBusy(false);
    // Lets the repaint caused by the change to the full bar pass before counting, so the zero
    // below speaks for the still bar alone.
    settle(0.2);
    paints.count = 0;
    settle(1);
    EXPECT_EQ(paints.count, 0); // full and still
}

TEST_F(ChromeViewsTest, DraggingEmptySpaceMovesTheWindowButNotAShortDragOrAControl) {
    QWidget window;
    window.resize(300, 200);
    window.move(100, 100);
    auto* layout = new QVBoxLayout(&window);
    auto* button = new QPushButton("Control");
    layout->addWidget(button);
    // The stretch keeps the button at the top and leaves empty space below it, where the first
    // drag starts.
    layout->addStretch(1);
    makeWindowDraggable(&window);
    window.show();
    const QPoint start = window.pos();

    QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(20, 180));
    QTest::mouseMove(&window, QPoint(25, 185)); // under 10 pixels
    EXPECT_EQ(window.pos(), start);
    QTest::mouseMove(&window, QPoint(60, 200));
    QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(60, 200));
    // The window moves by the whole way from the press, (60, 200) - (20, 180) = (40, 20),
    // including the part before the drag was long enough to count.
    EXPECT_EQ(window.pos(), start + QPoint(40, 20));

    const QPoint before = window.pos();
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
    // Well beyond the 10 pixels that start a window drag, so it is the button under the pointer
    // that keeps the window still.
    QTest::mouseMove(button, QPoint(80, 60));
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(80, 60));
    EXPECT_EQ(window.pos(), before);
}

TEST_F(ChromeViewsTest, StartIconFadesWithInitOpacityPulsesAndTakesTheTint) {
    ContentViewTrvxIcon icon(style);
    icon.resize(300, 300);
    EXPECT_FALSE(icon.isPulsing());
    icon.show();
    EXPECT_TRUE(icon.isPulsing());
    EXPECT_GE(icon.pulseScale(), 1.0);
    EXPECT_LE(icon.pulseScale(), 1.05);
    EXPECT_GE(icon.pulseOpacity(), 0.75);

    // Grabs the icon anew on each call, so every reading shows the current opacity and tint.
    auto colourAt = [&](int x, int y) { return icon.grab().toImage().pixelColor(x, y); };
    icon.setInitOpacity(1.0); // faded out: the body of the document shows the background
    EXPECT_EQ(colourAt(150, 120), colourAt(5, 5));
    icon.setInitOpacity(0.0);
    style.setColor(ula::viewmodels::StyleColor::tint, ula::viewmodels::Color::rgb(255, 0, 0));
    const QColor seen = colourAt(150, 120);
    // Asks for a clearly red pixel and not for exactly (255, 0, 0), so an icon that lets some
    // background through still passes.
    EXPECT_GT(seen.red(), 150);
    EXPECT_LT(seen.green(), 120);
}

} // namespace
