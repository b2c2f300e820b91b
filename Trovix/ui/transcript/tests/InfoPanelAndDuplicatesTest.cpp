// The info panel and the duplicates view over real parts: the panel follows
// the detail pane's document and keeps its frame across toggles, and reads a
// photo's metadata only from its file in the folder; the
// duplicates view scans a registered folder's copies of one text, lists them
// under a count and trashes from a row until nothing is left.
#include "Trovix/ui/transcript/DuplicateView.hpp"
#include "Trovix/ui/transcript/InfoPanel.hpp"

#include "Trovix/ui/metadata/ImageMetadataSection.hpp"
#include "Trovix/ui/transcript/tests/TranscriptViewsFixture.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "Platform/Paths.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QVBoxLayout>

#include <fstream>

using namespace trovix;
using namespace trovix::ui::transcript;
using namespace trovix::models::duplicates;
using namespace transcripttest;

namespace {

using InfoPanelTest = TranscriptViewsFixture;

// Toggles the panel through every way of hiding it. The frame set by hand must survive both a
// toggle and Escape, and the content must change with the document of `details` without the panel
// being reopened.
TEST_F(InfoPanelTest, FollowsTheShownDocumentAndKeepsItsFrame) {
    QWidget mainWindow;
    mainWindow.setGeometry(100, 100, 800, 600);
    mainWindow.show();
    InfoPanelController controller(style, settings, *details, &mainWindow);
    // The controller creates no panel until the first toggle.
    EXPECT_EQ(controller.panel(), nullptr);

    controller.toggle();
    ASSERT_NE(controller.panel(), nullptr);
    EXPECT_TRUE(controller.panel()->isVisible());
    EXPECT_EQ(controller.panel()->size(), QSize(340, 480));
    EXPECT_NE(controller.panel()->findChild<QLabel*>("infoPanelNoDocument"), nullptr);

    // The file gets three pages but only one recognised row, and the panel is expected to show 1
    // page, not the three of the PDF.
    const auto item = addPdf("rechnung.pdf", 3, {{0, "Rechnung"}});
    details->setItem(item);
    testsupport::pumpMainQueue();
    EXPECT_EQ(controller.panel()->findChild<QLabel*>("infoPanelNoDocument"), nullptr);
    EXPECT_EQ(controller.panel()->findChild<QLabel*>("infoFileName")->text(), "rechnung.pdf");
    EXPECT_EQ(controller.panel()->findChild<QLabel*>("info Type")->text(), "PDF");
    EXPECT_EQ(controller.panel()->findChild<QLabel*>("info Pages")->text(), "1");
    screenshot(*controller.panel(), "info-panel");

    // The new frame differs from the initial 340 by 480 in position and size, so falling back to
    // the default would show.
    controller.panel()->setGeometry(300, 200, 400, 500);
    controller.toggle();
    EXPECT_FALSE(controller.panel()->isVisible());
    // Hiding the panel is what has to store the width; 0 is only the fallback for a missing entry,
    // so 400 can come from nowhere but the panel's frame.
    EXPECT_EQ(settings.doubleValue(SettingsKeys::infoPanelWidthKey, 0), 400);
    controller.toggle();
    EXPECT_EQ(controller.panel()->geometry(), QRect(300, 200, 400, 500));

    // Escape, once the user works in the panel, puts it away.
    controller.panel()->activateWindow();
    // The key press means something only in an active window, so the test stops here if activation
    // fails.
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller.panel()));
    QTest::keyClick(controller.panel(), Qt::Key_Escape);
    EXPECT_FALSE(controller.panel()->isVisible());
    // Escape hides the panel without going through toggle(), yet the next toggle has to bring it
    // back with the same frame.
    controller.toggle();
    EXPECT_EQ(controller.panel()->geometry(), QRect(300, 200, 400, 500));
}

// Runs the same view twice over the same path, first with the real picture there and then with a
// symbolic link, to show that the metadata section does not read through the link.
TEST_F(InfoPanelTest, APhotoSwappedForALinkShowsNoMetadataOfWhatTheLinkLeadsTo) {
    const fs::path photo = root / "foto.png";
    const auto item = folders.addRecognizedDocument(root, photo, {{0, "Foto"}});
    testsupport::writeTextPng(photo, "Foto", 640, 240);
    // The target lies outside the registered root and has another size, so 300 by 100 in the panel
    // would give away that the link was followed.
    const fs::path outside = home.home() / ".ssh";
    fs::create_directories(outside);
    testsupport::writeTextPng(outside / "foto.png", "Geheim", 300, 100);
    details->setItem(folders.coreManagerData().currentItem(item).value());
    testsupport::pumpMainQueue();
    InfoPanelView view(style, settings, *details);
    // Rebuilds the view and returns what its metadata section says: the dimensions if there are
    // any, otherwise the status text. The file is read in the background, so the result is waited
    // for and then delivered through the main queue before the labels are looked up.
    const auto shown = [&] {
        view.rebuild();
        auto* section = view.findChild<ui::metadata::ImageMetadataSection*>();
        EXPECT_TRUE(section);
        // ASSERT macros can't be used in a lambda that returns a value, so a missing section is
        // reported by EXPECT and the empty text avoids the null pointer.
        if (!section) return QString();
        section->model().waitForFileWork();
        testsupport::pumpMainQueue();
        auto* dimensions = section->findChild<QLabel*>("exif Dimensions");
        return dimensions ? dimensions->text() : section->findChild<QLabel*>("exifStatus")->text();
    };
    EXPECT_EQ(shown(), "640 \u00d7 240 px");

    // The photo has to go first, since create_symlink throws if the path already exists. The link
    // leads to a readable PNG, so "No metadata" can't be put down to a broken file.
    fs::remove(photo);
    fs::create_symlink(outside / "foto.png", photo);
    EXPECT_EQ(shown(), "No metadata");
}

