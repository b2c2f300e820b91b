// The cells of every row kind drawn offscreen in both looks (saved under
// TROVIX_SCREENSHOT_DIR when set), the row heights the table gives them, and
// the preview window: the placeholder written once (again after it was
// deleted), a document's first page drawn by the detail pane's loader, and
// the toggle that closes a visible window.
#include "Trovix/ui/list/NativeListTableView.hpp"
#include "Trovix/ui/list/QuickLookPanel.hpp"
#include "Trovix/ui/list/ResultCellDelegate.hpp"

#include "Platform/SettingsStore.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/QtApplication.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/StyleInTempHome.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/processing/ImageCache.hpp"
#include "Trovix/processing/PdfPagePreview.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaViews/OutsideText.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

namespace fs = std::filesystem;
using namespace trovix;
using namespace trovix::ui::list;
using State = PimItemProcessingStates;

// Builds one list item for the drawing tests. The id is derived from the path joined with the
// number of the type, so two rows with the same path but different types still get different ids.
// An empty name falls back to the last piece of the path; the mail row passes its subject instead,
// because its path is a message id.
PimItem row(const std::string& path, PimItemTypes type, State state = State::complete, std::int64_t pages = 1,
            std::optional<std::string> mailbox = std::nullopt, std::string name = {}) {
    // Thirty hours back lies before today at whatever hour the test runs, so the items carry a
    // date in the past that doesn't flip with the time of day.
    const WallTime date = std::chrono::system_clock::now() - std::chrono::hours(30);
    return PimItem(stableUuid(path + std::to_string(static_cast<int>(type))), path,
                   name.empty() ? fs::path(path).filename().string() : name, static_cast<std::uint32_t>(path.size()), 0,
                   pages, date, date, date, type, SearchResultTypes::normal, state, "/home/anna/Belege",
                   std::move(mailbox), date);
}

// gtest builds a new fixture for every test, so settings and style changed through theme don't
// carry over in that object from one test to the next.
class ResultCellsTest : public ::testing::Test {
protected:
    // Runs before the test body, because Qt widgets can't be created without a QApplication.
    void SetUp() override { testsupport::qtApplication<QApplication>(); }
    testsupport::StyleInTempHome theme;
};

