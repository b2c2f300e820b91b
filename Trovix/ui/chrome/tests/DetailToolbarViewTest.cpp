// The detail controls as the toolbar lays them out, offscreen in the
// application's style, Light and Dark: long documents' page counters at
// every width the toolbar may give, and what gives way when it is narrow.
#include "Trovix/ui/chrome/DetailToolbarContentView.hpp"

#include "Platform/SettingsStore.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/StyleInTempHome.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/processing/ImageCache.hpp"
#include "Trovix/processing/PdfPagePreview.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QSlider>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace trovix;
using namespace trovix::ui;
namespace fs = std::filesystem;

// Holds one details view model and one global state, which the toolbar views of a test share. A
// test picks a look, builds a view on them, shows a PDF and calls settle() before it reads any
// geometry.
class DetailToolbarViewTest : public ::testing::Test {
protected:
    // Ties the application to the fixture's style before a test makes a widget, so that a later
    // applyStyle reaches the widgets' palettes.
    void SetUp() override { ula::views::followStyle(*qApp, theme.style); }
    // TearDown runs before the members are destroyed, so both view models go while the registry,
    // cache, renderer and theme are still alive.
    void TearDown() override {
        details.reset();
        gs.reset();
    }

    /// A PDF of `pages` pages, shown on its first page.
    void showPdf(std::int64_t pages) {
        // The page count is part of the name, so documents of 300 and 1000 pages are separate
        // files with separate ids.
        const fs::path file = theme.home.scratch() / ("pages" + std::to_string(pages) + ".pdf");
        std::vector<std::string> texts;
        // One text for each page, so the length of this list is the page count of the written
        // file.
        for (std::int64_t page = 1; page <= pages; ++page) texts.push_back("Seite " + std::to_string(page));
        testsupport::writeTextPdf(file, texts);
        details->setItem(PimItem(stableUuid(file.string()), file.string(), file.filename().string(), 0, 0, pages, {},
                                 {}, {}, PimItemTypes::file, SearchResultTypes::normal,
                                 PimItemProcessingStates::complete, file.parent_path().string(), std::nullopt,
                                 std::nullopt));
        details->setPimImageContainer({file, pages});
        // Starts on the first page even when an earlier case left the shared view model on its
        // last one, such as index 299 of 300.
        details->setPageIndex(0);
    }

    /// Applies the look and lets the palette and every layout follow.
    void useLook(ula::viewmodels::StyleTypes look) {
        theme.style.applyStyle(look);
        settle();
    }

    /// The global state past the introduction, so the transcript button shows.
    std::unique_ptr<state::GlobalStateViewModel> shownPastTheIntroduction() {
        // Stored before the state is built, so the value is in place however early the state reads
        // it.
        platform::SettingsStore::standard().set(SettingsKeys::dontShowIntroductionAgain, true);
        auto state = std::make_unique<state::GlobalStateViewModel>(
            state::GlobalStateViewModel::Services{.registry = registry.get(), .bookmarks = {}, .watchFolders = false});
        state->setSidebarItems({});
        return state;
    }

    // Handles the queued events and then delivers the layout requests still posted, for all
    // widgets, so that sizes and visibility are up to date on return.
    static void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }

    testsupport::QtManualTime<QApplication> time;
    testsupport::StyleInTempHome theme;
    std::shared_ptr<indexing::CoreManagerData> registry = indexing::CoreManagerData::create();
    // The initialiser calls a member function that uses registry, so registry has to stay declared
    // above this line.
    std::unique_ptr<state::GlobalStateViewModel> gs = shownPastTheIntroduction();
    processing::ImageCache cache;
    processing::PdfPagePreview renderer;
    // Is handed the registry, the cache and the renderer, and therefore comes after all three.
    std::unique_ptr<models::detail::DetailsViewModel> details =
        std::make_unique<models::detail::DetailsViewModel>(*registry, platform::SettingsStore::standard(), cache, renderer);
};

