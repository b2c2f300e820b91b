/*
 * Checks the modal sheets in two ways: through the presenter, which gives each one a window, and
 * directly, by building a sheet and sending it keys, clicks and drops. What a sheet asks of the
 * application lands as text in the recording host, so the tests compare the exact calls and their
 * order. Delays run on manual time: a test acts, advances to just the moment something is due, and
 * looks at the calls again. Because the recording host closes nothing, a sheet stays usable after
 * it has asked to be closed, and tests clear the calls before they go on.
 */
#include "Trovix/models/sheets/KeyboardShortcutList.hpp"
#include "Trovix/models/sheets/SheetRouter.hpp"
#include "Trovix/models/sheets/tests/RecordingSheetHost.hpp"
#include "Trovix/ui/sheets/ContentViewModalSheets.hpp"
#include "Trovix/ui/sheets/MainCategoryItemView.hpp"
#include "Trovix/ui/sheets/MainCategorySelectionView.hpp"
#include "Trovix/ui/sheets/ModalSheetFolderDropActionSelection.hpp"
#include "Trovix/ui/sheets/ModalSheetKeyboardShortcuts.hpp"
#include "Trovix/ui/sheets/ModalSheetViewBusyWithProgress_v2.hpp"
#include "Trovix/ui/sheets/SheetPresenter.hpp"
#include "TrovixGlobal/ExcludedFileExtensions.hpp"

#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/StyleInTempHome.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace trovix::ui;

using namespace trovix::models::sheets;
using trovix::indexing::ProgressItem;
using trovix::models::sheets::ModalSheetViewStates;
namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// Shared setup for the sheets: temporary home, manual time, recording host and the values the
// sheets ask for.
class ModalSheetsTest : public ::testing::Test {
protected:
    void advance(double seconds) { time.advance(seconds); }

    /// Shows `sheet` in a window of its own and makes it the active one, so
    /// its keys reach it.
    static void showActive(QWidget& sheet) {
        // The window has to be shown before it can become active, and keys bound as shortcuts work
        // only in an active window, hence the wait before a test types.
        sheet.show();
        QApplication::setActiveWindow(&sheet);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    }

    // The folder gets a file so that it is not empty, as empty folders are a special case in the
    // progress rules.
    fs::path folder(const std::string& name) {
        const fs::path path = theme.home.scratch() / name;
        fs::create_directories(path);
        std::ofstream(path / "letter.txt") << "Brief";
        return path;
    }

    testsupport::QtManualTime<QApplication> time;
    testsupport::StyleInTempHome theme;
    trovix::models::sheets::testing::RecordingSheetHost host;
    // The context's lambdas read these two fields through `this` whenever a sheet asks, so a test
    // can change them while a sheet is open and see the effect at its next query.
    std::vector<ProgressItem> progressItems;
    double freeGiB = 10;
    // Declared after the style, the host and the values it refers to, so they are built before it
    // and outlive it.
    ModalSheetContext context{
        theme.style, host, [this] { return ProcessingProgressModel::Snapshot{progressItems, false}; },
        [this](bool) { return freeGiB; }, {}, {}, {}};
};

TEST_F(ModalSheetsTest, PresenterShowsTheSheetOfEachIdentifierOnTheWindow) {
    QMainWindow window;
    window.resize(1200, 800);
    window.show();
    SheetPresenter presenter(context);
    // Runs through the identifiers by number, which relies on them being consecutive from 0 with
    // mailOnboarding as the upper bound.
    for (int i = 0; i <= static_cast<int>(ModalSheetViewStates::mailOnboarding); ++i) {
        const auto state = static_cast<ModalSheetViewStates>(i);
        int ended = 0;
        presenter.begin(&window, state, 15, [&] { ++ended; });
        QDialog* dialog = presenter.current();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->parentWidget(), &window);
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        EXPECT_EQ(dialog->font().pointSize(), 15);
        const auto view = sheetViewName(sheetContent(state));
        // The sheet's object name is its view name, so finding it proves that the router's choice
        // and the widget really built agree.
        const auto* sheet = dialog->findChild<QWidget*>(QString::fromUtf8(view.data(), static_cast<int>(view.size())));
        EXPECT_NE(sheet, nullptr) << name(state);
        presenter.end();
        // end() finishes the dialog synchronously, so the callback has already run once when it
        // returns.
        EXPECT_EQ(ended, 1) << name(state);
        // The closed dialog is only marked for deletion, and no event loop runs here to carry that
        // out. Without this line the dialogs of earlier rounds would pile up under the window.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(presenter.current(), nullptr);
    }
}