TEST_F(ResultCellsTest, EveryRowKindIsDrawnAtItsHeightInBothLooks) {
    theme.settings.set(SettingsKeys::scanDateShowCountKey, true);
    // The order matters: further down, row 2 is selected and row 7, the day header, is checked by
    // its index. A new row belongs at the end, or those numbers must move with it.
    const std::vector<PimItem> items{
        row("/home/anna/Belege", PimItemTypes::folderBackNavigationItem),
        row("/home/anna/Belege/Verträge", PimItemTypes::folder),
        row("/home/anna/Belege/Rechnung Strom 2024.pdf", PimItemTypes::search),
        row("/home/anna/Belege/Scan gesperrt.pdf", PimItemTypes::search, State::pdfLocked),
        row("/home/anna/Belege/Kalkulation.xlsx", PimItemTypes::search, State::cloudProcessing),
        row("/home/anna/Belege/Foto Quittung.heic", PimItemTypes::search, State::readyForProcessing),
        row("<4711@mail.example.com>", PimItemTypes::emailMessage, State::complete, 1,
            "imap://anna@mail.example.com/INBOX/Rechnungen%202024", "Ihre Rechnung für März"),
        row("/home/anna/Scans", PimItemTypes::scannerDateHeader, State::complete, 2),
        row("/home/anna/Scans/Scan 001.pdf", PimItemTypes::sidebarScannerItem, State::textFileProcessing),
    };
    for (const auto look : {ula::viewmodels::StyleTypes::light, ula::viewmodels::StyleTypes::dark}) {
        // Style and application palette are set before the table is built, so that the new table
        // starts out in the look being tested.
        theme.style.applyStyle(look);
        QApplication::setPalette(ula::views::paletteFor(theme.style));
        NativeListTableView table(theme.style, theme.settings);
        // Of the paths above, only the scan in the last row ends in 001.pdf, so the unread mark
        // concerns that row alone.
        table.cellDelegate().setUnreadScans([](const std::string& url) { return url.ends_with("001.pdf"); });
        ListTableInputs inputs{.items = items,
                               .listFontSize = 13,
                               .showFileTypeIcons = true,
                               .relevanceCountProvider = [](std::uint32_t hash) -> std::optional<std::int64_t> {
                                   // The result lies between 1 and 7 and is never zero, so there
                                   // is a count to draw for whatever number comes in; 17, for
                                   // example, gives 17 % 7 + 1 = 4.
                                   return hash % 7 + 1;
                               },
                               .showsAddedDate = true};
        table.update(inputs, "");
        // The rows need 48 for the two folder kinds, 96 for four files, 54 for the mail, 32 for
        // the day header and 72 for the scan, 302 in all. A height of 420 leaves free space under
        // the last row, which the pixel comparison below depends on.
        table.resize(480, 420);
        table.show();
        table.selectRow(2);

        // The expected height comes from the same rule functions, so this checks that the table
        // applies them at font size 13; the numbers themselves are pinned in ResultRowsTest.
        for (int r = 0; r < static_cast<int>(items.size()); ++r)
            EXPECT_EQ(table.rowHeight(r), rowHeight(rowKind(items[static_cast<std::size_t>(r)].type()), 13)) << r;
        EXPECT_FALSE(table.resultModel().flags(table.resultModel().index(7, 0)) & Qt::ItemIsSelectable);

        const QImage image = table.grab().toImage();
        const std::string name = look == ula::viewmodels::StyleTypes::light ? "light" : "dark";
        // Without the variable nothing is saved. The folder has to exist already, since
        // QImage::save doesn't create it.
        if (const char* dir = std::getenv("TROVIX_SCREENSHOT_DIR"))
            image.save(QString::fromStdString(std::string(dir) + "/cells-" + name + ".png"));
        // Every row drew something of its own: its band differs from the empty space below.
        const QColor empty = image.pixelColor(image.width() / 2, image.height() - 2);
        for (int r = 0; r < static_cast<int>(items.size()); ++r) {
            const QRect band = table.visualRect(table.resultModel().index(r, 0));
            bool drawn = false;
            // Scans every second column and stops at the first pixel that differs. A row without a
            // valid rectangle never enters the loops, so drawn stays false and the check fails.
            for (int x = band.left(); x < band.right() && !drawn; x += 2)
                for (int y = band.top(); y < band.bottom() && !drawn; ++y) drawn = image.pixelColor(x, y) != empty;
            EXPECT_TRUE(drawn) << name << " row " << r;
        }
    }
}

