// The mail onboarding sheet on a generated Mail folder: the three pages, the
// folder check (no V10 refused, a readable folder granted), an Envelope Index
// that can't be read, the mailbox choice stored as decimal texts, Cancel
// storing nothing, and the mailbox list on a shown sheet, driven by clicks:
// its rows visible, scrolling past 220 pixels, long names shortened.
#include "Trovix/ui/sheets/MailOnboardingSheet.hpp"

#include "Trovix/models/sheets/tests/RecordingSheetHost.hpp"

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
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include <fstream>

namespace trovix::ui {
namespace {

namespace fs = std::filesystem;

// Builds the sheet on demand over a temporary home, a host that records its calls and time the
// test moves by hand. A test sets up its folders first and then works through the helpers.
class MailOnboardingSheetTest : public ::testing::Test {
protected:
    // The bookmark is shared by the whole process, so each test gives up the folder it was
    // granted; otherwise the next test would start with it still active.
    ~MailOnboardingSheetTest() override { trovix::mail::MailRootBookmark::shared().deactivate(); }

    // The first call creates the sheet and later calls return the same one. The folder picker is
    // replaced by a lambda that reads `chosen` at the moment it runs, so a test sets `chosen`
    // before it clicks Choose and can change it between two clicks.
    MailOnboardingSheet& sheet() {
        if (!shown)
            shown = std::make_unique<MailOnboardingSheet>(theme.style, host, platform::SettingsStore::standard(),
                                                          [this](QWidget*) { return chosen; });
        return *shown;
    }
    // Finds the button by object name and insists that it is enabled, because a click on a
    // disabled button would do nothing and the test would fail later at a less telling place.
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
    /// Shows the sheet and clicks through to the mailboxes of `mailRoot`.
    void showMailboxesOf(const fs::path& mailRoot) {
        sheet().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet()));
        click("mailOnboardingNext");
        chosen = mailRoot;
        click("mailOnboardingChoose");
        click("mailOnboardingNext");
        ASSERT_EQ(sheet().step(), 3);
    }
    /// A click on the box where a person clicks: its indicator.
    static void tick(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2)); }
    /// The mailbox rows once the list is laid out after "All accounts" was switched off.
    QList<QCheckBox*> untickAllAccounts() {
        // Ticking the box on the indicator goes through real mouse handling, so this also proves
        // that the box can be hit where it is drawn.
        tick(sheet().findChild<QCheckBox*>("mailOnboardingAllAccounts"));
        auto* scroll = sheet().findChild<QScrollArea*>("mailOnboardingMailboxes");
        const auto count = static_cast<qsizetype>(sheet().mailboxes().size());
        // Laid out: the rows stand one below the other and the list is as
        // high as its rows, or 220 pixels.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            // The rows are looked up again on each try, as the list may still be changing. At
            // least two are needed, since the layout is judged by the last row lying below the
            // first. With rows 24 pixels high, three rows would want 72 pixels, while ten would
            // want 240 and are capped at 220.
            const auto rows = sheet().findChildren<QCheckBox*>("mailOnboardingMailbox");
            if (rows.size() != count || count < 2 || !rows.front()->isVisible()) return false;
            const int wanted = std::min(220, static_cast<int>(count) * rows.front()->sizeHint().height());
            return rows.back()->y() > rows.front()->y() && scroll->height() >= wanted;
        }));
        return sheet().findChildren<QCheckBox*>("mailOnboardingMailbox");
    }
    /// True when the row lies wholly in the list's visible area.
    static bool wholeInView(QCheckBox* row) {
        // The row's parent is the widget that scrolls, and that widget's parent is the viewport.
        // Mapping into the viewport takes the scroll position into account, so the answer changes
        // as the list scrolls.
        auto* viewport = row->parentWidget()->parentWidget();
        const QRect shown(row->mapTo(viewport, QPoint(0, 0)), row->size());
        return viewport->rect().contains(shown);
    }

    // Members are destroyed in reverse order: the sheet goes first, while the host, the style and
    // the manual time it was built with still exist. Keep `shown` last.
    testsupport::QtManualTime<QApplication> time;
    testsupport::StyleInTempHome theme;
    trovix::models::sheets::testing::RecordingSheetHost host;
    std::optional<fs::path> chosen;
    std::unique_ptr<MailOnboardingSheet> shown;
};

