// What a screen reader is told of our controls and windows, the menus'
// letters, and the keys that put a floating panel away.
#include "UlaViews/Accessibility.hpp"
#include "UlaViews/LabelText.hpp"
#include "UlaViews/PanelKeys.hpp"

#include "TestSupport/QtApplication.hpp"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

QString accessibleName(QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
}

TEST(AccessibilityTest, AHelpTextNamesItsControlWithoutTheKey) {
    struct Case {
        const char* help;
        const char* name;
    };
    const Case cases[] = {
        {"Zoom In (Ctrl++)", "Zoom In"},
        {"Zoom Out (Ctrl+-)", "Zoom Out"},
        {"Show/Hide the sidebar (Ctrl+Alt+1)", "Show/Hide the sidebar"},
        {"Jump to first page. (Ctrl+Up)", "Jump to first page"},
        {"Previous Page (PgUp)", "Previous Page"},
        {"Search for this text.", "Search for this text"},
        {"Focal Length (mm)", "Focal Length (mm)"}, // not a key: kept
        {"Filter (2 active)", "Filter (2 active)"},
        {"Search ...", "Search ..."},
        {"  Sort order ", "Sort order"},
    };
    for (const auto& c : cases) EXPECT_EQ(ula::views::nameFromHelp(QString::fromUtf8(c.help)), c.name) << c.help;

    testsupport::qtApplication<QApplication>();
    QToolButton icon;
    ula::views::setHelp(&icon, "Fit Width (Ctrl+Alt+W)");
    EXPECT_EQ(icon.toolTip(), "Fit Width (Ctrl+Alt+W)");
    EXPECT_EQ(accessibleName(&icon), "Fit Width");
    QPushButton worded("Default");
    ula::views::setHelp(&worded, "Puts the colour back");
    EXPECT_EQ(accessibleName(&worded), "Default") << "a button's own text stays its name";
}

TEST(AccessibilityTest, WindowsReadAsWindowsAndAGivenRoleWins) {
    testsupport::qtApplication<QApplication>();
    ula::views::installAccessibleRoles();
    QWidget window;
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&window)->role(), QAccessible::Window);
    QWidget part(&window);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&part)->role(), QAccessible::Client);

    // A name given first makes an interface; the role replaces it.
    QScrollArea page(&window);
    page.setAccessibleName("Page 1");
    ula::views::setAccessibleRole(&page, QAccessible::Graphic);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&page);
    EXPECT_EQ(face->role(), QAccessible::Graphic);
    EXPECT_EQ(face->text(QAccessible::Name), "Page 1");
}

TEST(AccessibilityTest, EveryEntryOfAMenuGetsItsOwnLetter) {
    struct Case {
        QStringList labels;
        QStringList marked;
    };
    const Case cases[] = {
        {{"Trovix", "File", "Edit", "View", "Window", "Help"}, {"&Trovix", "&File", "&Edit", "&View", "&Window", "&Help"}},
        // The first letters of words first, then any free letter.
        {{"Undo", "Redo", "Cut", "Copy", "Paste", "Select All"}, {"&Undo", "&Redo", "&Cut", "C&opy", "&Paste", "&Select All"}},
        {{"Show Busy Sheet", "Show All"}, {"&Show Busy Sheet", "Show &All"}},
        // A marker that is there stays and keeps its letter; a shown "&" is no marker.
        {{"Cu&t", "Copy", "Briefe && Rechnungen"}, {"Cu&t", "&Copy", "&Briefe && Rechnungen"}},
        {{"&& x", "1 2"}, {"&& &x", "&1 2"}},
        // No free letter: left as it is.
        {{"a", "A", "…"}, {"&a", "A", "…"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ula::views::withMnemonics(c.labels), c.marked) << c.labels.join(", ").toStdString();

    testsupport::qtApplication<QApplication>();
    QMenu menu;
    menu.addAction("Open");
    menu.addSeparator();
    menu.addAction("Heading")->setEnabled(false);
    menu.addAction("Other");
    ula::views::giveMnemonics(menu.actions());
    EXPECT_EQ(menu.actions()[0]->text(), "&Open");
    EXPECT_EQ(menu.actions()[2]->text(), "Heading") << "a disabled entry is never chosen";
    EXPECT_EQ(menu.actions()[3]->text(), "O&ther");
}

class PanelKeysTest : public ::testing::Test {
protected:
    PanelKeysTest() {
        auto* layout = new QVBoxLayout(&owner);
        layout->addWidget(first);
        layout->addWidget(field);
        owner.show();
        owner.activateWindow();
        (void)QTest::qWaitForWindowActive(&owner);
        field->setFocus();
    }
    QApplication& application = testsupport::qtApplication<QApplication>();
    QWidget owner;
    QPushButton* first = new QPushButton("first");
    QLineEdit* field = new QLineEdit;
};

// A panel shown without taking the focus ignored Escape until it was
// clicked: the key stayed with the window it floats over.
TEST_F(PanelKeysTest, APanelThatLeavesTheFocusWhereItWasClosesOnEscapeFromTheMomentItShows) {
    int windowsOwn = 0;
    QObject::connect(new QShortcut(QKeySequence(Qt::Key_Escape), &owner), &QShortcut::activated, [&] { ++windowsOwn; });
    QWidget panel(&owner, Qt::Tool);
    panel.setAttribute(Qt::WA_ShowWithoutActivating);
    ula::views::closeOnKeys(
        &panel, {QKeySequence(Qt::Key_Escape)}, [&] { panel.hide(); }, true);
    panel.show();
    ASSERT_EQ(QApplication::focusWidget(), field);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(panel.isVisible()) << "the panel goes first";
    EXPECT_EQ(windowsOwn, 0);
    EXPECT_EQ(QApplication::focusWidget(), field);

    // Once it has gone, the window has its Escape back.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(windowsOwn, 1);
}

// Quick Look took the focus and then ignored Escape and Space.
TEST_F(PanelKeysTest, APanelWithTheFocusClosesOnItsKeysAndTheFocusGoesBack) {
    QWidget panel;
    auto* inside = new QPushButton("inside", &panel);
    ula::views::closeOnKeys(
        &panel, {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::Key_Space)}, [&] { panel.hide(); }, false);
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Space}) {
        panel.show();
        panel.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
        inside->setFocus();
        QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_FALSE(panel.isVisible()) << key;
        EXPECT_TRUE(QTest::qWaitForWindowActive(&owner)) << key;
        EXPECT_EQ(QApplication::focusWidget(), field) << key;
    }
    // Its keys are its own: in the window under it Space types.
    panel.show();
    owner.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));
    QTest::keyClick(field, Qt::Key_Space);
    EXPECT_EQ(field->text(), " ");
    EXPECT_TRUE(panel.isVisible());
}

} // namespace
