// The mail detail view offscreen over a real mail index in a fresh home: the
// header and text of an indexed mail, its hits with the hit bar, Ctrl+G and
// Ctrl+Shift+G stepping one hit at a time, the failure texts, the action row
// and the attachments button, and how they wrap in a narrow pane.
// Screenshots go to $TROVIX_SCREENSHOT_DIR when set.
#include "Trovix/ui/mail/MailDetailsView.hpp"

#include "Trovix/ui/mail/MailHitBar.hpp"
#include "Trovix/ui/mail/MailHitListView.hpp"
#include "Trovix/ui/mail/MailHitTextView.hpp"

#include "TrovixGlobal/SearchParameters.hpp"

#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/search/tests/IndexedFolders.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/StyleInTempHome.hpp"
#include "UlaViews/OutsideText.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace trovix::ui::mail {
namespace {

namespace fs = std::filesystem;

// Each test gets its own home, folders, state and navigator. A test stores mails, optionally
// starts a search, then calls show and waits for the view to finish loading. The view borrows the
// state and the navigator, which sets the order of teardown.
class MailDetailsViewTest : public ::testing::Test {
protected:
    MailDetailsViewTest() {
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        QApplication::setPalette(ula::views::paletteFor(theme.style));
        gs = std::make_unique<state::GlobalStateViewModel>(state::GlobalStateViewModel::Services{
            .registry = &folders.coreManagerData(), .bookmarks = {}, .watchFolders = false});
        // The navigator asks for the selected mail through this callback, so assigning `selected`
        // changes its answer without telling it.
        navigator = std::make_unique<models::mail::MailHitNavigator>([this] { return selected; });
        actions = MailDetailsView::defaultActions();
        // These replacements keep the tests inside the process: opening a mail only records its
        // id, and the attachments are whatever the test put in `listed`.
        actions.openMail = [this](const std::string& id) { opened.push_back(id); };
        actions.listAttachments = [this](const std::string&) { return listed; };
        actions.mailRoot = [this] { return theme.home.scratch() / "Mail"; };
    }
    // The view goes first because it uses the navigator and the state by reference. Pumping the
    // main queue then lets already queued work run while both still exist.
    ~MailDetailsViewTest() override {
        view.reset();
        testsupport::pumpMainQueue();
        navigator.reset();
        gs.reset();
    }

