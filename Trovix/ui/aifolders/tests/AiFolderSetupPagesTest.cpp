// The setup sheet's pages offscreen: the hand-over between pages and its
// pauses, the company page's rows revealed at six characters, the identifier
// list in its plain and scrolling forms, the folder rows, and the identifier
// test's alerts (also when the sheet was closed meanwhile).
#include "Trovix/ui/aifolders/tests/AiFolderSetupFixture.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "Trovix/ui/aifolders/ModalSheetAiFolderSetupPage2.hpp"
#include "Trovix/ui/aifolders/ModalSheetAiFolderSetupPage3.hpp"
#include "Trovix/ui/aifolders/ModalSheetAiFolderSetupPage4.hpp"
#include "Trovix/ui/aifolders/SetupTextEditor.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

namespace fs = std::filesystem;
using trovix::models::sheets::ModalSheetViewStates;
using trovix::ui::testing::AiFolderSetupTest;

namespace {

using Calls = std::vector<std::pair<double, std::string>>;

} // namespace

TEST_F(AiFolderSetupTest, EachPageHandsOverToTheNextAfterItsPause) {
    start();
    // Fills in what the later pages ask for before they offer Next: a folder, a name and an
    // address of at least six characters each, and an identifier of at least six. The model
    // belongs to the global state, so it outlives each page shown below.
    model().setFolder(model().item().id, folder("Belege"));
    model().setCompanyName("Muster GmbH");
    model().setCompanyAddress("Hauptstr. 1");
    model().addInvoiceIdentifierItem();
    model().updateInvoiceIdentifierItem(model().invoiceIdentifierItems()[0].id, "DE123456789");
    struct Case {
        ModalSheetViewStates page;
        const char* control;
        Calls calls; // times from the click
    };
    // The pause between closing and showing differs by page: 0.5 s after the first page, 0.1 s
    // after pages 2 and 3, none after page 4. The final page only closes.
    const Case cases[] = {
        {ModalSheetViewStates::aiFolderSetup,
         "aiFolderSetupSelectFolder",
         {{0, "close"}, {0.5, "show aiFolderSetupPage2"}}},
        {ModalSheetViewStates::aiFolderSetup,
         "aiFolderSetupAddSourceFolderTitle",
         {{0, "close"}, {0.5, "show aiFolderSetupPage2"}}},
        {ModalSheetViewStates::aiFolderSetup, "beginButton", {{0.1, "close"}, {0.6, "show aiFolderSetupPage2"}}},
        {ModalSheetViewStates::aiFolderSetupPage2, "nextButton", {{0.1, "close"}, {0.2, "show aiFolderSetupPage3"}}},
        {ModalSheetViewStates::aiFolderSetupPage3, "nextButton", {{0.1, "close"}, {0.2, "show aiFolderSetupPage4"}}},
        {ModalSheetViewStates::aiFolderSetupPage4,
         "nextButton",
         {{0.1, "close"}, {0.1, "show aiFolderSetupPageFinal"}}},
        {ModalSheetViewStates::aiFolderSetupPageFinal, "letsGoButton", {{0.1, "close"}}},
    };
    for (const auto& c : cases) {
        show(c.page);
        // Empties the record so that only calls after this case's click are compared.
        host.take();
        const double begin = elapsed;
        click(find(c.control));
        // Ten small steps reach 1 s, past the latest expected call at 0.6 s. advance() raises
        // `elapsed` before the timers run, so a single step of 1 s would stamp each call with 1.0
        // and hide the pauses.
        for (int step = 0; step < 10; ++step) advance(0.1);
        auto calls = host.take();
        // Summing 0.1 leaves rounding errors (three steps give 0.30000000000000004), and the
        // comparison below is exact, so the times are rounded to tenths.
        for (auto& call : calls) call.first = std::round((call.first - begin) * 10) / 10;
        EXPECT_EQ(calls, c.calls) << c.control << " on " << trovix::models::sheets::name(c.page);
    }
}