// Walks the whole path in one go: a refused folder, then a granted one, then two ticked mailboxes,
// and finally the stored choice.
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
    // A refusal must leave nothing behind, so that a later start does not take up a folder the
    // user was never granted.
    EXPECT_FALSE(trovix::mail::MailRootBookmark::hasStoredBookmark());

    chosen = fixture.mailRoot;
    click("mailOnboardingChoose");
    EXPECT_TRUE(sheet().permissionGranted());
    // The second choice clears the message of the first; grant and error never show together here.
    EXPECT_FALSE(sheet().permissionError());
    EXPECT_EQ(sheet().findChild<QLabel*>("mailOnboardingStatus")->text(), "Access granted.");
    screenshot("mail-onboarding-2");
    EXPECT_EQ(trovix::mail::MailRootBookmark::shared().mailRoot(), fixture.mailRoot);
    click("mailOnboardingNext");
    EXPECT_EQ(sheet().step(), 3);
    ASSERT_GE(sheet().mailboxes().size(), 2U);

    // Switching "All accounts" off leaves no choice at all until a mailbox is ticked, which is why
    // Enable is disabled at this point.
    sheet().findChild<QCheckBox*>("mailOnboardingAllAccounts")->setChecked(false);
    EXPECT_FALSE(sheet().findChild<PimButton*>("mailOnboardingEnable")->isEnabled()) << "nothing ticked";
    const auto boxes = sheet().findChildren<QCheckBox*>("mailOnboardingMailbox");
    ASSERT_EQ(boxes.size(), static_cast<qsizetype>(sheet().mailboxes().size()));
    boxes[0]->setChecked(true);
    boxes[1]->setChecked(true);
    screenshot("mail-onboarding-3");
    click("mailOnboardingEnable");
    // The ids are stored as decimal texts, so an id of 7 becomes "7". Comparing sets leaves the
    // order in the stored array open.
    const std::set<std::string> expected{std::to_string(sheet().mailboxes()[0].id),
                                         std::to_string(sheet().mailboxes()[1].id)};
    const auto stored = platform::SettingsStore::standard().value("mailIndexedAccountUuids");
    ASSERT_TRUE(stored && stored->is_array());
    EXPECT_EQ(stored->get<std::set<std::string>>(), expected);
    EXPECT_EQ(host.calls, std::vector<std::string>{"closeSheet"}) << "the sheet closes first";
    // Enabling the source comes after the close with a delay: it is absent right after the click
    // and present once 0.2 s have passed.
    time.advance(0.2);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"closeSheet", "enableAppleMailSource"}));
}

// The folder has the expected V10 layout but its index is plain text, which SQLite can't open as a
// database. Access is still granted; only the mailbox list stays empty.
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
    // With no mailboxes to pick from, the sheet explains itself with a label, and Enable stays off
    // because only "All accounts" could be a choice.
    sheet().findChild<QCheckBox*>("mailOnboardingAllAccounts")->setChecked(false);
    EXPECT_NE(sheet().findChild<QLabel*>("mailOnboardingNoMailboxes"), nullptr);
    EXPECT_FALSE(sheet().findChild<PimButton*>("mailOnboardingEnable")->isEnabled());
    click("mailOnboardingCancel");
    EXPECT_EQ(host.calls, std::vector<std::string>{"closeSheet"});
    EXPECT_FALSE(platform::SettingsStore::standard().value("mailIndexedAccountUuids").has_value());
    // One second is well past the delay with which Enable acts, so a source enabled late by Cancel
    // would show up here.
    time.advance(1);
    EXPECT_EQ(host.calls, std::vector<std::string>{"closeSheet"});
}