TEST_F(ResultCellsTest, ThePreviewShowsTheDocumentOrThePlaceholder) {
    const fs::path placeholder = QLCoordinator::placeholderUrl();
    // This URL lives outside the panel and is shared with it, so it is cleared first; while it is
    // empty, the placeholder is what previewItemUrl returns.
    quickLookPreviewUrl.reset();
    EXPECT_EQ(QLCoordinator::previewItemUrl(), placeholder);
    ASSERT_TRUE(fs::exists(placeholder));
    const auto written = fs::last_write_time(placeholder);
    EXPECT_EQ(QLCoordinator::previewItemUrl(), placeholder);
    EXPECT_EQ(fs::last_write_time(placeholder), written) << "written on the first request only";
    fs::remove(placeholder);
    EXPECT_EQ(QLCoordinator::previewItemUrl(), placeholder);
    EXPECT_TRUE(fs::exists(placeholder)) << "written again after it was deleted";

    // Locals are destroyed in reverse order: the panel goes first, then the loader, and the
    // renderer and cache it was given go last. Keep this order of declaration.
    processing::ImageCache cache;
    processing::PdfPagePreview renderer;
    trovix::models::detail::DetailsImageLoaderAsync loader(cache, renderer);
    QuickLookPanel panel(loader);
    panel.toggle(std::nullopt);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_FALSE(panel.shownImage().isNull()) << "the placeholder picture";

    const fs::path picture = theme.home.scratch() / "Quittung.png";
    testsupport::writeTextPng(picture, "Quittung 42", 300, 400);
    panel.toggle(std::nullopt); // a visible window closes, the URL stays
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(quickLookPreviewUrl);

    // The spy is attached after the placeholder was shown, so the wait below can't be ended by a
    // signal from that earlier step.
    QSignalSpy shown(&panel, &QuickLookPanel::imageShown);
    const PimItem item(stableUuid(picture.string()), picture.string(), "Quittung.png", 1, 0, 1, {}, {}, {},
                       PimItemTypes::file, SearchResultTypes::normal, State::complete, picture.parent_path(),
                       std::nullopt, std::nullopt);
    // The panel was closed above, so this call opens it again. The URL must be set on return,
    // before any events are processed, while the picture may arrive later.
    panel.toggle(item);
    EXPECT_EQ(quickLookPreviewUrl, picture);
    QElapsedTimer timer;
    // Events have to be processed here for the signal to arrive. Running out of the 30 seconds
    // isn't reported by the loop itself; the checks after it have to notice.
    timer.start();
    while (shown.isEmpty() && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(panel.shownImage().isNull());
    EXPECT_EQ(panel.shownImage().size(), QSize(300, 400));
    // Lets the loader finish its work before the cache and renderer leave scope.
    loader.waitUntilIdle();
}

TEST_F(ResultCellsTest, ThePreviewOfAMailOfOneUnbrokenRunLaysOutNoLongRun) {
    // An HTML mail of one run of "ä" without a break: laid out whole, a line
    // of it is searched to the run's end, and opening the preview froze the
    // window.
    testsupport::QtManualTime<QApplication> mainQueue; // the text arrives through the main queue
    const std::string id = "<unbroken@example.org>";
    std::string unbroken;
    // The two bytes are one "ä" in UTF-8, so the text has 200000 characters in 400000 bytes.
    for (int i = 0; i < 200000; ++i) unbroken += "\xC3\xA4";
    // The mail is stored before the panel opens, under the id that the row below carries as its
    // path. One mail in the batch gives one true in the result.
    ASSERT_EQ(mail::MailFtsSqlite().upsertBatch({{id, "Newsletter", "News <news@example.org>", {}, {}, {}, unbroken}}),
              std::vector<bool>{true});
    processing::ImageCache cache;
    processing::PdfPagePreview renderer;
    trovix::models::detail::DetailsImageLoaderAsync loader(cache, renderer);
    QuickLookPanel panel(loader);
    QSignalSpy shown(&panel, &QuickLookPanel::textShown);
    panel.toggle(row(id, PimItemTypes::emailMessage, State::complete, 1, std::nullopt, "Newsletter"));
    QElapsedTimer timer;
    timer.start();
    while (shown.isEmpty() && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(shown.isEmpty());
    const auto* text = panel.findChild<QPlainTextEdit*>("quickLookMailText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->accessibleName(), "Mail text");
    // Checks the text in the widget: no position is left where a break would still have to be
    // inserted.
    EXPECT_TRUE(ula::views::breakPointPositions(text->toPlainText()).empty()) << "every run is broken";
    // In contrast, shownText keeps the run free of inserted breaks. The line breaks on both sides
    // make the count exact: of 200000 characters 100000 remain, and 100001 would not match.
    EXPECT_TRUE(panel.shownText().contains("\n\n" + QString(100000, QChar(0xE4)) + "\n\n[")) << "cut as before, as it came";
}

} // namespace