// Puts documents straight into the folder manager's item dictionary, so a scan has completed items
// to compare without any processing run.
class DuplicateViewTest : public TranscriptViewsFixture {
protected:
    /// A document of the folder with `text`, known to its engine as processing records it.
    fs::path document(const std::string& name, const std::string& text, int day) {
        const fs::path file = root / name;
        // The temporary stream closes at the end of this statement. The file must be complete
        // before its modification date is set, because a later write would replace that date.
        std::ofstream(file) << text;
        const WallTime modified = searchtest::day(day);
        ula::setFileModificationDate(file, modified);
        // Equal texts get equal content hashes, while the id comes from the path and the combined
        // hash from file and date. Copies thus agree in content but remain separate items.
        folders.coreManagerData().manager(root)->pimItemsDict().addPimItem(
            PimItem(stableUuid(file.string()), file.string(), name, combinedHash(file, modified),
                    ula::contentHash(text), 1, modified, modified, modified, PimItemTypes::file,
                    SearchResultTypes::normal, PimItemProcessingStates::complete, root, std::nullopt, std::nullopt));
        return file;
    }

    const std::string letter = "Sehr geehrte Damen und Herren, anbei erhalten Sie die Rechnung Nummer 4711 über die "
                               "gelieferten Waren vom dritten März. Mit freundlichen Grüßen aus Berlin";
};

TEST_F(DuplicateViewTest, ScansListsAndTrashesUntilNothingIsLeft) {
    // The three copies are dated day 3, 5 and 1, so the order of creation differs from the order
    // by age that is checked below.
    document("Rechnung.txt", letter, 3);
    const fs::path copy = document("Rechnung Kopie.txt", letter, 5);
    const fs::path old = document("Rechnung alt.txt", letter, 1);
    // A different text in the same folder, which must stay out of the count: three duplicates, not
    // four.
    document("Brief.txt", std::string(200, 'b'), 2);
    gs->setUserinterfaceState(models::search::UserinterfaceStates::duplicateScan);

    // The view starts without a parent; adding it to the layout of `column` makes it that widget's
    // child, and `column` deletes it.
    auto* view = new DuplicateView(style, *gs,
                                   std::make_unique<DuplicatesScanViewModel>(
                                       root, *hosts, registryItemSource(folders.coreManagerData(), root)));
    QWidget column;
    column.resize(360, 500);
    (new QVBoxLayout(&column))->addWidget(view);
    column.show();
    auto& model = view->duplicatesScanViewModel();
    model.waitForScan();
    time.advance(0);
    auto* list = view->findChild<QListWidget*>("duplicatesList");
    // One row more than there are duplicates: the documents fill rows 0 to 2 from oldest to
    // newest, and the extra row follows them.
    EXPECT_EQ(list->count(), 4);
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(view->findChild<QLabel*>("duplicatesCount")->text(), "Duplicates found (3)");
    EXPECT_TRUE(view->findChild<QWidget*>("duplicatesRescan")->isVisible());
    EXPECT_EQ(model.items().front().pimItem->fileName(), "Rechnung alt.txt") << "oldest first";
    screenshot(column, "duplicates-view");

    list->setCurrentRow(1);
    time.advance(0);
    EXPECT_EQ(gs->focusedField(), models::search::FocusedField::listView);

    // Row 2 holds the copy of day 5 and row 0 the one of day 1. Trashing the later row first
    // leaves the index of the earlier one unchanged.
    static_cast<DuplicateItemView*>(list->itemWidget(list->item(2)))->trashItem();
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(fs::exists(platform::paths::xdgDataHome() / "Trash" / "files" / copy.filename()));
    static_cast<DuplicateItemView*>(list->itemWidget(list->item(0)))->trashItem();
    EXPECT_FALSE(fs::exists(old));
    // One copy alone is no duplicate, so the list gives way to the status text although a document
    // remains.
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(view->findChild<QLabel*>("duplicatesStatus")->text(), "No duplicates found");
    EXPECT_TRUE(fs::exists(root / "Rechnung.txt")) << "the last copy stays";

    // Closing has to take the global state out of duplicateScan, which was set before the view was
    // made.
    view->close();
    EXPECT_EQ(gs->userinterfaceState(), models::search::UserinterfaceStates::folder);
}

} // namespace