/// Every shown control of `view` has at least the width it asks for at the
/// least, and no two of them overlap.
void expectNothingSqueezed(QWidget& view, const std::string& where) {
    std::vector<QRect> taken;
    for (QWidget* group : view.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // isVisible() is also false when a parent is hidden, so the view must be shown, or this
        // loop would skip every group and check nothing.
        if (!group->isVisible() || !group->layout()) continue;
        // right() is the last column inside the rectangle, so a group that just fits ends at
        // width() - 1.
        EXPECT_LE(group->geometry().right(), view.width() - 1) << where << " " << group->objectName().toStdString();
        for (QWidget* control : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!control->isVisible()) continue;
            // Controls of different groups have different parents, so their places are mapped to
            // the view before they are compared.
            const QRect place(control->mapTo(&view, QPoint(0, 0)), control->size());
            // The larger of the size hint and an explicitly set minimum counts, since either can
            // be the one that binds.
            EXPECT_GE(control->width(), control->minimumSizeHint().expandedTo(control->minimumSize()).width())
                << where << " " << control->objectName().toStdString();
            for (const QRect& other : taken)
                EXPECT_FALSE(place.intersects(other)) << where << " " << control->objectName().toStdString();
            // The list is kept across groups, so an overlap between neighbouring groups is found
            // as well as one within a group.
            taken.push_back(place);
        }
    }
}

TEST_F(DetailToolbarViewTest, TheCounterKeepsTheWidthOfItsWidestTextAtEveryWidthInBothLooks) {
    struct Case {
        std::int64_t pages;
        QString firstPage, lastPage;
    };
    const Case cases[] = {{300, "1 : 300", "300 : 300"}, {1000, "1 : 1000", "1000 : 1000"}};
    for (const ula::viewmodels::StyleTypes look :
         {ula::viewmodels::StyleTypes::light, ula::viewmodels::StyleTypes::dark}) {
        useLook(look);
        for (const Case& c : cases) {
            // A child, as in the toolbar: a window would not go below its layout's minimum.
            QWidget host;
            // The host is the parent and deletes the view at the end of each case, while the view
            // model lives on for the next one.
            auto& view = *new DetailToolbarContentView(theme.style, *gs, details.get(), 13, nullptr, &host);
            showPdf(c.pages);
            // 40 more than the view asks for, so the host has room for the widest step of the
            // loop, which is 20 above the hint.
            host.resize(view.sizeHint() + QSize(40, 0));
            host.show();
            QAbstractButton* counter = view.pageCounter();
            auto* slider = view.zoomGroup()->findChild<QSlider*>("zoomSlider");
            const QFontMetrics metrics = counter->fontMetrics();
            // The last page's text is the wider one, "300 : 300" against "1 : 300". The counter
            // must have room for it from the first page on, or it would grow while paging.
            const int lastPageAdvance = metrics.horizontalAdvance(c.lastPage);
            const int narrowest = view.minimumSizeHint().width();
            // Were the two widths equal, the loop below would never reach a width at which
            // something has to give way.
            ASSERT_GT(view.sizeHint().width(), narrowest) << "the zoom group can give way";
            // Negative until the first pass stores the counter's width; every narrower step is
            // then compared with that one value.
            int counterWidth = -1;
            bool zoomWasShown = true, sliderWasShown = true;
            // Goes down one pixel at a time, so the widths at which the slider and the zoom group
            // disappear are met exactly, with no gap between steps.
            for (int width = view.sizeHint().width() + 20; width >= narrowest; --width) {
                const std::string where = std::to_string(c.pages) + " pages, " + std::to_string(width) +
                                          " wide, look " + std::to_string(static_cast<int>(look));
                // The host has no layout, so the view keeps just the width it is given here.
                view.resize(width, view.sizeHint().height());
                settle();
                ASSERT_EQ(counter->text(), c.firstPage) << where;
                ASSERT_GE(counter->width(), metrics.horizontalAdvance(c.firstPage)) << where;
                ASSERT_GE(counter->width(), lastPageAdvance) << where;
                if (counterWidth < 0) counterWidth = counter->width();
                EXPECT_EQ(counter->width(), counterWidth) << where << ": the counter does not change width";
                EXPECT_TRUE(view.pageGroup()->isVisible() && view.transcriptButton()->isVisible()) << where;
                // What gives way as the room shrinks: the slider to its
                // least width, then the slider, then the zoom group; once
                // gone, neither comes back at a narrower width.
                const bool zoomShown = view.zoomGroup()->isVisible();
                const bool sliderShown = zoomShown && slider->isVisible();
                // Fails if the group is shown now but was hidden one pixel wider, which would make
                // it flicker while a window is resized.
                EXPECT_TRUE(zoomWasShown || !zoomShown) << where;
                EXPECT_TRUE(sliderWasShown || !sliderShown) << where;
                // From the preferred width upwards nothing may have given way yet, so the slider
                // has its full 80 pixels.
                if (width >= view.sizeHint().width()) {
                    EXPECT_TRUE(sliderShown && slider->width() == 80) << where;
                }
                zoomWasShown = zoomShown;
                sliderWasShown = sliderShown;
                expectNothingSqueezed(view, where);
            }
            EXPECT_FALSE(view.zoomGroup()->isVisible()) << "at the narrowest, only the page and transcript controls";

            // The last page's counter has the same width; its text fits.
            view.resize(narrowest, view.sizeHint().height());
            // The index counts from 0 and the counter from 1: index 999 of 1000 pages reads "1000
            // : 1000".
            details->setPageIndex(c.pages - 1);
            settle();
            EXPECT_EQ(counter->text(), c.lastPage);
            EXPECT_EQ(counter->width(), counterWidth);
        }
    }
}