TEST_F(ModalSheetsTest, SheetWindowTakesTheSheetsSize) {
    QMainWindow window;
    window.show();
    SheetPresenter presenter(context);
    // Sizes below 800 × 600 can come only from a sheet's own limits. For the others the presenter
    // starts from 800 × 600: limits of 800 × 400 to 800 × 800, for instance, first grow to 800 ×
    // 600 and then stay, being within the maximum.
    const std::pair<ModalSheetViewStates, QSize> cases[] = {
        {ModalSheetViewStates::modalSheetServerConnectionLost, {400, 240}},
        {ModalSheetViewStates::noSpaceLeftOnDisk, {600, 300}},
        {ModalSheetViewStates::modalSheetFolderDropActionSelection, {400, 300}},
        {ModalSheetViewStates::keyboardShortcuts, {800, 600}},
        {ModalSheetViewStates::forceShowWorkFolderProcessing, {800, 600}},
        {ModalSheetViewStates::connectFolderToMobileApp, {800, 600}},
    };
    for (const auto& [state, size] : cases) {
        int ended = 0;
        presenter.begin(&window, state, 13, [&] { ++ended; });
        EXPECT_EQ(presenter.current()->size(), size) << name(state);
        // Escape is the sheet's: the window itself does not close on it.
        QTest::keyClick(presenter.current(), Qt::Key_Escape);
        EXPECT_EQ(ended, 0);
        // Closing a visible QDialog rejects it, which emits finished, so the callback runs through
        // the same path as with end().
        presenter.current()->close(); // the window's close button ends the sheet at once
        EXPECT_EQ(ended, 1) << name(state);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(ModalSheetsTest, ProcessingSheetShowsRowsAndClosesByItsKeys) {
    const fs::path active = folder("Invoices");
    const fs::path done = folder("Letters");
    // The second folder's progress is 0.99, still below 1, so its check mark must come from the
    // file counts and not from a finished progress value.
    progressItems = {{active, 20, 3, 5, 0.25}, {done, 7, 0, 7, 0.99}};
    auto* sheet = makeModalSheet(ModalSheetViewStates::workFolderProcessing, context);
    // The sheet is made without a parent, so the test has to own and delete it.
    std::unique_ptr<QWidget> owner(sheet);
    showActive(*sheet);
    QStringList headers;
    for (auto* label : sheet->findChild<QWidget*>("headerRow")->findChildren<QLabel*>()) headers << label->text();
    EXPECT_EQ(headers, (QStringList{"Total Files", "Processed Files", "New OCR Pages", "completed"}));

    // The rows are there before any time is advanced: the first query happens at once and not
    // after a full second.
    const auto rows = sheet->findChildren<QWidget*>("progressRow");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->findChildren<QLabel*>().front()->text(), "Invoices");
    EXPECT_NE(rows[0]->findChild<QProgressBar*>(), nullptr);
    EXPECT_NE(rows[0]->findChild<QWidget*>("arrow.2.circlepath.circle.fill"), nullptr);
    EXPECT_EQ(rows[1]->findChild<QProgressBar*>(), nullptr); // all counted files done: no bar, a check mark
    EXPECT_NE(rows[1]->findChild<QWidget*>("checkmark"), nullptr);

    // The sheet holds a copy of the rows, so the removed folder disappears only with the next
    // query, one second later.
    progressItems.pop_back();
    advance(1);
    EXPECT_EQ(sheet->findChildren<QWidget*>("progressRow").size(), 1);

    // Escape is delayed: nothing is recorded at the key press, and the close arrives after 0.05 s.
    // Ctrl+Q below does both of its calls without a delay.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(host.calls.empty());
    advance(0.05);
    EXPECT_EQ(host.calls, Calls{"closeSheet"});
    host.calls.clear();
    QTest::keyClick(sheet, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(host.calls, (Calls{"closeSheet", "quitApplication"}));
}

TEST_F(ModalSheetsTest, ACloseDueAfterItsSheetEndedLeavesTheNextSheetAlone) {
    // Close is pressed, and the sheet ends some other way (hidden by its
    // window's end, or destroyed) before the close is due, while the next
    // sheet shows: the close does not end that one.
    for (const bool destroyed : {false, true}) {
        auto* sheet = makeModalSheet(ModalSheetViewStates::forceShowWorkFolderProcessing, context);
        std::unique_ptr<QWidget> owner(sheet);
        showActive(*sheet);
        QTest::keyClick(sheet, Qt::Key_Escape);
        if (destroyed)
            owner.reset();
        else
            sheet->hide();
        // Moves to the moment the close was due. A call recorded here would have ended whichever
        // sheet was showing by then.
        advance(0.05);
        EXPECT_TRUE(host.calls.empty()) << destroyed;
    }
}

TEST_F(ModalSheetsTest, ConnectionLostAndDiskFullButtons) {
    std::unique_ptr<QWidget> lost(makeModalSheet(ModalSheetViewStates::modalSheetServerConnectionLost, context));
    showActive(*lost);
    QTest::keyClick(lost.get(), Qt::Key_Escape);
    EXPECT_EQ(host.calls, Calls{"closeSheet"}); // Ignore closes at once
    lost.reset();

    host.calls.clear();
    // The free space is lowered before the sheet is built and stays low, so Retry finds the disk
    // still full.
    freeGiB = 1.9;
    std::unique_ptr<QWidget> full(makeModalSheet(ModalSheetViewStates::noSpaceLeftOnDisk, context));
    showActive(*full);
    QTest::mouseClick(full->findChild<QPushButton*>("retryButton"), Qt::LeftButton);
    EXPECT_EQ(host.calls, Calls{"closeSheet"});
    // Retry closes the sheet at once and looks at the disk again later; within 0.5 s the same
    // sheet is asked for again.
    advance(0.5);
    EXPECT_EQ(host.calls, (Calls{"closeSheet", "showModalSheet noSpaceLeftOnDisk"}));
    host.calls.clear();
    QTest::keyClick(full.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(host.calls, (Calls{"closeSheet", "quitApplication"}));
}

TEST_F(ModalSheetsTest, ShortcutSheetListsEveryShortcutInTheDesktopsNotation) {
    for (const auto& column : {keyboardShortcutsLeftColumn(), keyboardShortcutsRightColumn()}) {
        for (const auto& row : column) {
            // A row may hold several forms separated by "; ", which Qt splits into a list:
            // "Ctrl+Alt+H; Ctrl+Ä" gives two. Each form must be a single key press, not a sequence
            // of several.
            const auto forms = QKeySequence::listFromString(QString::fromUtf8(row.keys));
            ASSERT_FALSE(forms.isEmpty()) << row.label;
            for (const QKeySequence& keys : forms) {
                EXPECT_EQ(keys.count(), 1) << row.label;
                EXPECT_NE(keys[0].key(), Qt::Key_unknown) << row.label;
            }
            // The first form is typed on any layout: no letter of one
            // language's keyboard only (Ä).
            const int first = forms.front()[0].key();
            // Qt numbers character keys by their code and special keys from Key_Escape upwards. F
            // is 0x46 and passes, as do Escape and the arrows; Ä is 0xC4, lies between the two
            // ranges and fails.
            EXPECT_TRUE(first < 0x80 || first >= Qt::Key_Escape) << row.label;
            EXPECT_FALSE(shortcutDisplayText(row.keys).isEmpty()) << row.label;
        }
    }
    EXPECT_EQ(shortcutDisplayText("Ctrl+Shift+G"), "Ctrl+Shift+G");
    EXPECT_EQ(shortcutDisplayText("Ctrl+Alt+H; Ctrl+\u00c4"), "Ctrl+Alt+H / Ctrl+\u00c4");

    std::unique_ptr<QWidget> sheet(makeModalSheet(ModalSheetViewStates::keyboardShortcuts, context));
    const auto rows = sheet->findChildren<PimKeyboardShortcutView*>();
    // The count and the labels at fixed places pin the order of the two columns, so adding or
    // moving a shortcut means changing these numbers too.
    ASSERT_EQ(rows.size(), 18);
    EXPECT_EQ(rows.front()->labelText(), "Search");
    EXPECT_EQ(rows[3]->labelText(), "QuickLook");
    EXPECT_EQ(rows.back()->labelText(), "Fit Width");

    // A tap swells the row for 0.11 s; a second tap within that time ends it.
    PimKeyboardShortcutView row(theme.style, "magnifyingglass", "Search", shortcutDisplayText("Ctrl+F"));
    row.resize(row.sizeHint());
    QTest::mouseClick(&row, Qt::LeftButton);
    EXPECT_TRUE(row.isZoomed());
    advance(0.11);
    EXPECT_FALSE(row.isZoomed());
    QTest::mouseClick(&row, Qt::LeftButton);
    advance(0.05);
    QTest::mouseClick(&row, Qt::LeftButton);
    EXPECT_FALSE(row.isZoomed());
    // 0.05 and 0.06 make 0.11, when the first tap's zoom was due to end. A timer left over from it
    // that merely toggled would swell the row again here. The further 0.11 s also covers a timer
    // begun by the second tap.
    advance(0.06);
    EXPECT_FALSE(row.isZoomed());
    advance(0.11);
    EXPECT_FALSE(row.isZoomed());
}

TEST_F(ModalSheetsTest, TileWrapsItsTextAndPlaysItsPressOnEveryTap) {
    int taps = 0;
    MainCategoryItemView withDescription(theme.style, "folder", "Searchable Folder", "Select a folder.",
                                         [&] { ++taps; });
    MainCategoryItemView titleOnly(theme.style, "folder", "Searchable Folder", "", [] {});
    // At equal width the description must add height, so an empty one takes up no room of its own.
    EXPECT_LT(titleOnly.heightForWidth(400), withDescription.heightForWidth(400));
    MainCategoryItemView longTitle(theme.style, "folder", QString("A very long title ").repeated(8), "", [] {});
    EXPECT_GT(longTitle.heightForWidth(200), longTitle.heightForWidth(2000)); // wraps, never cut

    // The height is taken from heightForWidth, as no layout does that for a tile standing alone.
    withDescription.resize(400, withDescription.heightForWidth(400));
    QTest::mouseClick(&withDescription, Qt::LeftButton);
    EXPECT_EQ(taps, 1); // at once
    EXPECT_TRUE(withDescription.isButtonPressed());
    EXPECT_TRUE(withDescription.isBlurActive());
    // The second tap comes while the first press is still shown. It counts as a tap, yet it ends
    // the press instead of starting another.
    QTest::mouseClick(&withDescription, Qt::LeftButton);
    EXPECT_EQ(taps, 2);
    EXPECT_FALSE(withDescription.isButtonPressed());
    advance(0.11);
    EXPECT_FALSE(withDescription.isButtonPressed());
    // 0.11 and 1.89 make 2 s since the taps, by which time the blur has gone; it outlasts the
    // press by far.
    advance(1.89);
    EXPECT_FALSE(withDescription.isBlurActive());
}

TEST_F(ModalSheetsTest, PickerReportsTheTileAfterHidingItsHostAndAddsDroppedFolders) {
    Calls events;
    MainCategorySelectionView picker(
        theme.style, host, [&] { events.push_back("hide"); },
        [&](MainCategorySelectionTypes category) {
            events.push_back("chose " + std::to_string(static_cast<int>(category)));
        });
    picker.resize(400, 300);
    picker.show();
    // The tap is reported only after 0.25 s: nothing at 0.24, then both calls together. Hiding
    // comes first, so whatever the choice opens does not meet a picker still showing.
    QTest::mouseClick(picker.tile(), Qt::LeftButton);
    advance(0.24);
    EXPECT_TRUE(events.empty());
    advance(0.01);
    EXPECT_EQ(events, (Calls{"hide", "chose 0"}));

    const fs::path first = folder("Taxes");
    const fs::path second = folder("Receipts");
    // The drop mixes two folders with a file and an application bundle. The bundle is a directory
    // on disk, so being a directory is not enough to be added.
    const fs::path document = theme.home.scratch() / "scan.pdf";
    std::ofstream(document) << "%PDF-1.4";
    fs::create_directories(theme.home.scratch() / "Preview.app");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(document.string())),
                  QUrl::fromLocalFile(QString::fromStdString(first.string())),
                  QUrl::fromLocalFile(QString::fromStdString((theme.home.scratch() / "Preview.app").string())),
                  QUrl::fromLocalFile(QString::fromStdString(second.string()))});
    // The events only point to the data, which therefore has to live until the drop has been
    // handled.
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&picker, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(picker.isDropTargeted());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&picker, &drop);
    EXPECT_FALSE(picker.isDropTargeted());
    // One drop adds several folders, in the order of the dropped list, and passes over the other
    // two entries without refusing the rest.
    EXPECT_EQ(host.calls, (Calls{"addSearchableFolder " + first.string(), "addSearchableFolder " + second.string()}));
    EXPECT_EQ(events.size(), 2u); // a drop reports nothing
}

