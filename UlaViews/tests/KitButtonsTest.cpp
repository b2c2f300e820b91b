/*
 * Drives the small controls through real Qt objects: context menus, the image button, the "Open
 * with" items and the content view. The fixture supplies the application together with a clock
 * moved by hand, so the button's timed return is checked without waiting. The menu test instead
 * relies on zero timers that fire inside the menu's own event loop. The "Open with" test installs
 * a desktop entry in a temporary home and starts a recording program through it, which proves the
 * whole way from the entry to the arguments.
 */
#include "UlaViews/ContextMenu.hpp"
#include "UlaViews/ImageButton.hpp"
#include "UlaViews/OpenWithView.hpp"
#include "UlaViews/UlaContentView.hpp"

#include "TestSupport/ArgumentRecorder.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/TempHome.hpp"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

class KitButtonsTest : public ::testing::Test {
protected:
    void advance(double seconds) { time.advance(seconds); }
    testsupport::QtManualTime<QApplication> time;
};

TEST_F(KitButtonsTest, AContextMenuWhoseParentGoesWhileItRunsIsDeletedOnce) {
    // The page a menu belongs to is replaced while the menu runs: the parent
    // takes the menu with it, and the menu's owner must not delete it again.
    auto* page = new QWidget;
    // The menu has two owners here, the parent widget and the unique_ptr; whichever goes first
    // must leave nothing for the other to delete.
    auto menu = std::make_unique<QMenu>(page);
    menu->addAction("Quick Look");
    // Fires only once an event loop runs, which is the one the menu starts below.
    QTimer::singleShot(0, page, [page] { delete page; });
    ula::views::execContextMenu(std::move(menu), QPoint(10, 10));

    // A menu that outlives its run goes with its owner.
    QWidget kept;
    auto other = std::make_unique<QMenu>(&kept);
    // A QPointer turns null when its object is destroyed, so it can tell afterwards whether the
    // menu is gone.
    const QPointer<QMenu> watched(other.get());
    // The raw pointer is taken now because the unique_ptr is moved away before the timer fires.
    // Without this close the menu would wait for a user.
    QTimer::singleShot(0, other.get(), [menu = other.get()] { menu->close(); });
    ula::views::execContextMenu(std::move(other), QPoint(10, 10));
    EXPECT_TRUE(watched.isNull());
}

TEST_F(KitButtonsTest, ImageButtonDipsAndEachClickSchedulesItsOwnReturn) {
    int actions = 0;
    ula::views::ImageButton button("folder", ula::viewmodels::systemColors::accent, std::nullopt, [&] { ++actions; });
    button.click();
    EXPECT_TRUE(button.isPressed());
    EXPECT_EQ(actions, 1);
    // The second click comes at 0.1 s. Had it restarted the first press, the button would still be
    // down at 0.2 s.
    advance(0.1);
    button.click(); // does not extend the first press
    EXPECT_EQ(actions, 2);
    advance(0.1);
    EXPECT_FALSE(button.isPressed()); // 0.2 s after the first click
    advance(0.1);
    EXPECT_FALSE(button.isPressed());
}

TEST_F(KitButtonsTest, ImageButtonSymbolFollowsItsFont) {
    QFont big;
    big.setPixelSize(30);
    QWidget host;
    QFont small;
    small.setPixelSize(10);
    host.setFont(small);
    // Both buttons sit in a host with a 10 pixel font; only this one brings its own, of 30 pixels.
    ula::views::ImageButton withFont(
        "folder", ula::viewmodels::systemColors::accent, big, [] {}, &host);
    ula::views::ImageButton inherited(
        "folder", ula::viewmodels::systemColors::accent, std::nullopt, [] {}, &host);
    EXPECT_GT(withFont.sizeHint().height(), inherited.sizeHint().height());
    // Without a font of its own the button is a square of the inherited font's line height plus 8.
    EXPECT_EQ(inherited.sizeHint(), QSize(QFontMetrics(small).height() + 8, QFontMetrics(small).height() + 8));
}

TEST_F(KitButtonsTest, OpenWithItemsListTheApplicationsAndStartThem) {
    testsupport::TempHome home;
    const testsupport::ArgumentRecorder recorder(home.scratch() / "bin");
    const fs::path applications = home.home() / ".local/share/applications";
    fs::create_directories(applications);
    // The temporary stream closes at the end of the statement, so the entry is complete on disk
    // before applications are looked up. On start, %f is replaced by the file's path.
    std::ofstream(applications / "recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=\"" << recorder.program().string()
        << "\" --open %f\nMimeType=image/x-xcf;\n";
    const fs::path file = home.scratch() / "picture.xcf";
    std::ofstream(file) << "gimp xcf file";

    QMenu menu;
    ula::views::addOpenWithItems(menu, file);
    const auto items = menu.actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), "Show in File Manager");
    EXPECT_EQ(items[1]->text(), "Open");
    EXPECT_EQ(items[2]->text(), "Open with");
    ASSERT_NE(items[2]->menu(), nullptr);
    // Looked up by name, as the machine running the test may offer other applications for this
    // type as well.
    QAction* recorderItem = nullptr;
    for (QAction* item : items[2]->menu()->actions())
        if (item->text() == "Recorder") recorderItem = item;
    ASSERT_NE(recorderItem, nullptr);

    recorderItem->trigger();
    EXPECT_EQ(recorder.waitForArguments(), (std::vector<std::string>{"--open", file.string()}));

    ula::views::OpenWithView view(file);
    EXPECT_EQ(view.findChildren<QPushButton*>().size(), 3);
}

TEST_F(KitButtonsTest, ContentViewReportsTheSchemeItIsShownIn) {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    QPalette light;
    light.setColor(QPalette::Window, QColor(240, 240, 240));

    // The content comes from a function, and style() here is the view's own, null until the first
    // show.
    ula::views::UlaContentView view([] { return new QLabel("content"); });
    view.setPalette(dark);
    EXPECT_EQ(view.style(), nullptr); // made when first shown
    view.setAttribute(Qt::WA_ShowWithoutActivating);
    view.show();
    ASSERT_NE(view.style(), nullptr);
    EXPECT_EQ(view.style()->isDarkMode(), true);
    view.setPalette(light);
    // The new palette must count at once: no time is advanced and no events are pumped in between.
    EXPECT_EQ(view.style()->isDarkMode(), false);
    EXPECT_EQ(view.findChild<QLabel*>()->text(), "content");
}

} // namespace