TEST_F(AiFolderSetupTest, TheCompanyPageRevealsItsRowsAtSixCharacters) {
    start();
    struct Case {
        const char* name;
        const char* address;
        bool addressShown;
        bool detailsAndNextShown;
    };
    // Five characters of the name keep the address row hidden however long the address is; blanks
    // count as characters. An "e" with a combining mark counts as one: five pairs are ten code
    // points but still too short, six pairs are enough. These literals are split because "\x88e"
    // would be read as one hex escape.
    const Case cases[] = {
        {"", "", false, false},
        {"Muste", "Hauptstr. 1", false, false},
        {"Muster", "Haupt", true, false},
        {"Muster", "Hauptstr. 1", true, true},
        {"      ", "      ", true, true},
        {"e\xCC\x88"
         "e\xCC\x88"
         "e\xCC\x88"
         "e\xCC\x88"
         "e\xCC\x88",
         "Hauptstr. 1", false, false}, // 5 with marks
        {"e\xCC\x88"
         "e\xCC\x88"
         "e\xCC\x88"
         "e\xCC\x88"
         "e\xCC\x88"
         "e\xCC\x88",
         "Hauptstr. 1", true, true},
    };
    // The model is filled before the page is built, so these cases check the page's first state;
    // the typing further down checks the changes while it is open.
    for (const auto& c : cases) {
        model().setCompanyName(QString::fromUtf8(c.name));
        model().setCompanyAddress(QString::fromUtf8(c.address));
        show(ModalSheetViewStates::aiFolderSetupPage3);
        EXPECT_TRUE(shown(find("companyNameRow"))) << c.name;
        EXPECT_EQ(shown(find("companyAddressRow")), c.addressShown) << c.name << " / " << c.address;
        EXPECT_EQ(shown(find("companyDetailsRow")), c.detailsAndNextShown) << c.name << " / " << c.address;
        EXPECT_EQ(shown(find("nextButton")), c.detailsAndNextShown) << c.name << " / " << c.address;
    }

    // Typing: the sixth character of the name brings the address row; shortening
    // the name hides the later rows and keeps their text.
    model().setCompanyName({});
    // The address is long enough from the start, so the name alone holds back the later rows, and
    // its sixth character brings the address row and Next together.
    model().setCompanyAddress("Hauptstr. 1");
    model().setCompanyDetails("USt DE123");
    show(ModalSheetViewStates::aiFolderSetupPage3);
    auto* name = find("companyNameRow")->findChild<trovix::ui::SetupTextEditor*>("textEditor");
    name->setFocus();
    QTest::keyClicks(name, "Muste");
    EXPECT_FALSE(shown(find("companyAddressRow")));
    QTest::keyClicks(name, "r");
    EXPECT_EQ(model().companyName(), "Muster");
    EXPECT_TRUE(shown(find("companyAddressRow")));
    EXPECT_TRUE(shown(find("nextButton")));
    QTest::keyClick(name, Qt::Key_Backspace);
    EXPECT_FALSE(shown(find("companyAddressRow")));
    EXPECT_FALSE(shown(find("companyDetailsRow")));
    EXPECT_EQ(model().companyAddress(), "Hauptstr. 1");
    EXPECT_EQ(model().companyDetails(), "USt DE123");
}

