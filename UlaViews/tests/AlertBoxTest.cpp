// The standard alerts as message boxes: in a destructive confirmation the
// button that cancels is the default (Return) and the escape button (Escape,
// closing the box), so no key alone destroys anything; answers are the
// buttons' positions. The boxes are not shown here (a shown window would make
// the test program active for the tests after it); the main window's tests
// press the keys on shown ones.
#include "UlaViews/AlertBox.hpp"

#include "TestSupport/QtApplication.hpp"

#include <QApplication>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>

#include <gtest/gtest.h>

#include <memory>

namespace {

class AlertBoxTest : public ::testing::Test {
protected:
    AlertBoxTest() { testsupport::qtApplication<QApplication>(); }
};

const ula::Alert removeFolder{
    "Remove Folder", "Belege", ula::AlertStyle::warning, {"Remove Folder", "Cancel"}, std::size_t{0}};

TEST_F(AlertBoxTest, ADestructiveConfirmationDefaultsToCancelAndEscapeCancels) {
    EXPECT_EQ(ula::cancelButton(removeFolder), std::optional<std::size_t>(1));
    std::vector<QAbstractButton*> buttons;
    std::unique_ptr<QMessageBox> box(ula::views::makeAlertBox(removeFolder, nullptr, buttons));
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->text(), "Remove Folder");
    EXPECT_EQ(box->buttonRole(buttons[0]), QMessageBox::DestructiveRole);
    EXPECT_EQ(box->defaultButton(), buttons[1]);
    EXPECT_EQ(box->escapeButton(), buttons[1]);
    EXPECT_EQ(box->text(), "Remove Folder");
    EXPECT_EQ(box->informativeText(), "Belege");

    buttons[0]->click();
    EXPECT_EQ(ula::views::answerOf(buttons, box->clickedButton()), 0) << "only its own click removes";
    EXPECT_EQ(ula::views::answerOf(buttons, nullptr), -1);

    // With three buttons the last one other than the destructive one cancels.
    const ula::Alert three{"Delete?", "", ula::AlertStyle::critical, {"Keep", "Delete", "Later"}, std::size_t{1}};
    EXPECT_EQ(ula::cancelButton(three), std::optional<std::size_t>(2));
    std::unique_ptr<QMessageBox> other(ula::views::makeAlertBox(three, nullptr, buttons));
    EXPECT_EQ(other->defaultButton(), buttons[2]);
}

TEST_F(AlertBoxTest, AnAlertWithoutADestructiveButtonKeepsTheFirstAsDefault) {
    const ula::Alert question{"Copy?", "", ula::AlertStyle::informational, {"Copy", "Skip"}, std::nullopt};
    EXPECT_FALSE(ula::cancelButton(question));
    std::vector<QAbstractButton*> buttons;
    std::unique_ptr<QMessageBox> box(ula::views::makeAlertBox(question, nullptr, buttons));
    EXPECT_EQ(box->defaultButton(), buttons[0]);
    EXPECT_EQ(box->escapeButton(), nullptr);

    const ula::Alert notice{"Saved", "", ula::AlertStyle::informational, {}, std::nullopt};
    std::unique_ptr<QMessageBox> plain(ula::views::makeAlertBox(notice, nullptr, buttons));
    EXPECT_EQ(buttons.size(), 1u) << "an alert always has a button";
}

TEST_F(AlertBoxTest, ABoxAsksForTheWidthOfItsTitleBesideTheWindowButtons) {
    const ula::Alert written{"Metadata Written", "", ula::AlertStyle::informational, {}, std::nullopt};
    std::vector<QAbstractButton*> buttons;
    std::unique_ptr<QMessageBox> box(ula::views::makeAlertBox(written, nullptr, buttons));
    box->setWindowTitle("Metadata Written");
    QShowEvent shown; // what showing it sends, without making the test program active
    QApplication::sendEvent(box.get(), &shown);
    QFont titleFont = box->font();
    titleFont.setBold(true);
    // The desktop's window manager takes about a hundred pixels beside the
    // title for its buttons and icon; the box's own minimum leaves it fewer.
    EXPECT_GT(box->layout()->totalMinimumSize().width(),
              QFontMetrics(titleFont).horizontalAdvance(box->windowTitle()) + 100);
}

} // namespace