TEST_F(ModalSheetsTest, DropSheetClosesThenActsOnTheDroppedFolder) {
    const fs::path dropped = folder("Dropped");
    // The dropped folder is state outside the sheet, so it is set before the sheet is built and
    // cleared below, or later tests would find it.
    droppedFolderUrl() = dropped;
    std::unique_ptr<QWidget> sheet(makeModalSheet(ModalSheetViewStates::modalSheetFolderDropActionSelection, context));
    showActive(*sheet);
    QTest::mouseClick(sheet->findChild<MainCategoryItemView*>(), Qt::LeftButton);
    advance(0.25);
    EXPECT_EQ(host.calls, Calls{"closeSheet"});
    // The folder is added only after the close, in a second delayed step: 0.25 s for the tile,
    // then up to 0.3 s more.
    advance(0.3);
    EXPECT_EQ(host.calls, (Calls{"closeSheet", "addSearchableFolder " + dropped.string()}));
    droppedFolderUrl().reset();

    host.calls.clear();
    // With the dropped folder cleared, Escape asks for the close alone and adds nothing.
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    advance(0.05);
    EXPECT_EQ(host.calls, Calls{"closeSheet"});
}

} // namespace

namespace {

TEST_F(ModalSheetsTest, ExcludedExtensionsSheetEditsTheGlobalListAndWritesWhenTheCardGoes) {
    std::unique_ptr<QWidget> sheet(makeModalSheet(ModalSheetViewStates::exludePathExtensionsFromIndex, context));
    showActive(*sheet);
    auto* add = sheet->findChild<QPushButton*>("Add");
    auto* activate = sheet->findChild<QCheckBox*>("excludeFilesWithPathExtensionActive");
    ASSERT_TRUE(add && activate);
    EXPECT_FALSE(add->isVisible()) << "switch off: no Add or Remove";

    // A click on the word "Activate" ticks the box: it is the box's own text.
    EXPECT_EQ(activate->text(), "Activate");
    // Four pixels from the right edge is far from the indicator, so the tick can come only from a
    // click on the text.
    QTest::mouseClick(activate, Qt::LeftButton, {}, QPoint(activate->width() - 4, activate->height() / 2));
    EXPECT_TRUE(platform::SettingsStore::standard().boolValue("excludeFilesWithPathExtensionActive", false));
    ASSERT_TRUE(add->isVisible());
    QTest::mouseClick(add, Qt::LeftButton);
    auto stored = trovix::loadExcludedFileExtensions();
    ASSERT_EQ(stored.size(), 1u) << "Add writes the file";
    // The new entry is written with an empty name as soon as it is added, before anything is
    // typed.
    EXPECT_EQ(stored[0].extensionName, "");

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the card the selection replaced
    auto* name = sheet->findChild<QLineEdit*>("extensionName");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), name) << "the new entry's name takes the typing";
    QTest::keyClicks(QApplication::focusWidget(), ".JPG");
    EXPECT_EQ(name->text(), ".JPG");
    // While typing, the list row follows the field but the file does not, so the two are checked
    // apart.
    EXPECT_EQ(trovix::loadExcludedFileExtensions()[0].extensionName, "") << "typing stays in the sheet";
    EXPECT_EQ(sheet->findChild<QWidget*>("extensionRow0")->findChildren<QLabel*>().front()->text(), ".JPG");

    QTest::mouseClick(sheet->findChild<QPushButton*>("Close"), Qt::LeftButton);
    EXPECT_EQ(host.calls, Calls{"closeSheet"});
    // The recording host only notes the request, so the test hides the sheet itself; that is what
    // makes the edited entry reach the file.
    sheet->hide(); // the presenter ends the sheet
    stored = trovix::loadExcludedFileExtensions();
    ASSERT_EQ(stored.size(), 1u);
    // ".JPG" is stored as "JPG": the leading dot is dropped and the case stays as typed.
    EXPECT_EQ(stored[0].extensionName, "JPG");
    EXPECT_TRUE(stored[0].isToggled);
}

} // namespace