    // Writes straight into the full text store, without an indexer pass. The ASSERT ends only this
    // helper, not the calling test, though the test is still marked as failed.
    void storeMail(const std::string& id, const std::string& subject, const std::string& content) {
        trovix::mail::MailFtsSqlite store;
        trovix::mail::MailFtsSqlite::UpsertItem item;
        item.externalId = id;
        item.subject = subject;
        item.sender = "Anna Berg <anna@example.org>";
        item.mailbox = "file:///Users/anna/Library/Mail/V10/IMAP-anna/INBOX.mbox";
        item.dateReceived = platform::WallTime(std::chrono::seconds(1'700'000'000));
        item.content = content;
        ASSERT_EQ(store.upsertBatch({item}), std::vector<bool>{true});
    }

    // The date differs from the one storeMail writes, and the subject is passed separately, so the
    // list's item and the stored mail can be told apart.
    PimItem mailItem(const std::string& id, const std::string& subject) {
        return PimItem(ula::Uuid::random(), id, subject, 0, 0, 1, platform::WallTime(std::chrono::seconds(1'600'000'000)),
                       {}, {}, PimItemTypes::emailMessage, SearchResultTypes::normal,
                       PimItemProcessingStates::complete, {}, std::nullopt, std::nullopt);
    }

    // Puts the shared state into search mode with this text. It has to run before show in the
    // tests that expect hits; a test that leaves it out gets a mail without marks.
    void search(const std::string& text) {
        gs->setUserinterfaceState(models::search::UserinterfaceStates::search);
        SearchParameters parameters({}, SortOrders::new2Old);
        parameters.searchText = text;
        gs->setSearchParameters(parameters);
    }

    // Sets `selected` before the view is built, since the navigator's callback reads it. The
    // returned reference holds until the next show or the teardown, as the fixture owns the view.
    MailDetailsView& show(const std::string& id, const std::string& subject) {
        selected = id;
        view = std::make_unique<MailDetailsView>(mailItem(id, subject), theme.style, *gs, *navigator, actions);
        view->resize(700, 800);
        view->show();
        return *view;
    }

    // Runs the event loop until the condition holds, so the minute is only the limit for a failing
    // test.
    static bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 60000); }

    void screenshot(const char* name) {
        if (const char* dir = std::getenv("TROVIX_SCREENSHOT_DIR"))
            view->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
    }

    // Declared first, so it is constructed before the members below and destroyed after them.
    testsupport::QtManualTime<QApplication> time;
    testsupport::StyleInTempHome theme;
    searchtest::IndexedFolders folders;
    std::unique_ptr<state::GlobalStateViewModel> gs;
    // Declared before the navigator, whose callback reads it.
    std::optional<std::string> selected;
    std::unique_ptr<models::mail::MailHitNavigator> navigator;
    MailDetailsView::Actions actions;
    std::vector<std::string> opened;
    std::vector<trovix::mail::MailAttachmentItem> listed;
    std::unique_ptr<MailDetailsView> view;
};

TEST_F(MailDetailsViewTest, anIndexedMailShowsItsHeaderHitsAndStepsWithCtrlG) {
    // The body holds the word three times, once with a capital, so the expected count of 3 shows
    // that case is ignored and that the match in the subject is not counted.
    storeMail("<m1@example.org>", "Invoice for March",
              "Hello Bert,\nthe invoice for March is attached.\nPlease pay the invoice soon.\n\n"
              "Invoice number 4711 of the garden work");
    search("invoice");
    // The list's subject deliberately differs from the stored one, so the header check below
    // proves that the stored mail was loaded.
    auto& shown = show("<m1@example.org>", "Subject from the list");
    // Loading finishes later than show returns; the hit bar is the sign that the hits have
    // arrived.
    ASSERT_TRUE(waitFor([&] { return shown.findChild<MailHitBar*>() != nullptr; }));
    EXPECT_EQ(shown.findChild<QLabel*>("mailSubject")->text(), "Invoice for March");
    EXPECT_EQ(shown.findChild<QLabel*>("mailFrom")->text(), "From: Anna Berg <anna@example.org>");
    EXPECT_TRUE(shown.findChild<QLabel*>("mailDate")->text().contains("V10/IMAP-anna/INBOX.mbox"));
    EXPECT_EQ(navigator->model().hits.size(), 3U);
    EXPECT_EQ(shown.findChild<QLabel*>("mailHitCounter")->text(), "Hit 1 of 3");
    auto* text = shown.findChild<MailHitTextView*>();
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->toPlainText().startsWith("Hello Bert,")) << "the body has no heading";
    // One extra selection for each hit, the current one included.
    EXPECT_EQ(text->extraSelections().size(), 3);
    screenshot("mail-detail-hits");

    QTest::keyClick(&shown, Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(navigator->currentIndex(), 1);
    EXPECT_EQ(shown.findChild<QLabel*>("mailHitCounter")->text(), "Hit 2 of 3");
    // The same pointer as before means the widget was not replaced by the step.
    EXPECT_EQ(shown.findChild<MailHitTextView*>(), text) << "moving to another hit keeps the text";
    // From index 1 the two presses go to 2 and then past the end to 0; the step back below goes
    // from 0 to 2.
    QTest::keyClick(&shown, Qt::Key_G, Qt::ControlModifier);
    QTest::keyClick(&shown, Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(navigator->currentIndex(), 0) << "wraps around";
    QTest::keyClick(&shown, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(navigator->currentIndex(), 2);

    // The transcript's hit list: one group for the body with its three hits.
    MailHitListView list(theme.style, *navigator);
    // The list shares the view's navigator, so the index left at 2 by the keys is what the click
    // below moves to 0.
    list.resize(300, 400);
    list.show();
    ASSERT_EQ(list.groups().size(), 1U);
    EXPECT_EQ(list.groups()[0].second->findChild<QLabel*>("mailHitGroupHeader")->text(), "Message text (3)");
    EXPECT_EQ(list.groups()[0].second->findChildren<QLabel*>("mailHitRow").size(), 3);
    QTest::mouseClick(list.groups()[0].second, Qt::LeftButton);
    EXPECT_EQ(navigator->currentIndex(), 0) << "a click selects the section's first hit";
    selected = "<other@example.org>";
    // The navigator cannot notice the assignment to `selected`, so the list has to be told to look
    // again.
    list.refresh();
    EXPECT_TRUE(list.showsPlaceholder()) << "hits of another mail than the shown one";

    QTest::mouseClick(shown.findChild<QPushButton*>("mailOpen"), Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::string>{"<m1@example.org>"});
    EXPECT_EQ(shown.findChild<QPushButton*>("mailAttachments"), nullptr) << "no attachments, no button";
}

// The search call is left out on purpose. The wait is for the text view, because no hit bar will
// come, and the key press must leave the index empty rather than set it to 0.
TEST_F(MailDetailsViewTest, outsideSearchModeTheTextHasNoHitsAndNoShortcuts) {
    storeMail("<m2@example.org>", "Garden", "The garden party moves to Sunday.");
    auto& shown = show("<m2@example.org>", "Garden");
    ASSERT_TRUE(waitFor([&] { return shown.findChild<MailHitTextView*>() != nullptr; }));
    EXPECT_EQ(shown.findChild<MailHitBar*>(), nullptr);
    EXPECT_TRUE(navigator->model().hits.empty());
    QTest::keyClick(&shown, Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(navigator->currentIndex(), std::nullopt);
}

TEST_F(MailDetailsViewTest, longUnbrokenRunsAreShownWithBreakPointsAndTheHitsStayOnTheirWords) {
    std::string run;
    // These two bytes are one UTF-8 letter but a single UTF-16 unit. Each run is thus 300 bytes
    // and 150 units, so the first hit starts at byte 301 but unit 151 before break points are
    // added, and ranges counted in bytes would miss the word.
    for (int i = 0; i < 150; ++i) run += "\xC3\xA4";
    const std::string content = run + " invoice " + run + " Invoice " + run;
    storeMail("<long@example.org>", "Invoice " + run, content);
    search("invoice");
    auto& shown = show("<long@example.org>", "Long");
    ASSERT_TRUE(waitFor([&] { return shown.findChild<MailHitBar*>() != nullptr; }));
    auto* text = shown.findChild<MailHitTextView*>();
    ASSERT_NE(text, nullptr);
    const QString laidOut = text->toPlainText();
    // An empty result on the text already laid out means that no run still needs a break point.
    EXPECT_TRUE(ula::views::breakPointPositions(laidOut).empty()) << "every run is broken";
    EXPECT_TRUE(ula::views::breakPointPositions(shown.findChild<QLabel*>("mailSubject")->text()).empty());
    // Two hits come from the body; the one in the subject has no range in this text.
    ASSERT_EQ(text->hitRanges().size(), 2U);
    // The ranges are half open, so end minus start is the length to cut out. Comparing the cut
    // text shows that the added break points shifted the ranges along with the words.
    for (const auto& [id, range] : text->hitRanges())
        EXPECT_EQ(laidOut.mid(range.first, range.second - range.first).toLower(), "invoice") << id;
    text->selectAll();
    text->copy();
    // Compared with the stored content, so a single break point left in the copy would fail the
    // test.
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(content)) << "copied as it came";
}

TEST_F(MailDetailsViewTest, aChangeOfLookReachesTheShownMailsTextAndBackground) {
    ula::views::followStyle(testsupport::qtApplication<QApplication>(), theme.style);
    // Starts from a known look, so that the switch to dark below is a real change.
    theme.style.applyStyle(ula::viewmodels::StyleTypes::light);
    storeMail("<m3@example.org>", "Garden", "The garden party moves to Sunday.");
    auto& shown = show("<m3@example.org>", "Garden");
    ASSERT_TRUE(waitFor([&] { return shown.findChild<MailHitTextView*>() != nullptr; }));
    // Looks the text view up at each call, so it stays valid if the widget is replaced in between.
    // A cursor at position 1 reports the format of the character before it, which is the first
    // letter of the body.
    const auto bodyColour = [&] {
        QTextCursor cursor(shown.findChild<MailHitTextView*>()->document());
        cursor.setPosition(1);
        return cursor.charFormat().foreground().color();
    };
    EXPECT_EQ(bodyColour(), ula::views::toQColor(theme.style.secondary()));
    theme.style.applyStyle(ula::viewmodels::StyleTypes::dark);
    // Read after the switch, so this is the dark look's colour. The text may take it over only
    // later, hence the wait.
    const QColor dark = ula::views::toQColor(theme.style.secondary());
    ASSERT_TRUE(waitFor([&] { return bodyColour() == dark; })) << bodyColour().name().toStdString();
    EXPECT_EQ(shown.palette().color(QPalette::Window), ula::views::toQColor(theme.style.background()));
}

// Nothing is stored for this id, so the load must fail. The wait is on isLoading because no text
// view or hit bar can signal the end.
TEST_F(MailDetailsViewTest, aMailNoStoreKnowsSaysWhy) {
    auto& shown = show("<unknown@example.org>", "Lost mail");
    ASSERT_TRUE(waitFor([&] { return !shown.isLoading(); }));
    EXPECT_EQ(shown.findChild<QLabel*>("mailLoadErrorText")->text(), "Apple Mail database not readable.");
    EXPECT_EQ(shown.findChild<QLabel*>("mailSubject")->text(), "Lost mail") << "the list's subject stays";
}

TEST_F(MailDetailsViewTest, attachmentsGetAButtonWithTheirCount) {
    storeMail("<m3@example.org>", "Scans", "Two scans attached.");
    for (const char* name : {"a.pdf", "b.png", "c.txt"}) {
        trovix::mail::MailAttachmentItem item;
        item.name = name;
        item.isInMail = true;
        item.location = trovix::mail::MailAttachmentRef::Source::inlineBody();
        listed.push_back(item);
    }
    // The third item is marked as no longer in the mail, which makes the expected count 2 of 3 and
    // keeps c.txt out of the rows below.
    listed.back().isInMail = false;
    auto& shown = show("<m3@example.org>", "Scans");
    ASSERT_TRUE(waitFor([&] { return shown.findChild<QPushButton*>("mailAttachments") != nullptr; }));
    auto* button = shown.findChild<QPushButton*>("mailAttachments");
    EXPECT_EQ(button->text(), "Attachments (2)") << "only attachments still in the mail count";

    // A click opens the list, with a row to open each attachment and Save All.
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    auto* popover = shown.findChild<QWidget*>("mailAttachmentPopover");
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(popover->isVisible());
    QStringList rows;
    // Only the first line of each row's text is compared, which holds the file name; further lines
    // are ignored.
    for (auto* row : popover->findChildren<QAbstractButton*>("mailAttachmentRow")) rows << row->text().section('\n', 0, 0);
    EXPECT_EQ(rows, QStringList({"a.pdf", "b.png"}));
    EXPECT_NE(popover->findChild<QAbstractButton*>("mailSaveAll"), nullptr);
}

TEST_F(MailDetailsViewTest, aNarrowPaneWrapsTheActionsAndTheIdentifierInsteadOfCuttingThemOff) {
    // The identifier has no spaces, so ordinary word wrapping would find few places to break it.
    const std::string id = "<CAF3k9x2LmQpZ7vT8w1yNbR4sHdE6uJo0aKcVgXi5tWfYqBz@mail.example-provider.org>";
    storeMail(id, "Invoice", "Your invoice is attached.");
    for (const char* name : {"invoice.pdf", "terms.pdf"}) {
        trovix::mail::MailAttachmentItem item;
        item.name = name;
        item.isInMail = true;
        item.location = trovix::mail::MailAttachmentRef::Source::inlineBody();
        listed.push_back(item);
    }
    auto& shown = show(id, "Invoice");
    // Waits for both the mail and its attachments, so that the layout measured below is complete.
    ASSERT_TRUE(waitFor(
        [&] { return !shown.isLoading() && shown.findChild<QPushButton*>("mailAttachments") != nullptr; }));
    shown.resize(400, 800);
    // Lets the resize reach the layout before positions are measured.
    QApplication::processEvents();
    ASSERT_EQ(shown.width(), 400) << "the view takes the pane's width";
    for (const char* name : {"mailOpen", "mailReveal", "mailCopyId", "mailAttachments"}) {
        const auto* button = shown.findChild<QPushButton*>(name);
        ASSERT_TRUE(button && button->isVisible()) << name;
        // Maps the button's right edge into the view's coordinates: a button at x 300 with a width
        // of 90 ends at 390 and fits into 400.
        EXPECT_LE(button->mapTo(&shown, QPoint(button->width(), 0)).x(), shown.width()) << name << " lies within the pane";
    }
    const auto* identifier = shown.findChild<QLabel*>("mailExternalId");
    EXPECT_LE(identifier->mapTo(&shown, QPoint(identifier->width(), 0)).x(), shown.width());
    EXPECT_GT(identifier->height(), 2 * identifier->fontMetrics().height()) << "the long identifier wraps";
    // Emptied first, so that the identifier found afterwards can only come from the click.
    QApplication::clipboard()->clear();
    shown.findChild<QPushButton*>("mailCopyId")->click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), id) << "Copy copies the identifier without break marks";
    screenshot("mail-detail-narrow");
}

} // namespace
} // namespace trovix::ui::mail