TEST_F(AiFolderSetupTest, TheIdentifierListScrollsFromThreeRowsAndNextNeedsSixCharacters) {
    start();
    model().load(std::nullopt);
    // The inner loop only adds rows, so the counts must rise, and the first one relies on
    // load(std::nullopt) leaving no identifiers.
    for (const std::size_t count : {0u, 2u, 3u, 4u}) {
        while (model().invoiceIdentifierItems().size() < count) model().addInvoiceIdentifierItem();
        show(ModalSheetViewStates::aiFolderSetupPage4);
        advance(0);
        auto* list = find<trovix::ui::ModalSheetAiFolderSetupPage4ItemsView>("identifierList");
        EXPECT_EQ(list->rows().size(), count);
        EXPECT_EQ(list->scrollArea() != nullptr, count >= 3) << count;
        // The identifiers are all still empty, so Next stays hidden whatever their number.
        EXPECT_FALSE(shown(find("nextButton"))) << count;
        EXPECT_TRUE(shown(find("addIdentifierButton")));
    }

    // Adding a fifth row scrolls to it 0.5 s later; removing one doesn't scroll.
    auto* list = find<trovix::ui::ModalSheetAiFolderSetupPage4ItemsView>("identifierList");
    list->scrollArea()->verticalScrollBar()->setValue(0);
    click(find("addIdentifierButton"));
    advance(0.1);
    ASSERT_EQ(model().invoiceIdentifierItems().size(), 5u);
    QScrollBar* bar = list->scrollArea()->verticalScrollBar();
    // Back to the top once the new row is in, so that only the delayed scroll can move the bar
    // from here on.
    bar->setValue(0);
    // Counted from the new row's arrival, this stops at 0.4 s, just short of the scroll; the next
    // 0.1 s reaches it.
    advance(0.4);
    EXPECT_EQ(bar->value(), 0);
    advance(0.1);
    EXPECT_GT(bar->value(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // The sixth character in any row brings Next; the row writes every keystroke.
    auto* editor = list->rows()[1]->editor();
    // The other four rows stay empty, so this one alone decides about Next: "DE123" has five
    // characters, the added "4" makes six.
    editor->setFocus();
    QTest::keyClicks(editor, "DE123");
    EXPECT_EQ(model().invoiceIdentifierItems()[1].content, "DE123");
    EXPECT_FALSE(shown(find("nextButton")));
    QTest::keyClicks(editor, "4");
    EXPECT_TRUE(shown(find("nextButton")));
    EXPECT_TRUE(editor->hasFocus()); // the row stayed while typing

    bar->setValue(0);
    click(list->rows()[0]->findChild<QWidget*>("removeButton"));
    advance(0.6);
    EXPECT_EQ(model().invoiceIdentifierItems().size(), 4u);
}

TEST_F(AiFolderSetupTest, FolderRowsChooseSwitchAndRemoveWithoutQuestion) {
    start();
    model().load(std::nullopt);
    show(ModalSheetViewStates::aiFolderSetupPage2);
    auto* mainRow = find<trovix::ui::AiFolderSetupSubItemView>("mainFolderRow");
    EXPECT_EQ(mainRow->findChild<QLabel*>("folderText")->text(), "Select Folder");
    EXPECT_TRUE(shown(mainRow->findChild<QWidget*>("folderDescription")));
    EXPECT_FALSE(shown(mainRow->findChild<QWidget*>("moveFilesSwitch")));
    EXPECT_FALSE(shown(find("optionalSection")));

    // A cancelled chooser changes nothing.
    click(mainRow, {4, 4});
    EXPECT_TRUE(mainRow->isButtonPressed());
    // The row still counts as pressed right after the click; the panel has been asked by 0.07 s,
    // and the row is released by 0.1 s.
    advance(0.07);
    EXPECT_EQ(views.panels, 1);
    advance(0.03);
    EXPECT_FALSE(mainRow->isButtonPressed());
    EXPECT_FALSE(shown(find("optionalSection")));

    const fs::path belege = folder("Belege");
    // The scripted panel answers with this folder from now on, until another one is set.
    views.chosen = belege;
    click(mainRow, {4, 4});
    advance(0.1);
    EXPECT_EQ(mainRow->findChild<QLabel*>("folderText")->text().toStdString(), belege.string());
    EXPECT_TRUE(shown(mainRow->findChild<QWidget*>("moveFilesSwitch")));
    EXPECT_TRUE(shown(find("optionalSection")));
    EXPECT_TRUE(shown(find("nextButton")));

    for (const char* name : {"Eingang", "Ausgang"}) {
        views.chosen = folder(name);
        click(find("addSubFolderButton"));
        advance(0.1);
    }
    auto rows = page->findChildren<trovix::ui::AiFolderSetupSubItemView*>("subFolderRow");
    ASSERT_EQ(rows.size(), 2);
    ASSERT_EQ(model().subItems().size(), 2u);

    // The switch shows the button; its folder stays when the switch goes off.
    auto* row = rows[0]->urlItem().urlString == (belege.parent_path() / "Eingang").string() ? rows[0] : rows[1];
    auto* toggle = row->findChild<QCheckBox*>("moveFilesSwitch");
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(shown(row->findChild<QWidget*>("unknownFilesButton")));
    toggle->click();
    EXPECT_TRUE(shown(row->findChild<QWidget*>("unknownFilesButton")));
    const fs::path rejects = folder("Unlesbar");
    views.chosen = rejects;
    click(row->findChild<QPushButton*>("unknownFilesButton"));
    // No time is advanced after the click: the chosen folder must show on the button at once.
    EXPECT_EQ(row->findChild<QPushButton*>("unknownFilesButton")->text().toStdString(), rejects.string());
    toggle->click();
    EXPECT_FALSE(shown(row->findChild<QWidget*>("unknownFilesButton")));
    EXPECT_EQ(model().subItems()[0].unknowFilesUrlString, rejects.string());
    show(ModalSheetViewStates::aiFolderSetupPage2); // shown again: the switch is on
    // show() destroyed the old page with its rows, so `row`, `toggle` and `mainRow` must not be
    // used any more and the rows are looked up again. Only the model carries over, and it still
    // holds the folder for unknown files.
    rows = page->findChildren<trovix::ui::AiFolderSetupSubItemView*>("subFolderRow");
    EXPECT_TRUE(rows[0]->moveFiles());

    const auto alertsBefore = views.alerts.size();
    click(rows[0]->findChild<QWidget*>("removeButton"));
    // Delivers deferred deletions; a row removed with deleteLater would otherwise still be found
    // as a child.
    pump();
    EXPECT_EQ(model().subItems().size(), 1u);
    EXPECT_EQ(page->findChildren<trovix::ui::AiFolderSetupSubItemView*>("subFolderRow").size(), 1);
    // An unchanged number of alerts shows that the row went without a question.
    EXPECT_EQ(views.alerts.size(), alertsBefore);
}

TEST_F(AiFolderSetupTest, TheIdentifierTestAnswersWithAlertsAndNeverOnAClosedSheet) {
    start();
    model().load(std::nullopt);
    model().addInvoiceIdentifierItem();
    model().updateInvoiceIdentifierItem(model().invoiceIdentifierItems()[0].id, "DE123456789");
    const fs::path invoice = theme.home.scratch() / "rechnung.pdf";
    testsupport::writeTextPdf(invoice,
                              {"Muster Software GmbH\nHauptstrasse 12, 80331 Muenchen\nRechnung Nummer 2024-118\n"
                               "USt-IdNr. DE123456789\nLeistung: Beratung und Umsetzung\nBetrag: 1.190,00 EUR"},
                              {595, 842, 14});
    auto& shownPage = show(ModalSheetViewStates::aiFolderSetupPage4);
    // The cast relies on show() building this class for aiFolderSetupPage4. The pointer holds
    // until the page is shown anew or reset.
    auto* testPage = static_cast<trovix::ui::ModalSheetAiFolderSetupPage4*>(&shownPage);
    // Runs one test to its end. The manual 0.5 s brings the file choice, which the fixture answers
    // with `sample`; the reading then runs on another thread in real time, so pumpUntil waits for
    // it by the real clock. Clearing the alerts first lets each run expect exactly one.
    const auto runTest = [&](std::optional<fs::path> chosen) {
        sample = std::move(chosen);
        alerts.shown.clear();
        click(find<trovix::ui::ModalSheetAiFolderSetupPage4ItemsView>("identifierList")
                  ->rows()[0]
                  ->findChild<QWidget*>("testButton"));
        EXPECT_TRUE(testPage->isBusy());
        advance(0.5);
        EXPECT_TRUE(pumpUntil([&] { return !testPage->isBusy(); }));
        // The alert is put up through the main queue and may come after the busy state has ended.
        pump();
    };

    runTest(std::nullopt); // the picker was cancelled
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].messageText, "Warning");
    EXPECT_TRUE(alerts.shown[0].informativeText.ends_with(" \n?"));

    runTest(invoice);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].messageText, "Success");
    EXPECT_EQ(model().invoiceIdentifierItems().size(), 1u);

    // This identifier isn't in the invoice, which has DE123456789. The missing token is reported
    // in lower case, so "DE999888777" comes back as "de999888777".
    model().updateInvoiceIdentifierItem(model().invoiceIdentifierItems()[0].id, "DE999888777");
    runTest(invoice);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_TRUE(alerts.shown[0].informativeText.ends_with(" \nde999888777")) << alerts.shown[0].informativeText;

    // The sheet closes while the sample is read (a scan: recognition takes
    // seconds): the answer is dropped.
    const fs::path scan = theme.home.scratch() / "scan.pdf";
    testsupport::writeScannedPdf(scan, {"Muster Software GmbH\nUSt-IdNr. DE999888777\nRechnung Nummer 2024-118"},
                                 {595, 842, 14}, 300);
    // runTest can't be used here, as it waits until the page is no longer busy, and this page has
    // to go before that.
    sample = scan;
    alerts.shown.clear();
    click(find<trovix::ui::ModalSheetAiFolderSetupPage4ItemsView>("identifierList")
              ->rows()[0]
              ->findChild<QWidget*>("testButton"));
    advance(0.5);
    // The file has been chosen and the page goes while its test is under way; `testPage` and
    // `shownPage` dangle from here on.
    page.reset();
    // Waits 8 s of real time, as the manual clock doesn't drive the reading thread. The wait has
    // to outlast the recognition, or the check below would pass before an answer could arrive.
    // Success and failure both raise an alert, so an empty list means that the answer was dropped.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    pumpUntil([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_TRUE(alerts.shown.empty());
}