TEST_F(DetailToolbarViewTest, ACrowdedToolbarLeavesTheCounterItsWidthAndKeepsTheSearchField) {
    // As crowded as the main window's toolbar at its least width, 1200: the
    // items before the controls are fixed, the search field at its least.
    for (const ula::viewmodels::StyleTypes look :
         {ula::viewmodels::StyleTypes::light, ula::viewmodels::StyleTypes::dark}) {
        useLook(look);
        for (const std::int64_t pages : {300, 1000}) {
            QMainWindow window;
            auto* toolbar = new QToolBar(&window);
            window.addToolBar(toolbar);
            auto* before = new QWidget(toolbar);
            // The fixed 490 and the field's 300 take 790 of the 1200, so at most 410 are left for
            // the controls, less the toolbar's own spacing.
            before->setFixedWidth(490);
            toolbar->addWidget(before);
            auto* view = new DetailToolbarContentView(theme.style, *gs, details.get(), 13, nullptr, toolbar);
            // Expanding also allows shrinking, so the toolbar can press the view below its size
            // hint, as far as its minimum hint.
            view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            toolbar->addWidget(view);
            auto* field = new QLineEdit(toolbar);
            field->setMinimumWidth(300);
            toolbar->addWidget(field);
            window.resize(1200, 800);
            window.show();
            // Set after the window is shown, so the counter's text changes in a toolbar that is
            // already laid out and has to be fitted again.
            showPdf(pages);
            settle();

            const std::string where = std::to_string(pages) + " pages";
            QAbstractButton* counter = view->pageCounter();
            ASSERT_TRUE(counter->isVisible()) << where;
            // Proves that the row is crowded; with room to spare, the checks after it would say
            // little.
            EXPECT_LT(view->width(), view->sizeHint().width()) << where << ": crowded";
            EXPECT_GE(view->width(), view->minimumSizeHint().width()) << where;
            // arg() replaces both places, so 300 pages give "300 : 300", the widest text of the
            // counter.
            const QString last = QString("%1 : %1").arg(pages);
            EXPECT_GE(counter->width(), counter->fontMetrics().horizontalAdvance(last)) << where;
            // A QToolBar moves items that do not fit into its extension menu and hides them, so
            // visible means that the field kept its place.
            EXPECT_TRUE(field->isVisible()) << where << ": the search field stays in the row";
            expectNothingSqueezed(*view, where);
        }
    }
}

TEST_F(DetailToolbarViewTest, TheZoomKeysWorkWhileTheZoomGroupHasNoRoom) {
    QWidget host;
    auto& view = *new DetailToolbarContentView(theme.style, *gs, details.get(), 13, nullptr, &host);
    showPdf(300);
    // At its least width the view has no room for the zoom group, which the assertion below
    // confirms before a key is pressed.
    view.resize(view.minimumSizeHint());
    host.resize(view.size());
    host.show();
    host.activateWindow();
    // Qt handles shortcuts in the active window, so a key sent earlier could be lost and look like
    // a broken zoom.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    settle();
    ASSERT_FALSE(view.zoomGroup()->isVisible());

    // Sets a known start, so the expected levels do not depend on what showing the document did to
    // the zoom.
    details->setZoomLevel(1.0);
    QTest::keyClick(&host, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(details->zoomLevel(), 1.2);
    QTest::keyClick(&host, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(details->zoomLevel(), 1.0);
    // Only while the shown document zooms.
    details->setItem(std::nullopt);
    QTest::keyClick(&host, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(details->zoomLevel(), 1.0);
}

} // namespace