// Uses real clicks on a shown sheet, where the first test sets the boxes directly, so rows that
// exist but are hidden or squeezed would fail here.
TEST_F(MailOnboardingSheetTest, theMailboxListShowsItsMailboxesAndATickedOneEnablesIndexing) {
    const auto fixture = testsupport::writeMailFolder(theme.home.scratch() / "copy" / "Mail");
    showMailboxesOf(fixture.mailRoot);
    ASSERT_GE(sheet().mailboxes().size(), 2U);
    const auto rows = untickAllAccounts();
    ASSERT_EQ(rows.size(), static_cast<qsizetype>(sheet().mailboxes().size()));
    auto* scroll = sheet().findChild<QScrollArea*>("mailOnboardingMailboxes");
    EXPECT_LT(scroll->height(), 220) << "a short list takes its own height";
    for (auto* row : rows) EXPECT_TRUE(wholeInView(row)) << row->text().toStdString();
    EXPECT_FALSE(sheet().findChild<PimButton*>("mailOnboardingEnable")->isEnabled());

    tick(rows[1]);
    EXPECT_TRUE(rows[1]->isChecked());
    auto* enable = sheet().findChild<PimButton*>("mailOnboardingEnable");
    ASSERT_TRUE(enable->isEnabled()) << "a ticked mailbox is a choice";
    screenshot("mail-onboarding-3-one-mailbox");
    QTest::mouseClick(enable, Qt::LeftButton);
    const auto stored = platform::SettingsStore::standard().value("mailIndexedAccountUuids");
    ASSERT_TRUE(stored && stored->is_array());
    // The whole array is compared, so a second id, or an id stored as a number instead of a text,
    // fails.
    EXPECT_EQ(*stored, nlohmann::json::array({std::to_string(sheet().mailboxes()[1].id)}));
}

TEST_F(MailOnboardingSheetTest, aLongMailboxListScrollsAndLongNamesAreShortenedInTheMiddle) {
    const auto fixture = testsupport::writeMailFolder(theme.home.scratch() / "copy" / "Mail");
    const std::string longName = "Projekte/" + std::string(120, 'x') + "/Ende";
    {
        // The inner scope closes the database before the sheet opens the same file, so the sheet
        // reads finished rows and meets no open connection of the test.
        SQLite::Database index(fixture.envelopeIndex.string(), SQLite::OPEN_READWRITE);
        SQLite::Statement insert(index, "INSERT INTO mailboxes (ROWID, url, total_count) VALUES (?, ?, ?)");
        // Adds ids 100 to 139. The last one carries the long name and the count 39, and the checks
        // below expect it at the end of the list.
        for (int i = 0; i < 40; ++i) {
            insert.bind(1, 100 + i);
            insert.bind(2, "imap://second-account/" + (i == 39 ? longName : "Ordner " + std::to_string(i)));
            insert.bind(3, i);
            insert.exec();
            // SQLite takes new values only for a statement that has been reset, so each round ends
            // with a reset before the next one binds.
            insert.reset();
        }
    }
    showMailboxesOf(fixture.mailRoot);
    const auto rows = untickAllAccounts();
    auto* scroll = sheet().findChild<QScrollArea*>("mailOnboardingMailboxes");
    EXPECT_EQ(scroll->height(), 220);
    // A scroll range above zero means that the rows are taller than the 220 pixels shown.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(wholeInView(rows.front()));
    EXPECT_FALSE(wholeInView(rows.back())) << "below the visible part";

    auto* last = rows.back();
    EXPECT_TRUE(last->text().startsWith("imap://second-account/Projekte/")) << last->text().toStdString();
    // Start, end and count survive and the ellipsis stands between them, so mailboxes that differ
    // only in their last folder can still be told apart. The tooltip keeps the full name.
    EXPECT_TRUE(last->text().endsWith("/Ende \u00B7 39")) << last->text().toStdString();
    EXPECT_TRUE(last->text().contains("\u2026"));
    EXPECT_EQ(last->toolTip().toStdString(), "imap://second-account/" + longName + " \u00B7 39");
    // A row no wider than the viewport is what shortening is for: nothing of it lies beyond the
    // right edge.
    EXPECT_LE(last->width(), scroll->viewport()->width());

    // The last row must be scrolled into view before the click, because a click is aimed at its
    // position, which lies outside the visible part until then.
    scroll->ensureWidgetVisible(last);
    ASSERT_TRUE(QTest::qWaitFor([&] { return wholeInView(last); }));
    tick(last);
    EXPECT_TRUE(last->isChecked());
    EXPECT_TRUE(sheet().findChild<PimButton*>("mailOnboardingEnable")->isEnabled());
    screenshot("mail-onboarding-3-long-list");
}

} // namespace
} // namespace trovix::ui
