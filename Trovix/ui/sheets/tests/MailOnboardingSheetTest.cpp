// The mail onboarding sheet on a generated Mail folder: the three pages, the
// folder check (no V10 refused, a readable folder granted), an Envelope Index
// that can't be read, the mailbox choice stored as decimal texts, and Cancel
// storing nothing.
#include "Trovix/ui/sheets/MailOnboardingSheet.hpp"

#include "Trovix/ui/sheets/model/tests/RecordingSheetHost.hpp"

#include "Platform/Paths.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/MailFolderFixture.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/StyleInTempHome.hpp"
#include "Trovix/mail/MailRootBookmark.hpp"
#include "Trovix/ui/chrome/PimButton.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace trovix::ui {
namespace {

namespace fs = std::filesystem;

class MailOnboardingSheetTest : public ::testing::Test {
protected:
    ~MailOnboardingSheetTest() override { trovix::mail::MailRootBookmark::shared().deactivate(); }

    MailOnboardingSheet& sheet() {
        if (!shown)
            shown = std::make_unique<MailOnboardingSheet>(theme.style, host, platform::SettingsStore::standard(),
                                                          [this](QWidget*) { return chosen; });
        return *shown;
    }
    void click(const char* name) {
        auto* button = sheet().findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // For a person to look at: $TROVIX_SCREENSHOT_DIR/<name>.png when set.
    void screenshot(const char* name) {
        if (const char* dir = std::getenv("TROVIX_SCREENSHOT_DIR"))
            sheet().grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
    }
    bool hasButton(const char* name) { return sheet().findChild<QPushButton*>(name) != nullptr; }

    testsupport::QtManualTime<QApplication> time;
    testsupport::StyleInTempHome theme;
    trovix::ui::testing::RecordingSheetHost host;
    std::optional<fs::path> chosen;
    std::unique_ptr<MailOnboardingSheet> shown;
};

TEST_F(MailOnboardingSheetTest, aReadableMailFolderLeadsToTheMailboxesWhoseChoiceIsStored) {
    const auto fixture = testsupport::writeMailFolder(theme.home.scratch() / "copy" / "Mail");
    EXPECT_EQ(sheet().findChild<QLabel*>("mailOnboardingStep1")->text(), "STEP 1 / 3");
    EXPECT_EQ(sheet().size(), QSize(640, 520));
    EXPECT_FALSE(hasButton("mailOnboardingBack"));
    screenshot("mail-onboarding-1");
    click("mailOnboardingNext");
    EXPECT_EQ(sheet().step(), 2);

    // A folder without V10 and outside any Library/Mail is refused.
    chosen = theme.home.scratch();
    click("mailOnboardingChoose");
    EXPECT_FALSE(sheet().permissionGranted());
    ASSERT_TRUE(sheet().permissionError());
    EXPECT_TRUE(sheet().permissionError()->contains("V10"));
    EXPECT_FALSE(trovix::mail::MailRootBookmark::hasStoredBookmark());

    chosen = fixture.mailRoot;
    click("mailOnboardingChoose");
    EXPECT_TRUE(sheet().permissionGranted());
    EXPECT_FALSE(sheet().permissionError());
    EXPECT_EQ(sheet().findChild<QLabel*>("mailOnboardingStatus")->text(), "Access granted.");
    screenshot("mail-onboarding-2");
    EXPECT_EQ(trovix::mail::MailRootBookmark::shared().mailRoot(), fixture.mailRoot);
    click("mailOnboardingNext");
    EXPECT_EQ(sheet().step(), 3);
    ASSERT_GE(sheet().mailboxes().size(), 2U);

    sheet().findChild<QCheckBox*>("mailOnboardingAllAccounts")->setChecked(false);
    EXPECT_FALSE(sheet().findChild<PimButton*>("mailOnboardingEnable")->isEnabled()) << "nothing ticked";
    const auto boxes = sheet().findChildren<QCheckBox*>("mailOnboardingMailbox");
    ASSERT_EQ(boxes.size(), static_cast<qsizetype>(sheet().mailboxes().size()));
    boxes[0]->setChecked(true);
    boxes[1]->setChecked(true);
    screenshot("mail-onboarding-3");
    click("mailOnboardingEnable");
    const std::set<std::string> expected{std::to_string(sheet().mailboxes()[0].id),
                                         std::to_string(sheet().mailboxes()[1].id)};
    const auto stored = platform::SettingsStore::standard().value("mailIndexedAccountUuids");
    ASSERT_TRUE(stored && stored->is_array());
    EXPECT_EQ(stored->get<std::set<std::string>>(), expected);
    EXPECT_EQ(host.calls, std::vector<std::string>{"closeSheet"}) << "the sheet closes first";
    time.advance(0.2);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"closeSheet", "enableAppleMailSource"}));
}

TEST_F(MailOnboardingSheetTest, anUnreadableEnvelopeIndexOffersAllAccountsAndCancelStoresNothing) {
    const auto root = theme.home.scratch() / "mounted" / "Library" / "Mail";
    fs::create_directories(root / "V10" / "MailData");
    std::ofstream(root / "V10" / "MailData" / "Envelope Index") << "not a database";
    click("mailOnboardingNext");
    chosen = root;
    click("mailOnboardingChoose");
    EXPECT_TRUE(sheet().permissionGranted());
    click("mailOnboardingNext");
    EXPECT_EQ(sheet().step(), 3);
    EXPECT_TRUE(sheet().mailboxes().empty());
    sheet().findChild<QCheckBox*>("mailOnboardingAllAccounts")->setChecked(false);
    EXPECT_NE(sheet().findChild<QLabel*>("mailOnboardingNoMailboxes"), nullptr);
    EXPECT_FALSE(sheet().findChild<PimButton*>("mailOnboardingEnable")->isEnabled());
    click("mailOnboardingCancel");
    EXPECT_EQ(host.calls, std::vector<std::string>{"closeSheet"});
    EXPECT_FALSE(platform::SettingsStore::standard().value("mailIndexedAccountUuids").has_value());
    time.advance(1);
    EXPECT_EQ(host.calls, std::vector<std::string>{"closeSheet"});
}

} // namespace
} // namespace trovix::ui
