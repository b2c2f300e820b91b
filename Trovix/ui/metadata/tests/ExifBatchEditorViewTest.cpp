// The batch metadata window offscreen over real pictures: files dropped
// onto it (only images are taken), fields switched on and typed, a preset
// applied, a save with one file that can't be written (statuses, alert,
// the files read back), and the sheet that saves the form as a preset.
// With TROVIX_SCREENSHOT_DIR set, the window is saved as pictures there (the
// look from TROVIX_SCREENSHOT_LOOK).
#include "Trovix/ui/metadata/ExifBatchEditorView.hpp"
#include "Trovix/ui/metadata/ExifEditorWindowController.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/ImageFixtures.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/metadata/MetadataPreset.hpp"
#include "Trovix/ui/metadata/tests/MetadataViewTestSupport.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QApplication>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QDialog>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStyleFactory>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace trovix::ui::metadata {
namespace {

namespace fs = std::filesystem;
using trovix::metadata::ImageMetadata;
using trovix::metadata::MetadataPreset;

// Each test works in a temporary home with its own settings file, style and presets, and on
// picture files written to disk, so saves can be checked by reading the files back.
class ExifBatchEditorViewTest : public ::testing::Test {
protected:
    ExifBatchEditorViewTest() {
        fs::create_directories(folder);
        // Number fields write and read their text by locale; a fixed one keeps expectations such
        // as a decimal point independent of the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The variable may be unset, so the pointer is tested before a string is made from it.
        // Anything but "dark" gives the light look.
        const char* look = std::getenv("TROVIX_SCREENSHOT_LOOK");
        style.applyStyle(look && std::string(look) == "dark" ? ula::viewmodels::StyleTypes::dark
                                                             : ula::viewmodels::StyleTypes::light);
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        QApplication::setPalette(ula::views::paletteFor(style));
    }
    // The batch window holds references to style, settings and presets, which are destroyed right
    // after this body. So it is closed here and events run until the controller has forgotten it;
    // close() alone isn't enough, because that may happen only in a later event.
    ~ExifBatchEditorViewTest() override {
        for (auto* widget : QApplication::topLevelWidgets()) widget->close();
        metadataviewtest::pumpEventsUntil([] { return !ExifBatchEditorWindowController::window(); });
        testsupport::pumpMainQueue();
    }

    fs::path photo(const std::string& name, const std::vector<testsupport::PlantedValue>& planted = {}) {
        const auto file = folder / name;
        testsupport::writePicture(file, 320, 240);
        // With nothing to plant, the picture stays exactly as writePicture made it.
        if (!planted.empty()) testsupport::plantMetadata(file, planted);
        return file;
    }

    /// The batch window opened for `files`, its reads done.
    ExifBatchEditorView& openBatch(const std::vector<fs::path>& files) {
        // At least one file needs a supported extension, otherwise no window opens and the next
        // line would dereference null. The returned view belongs to the window and must not be
        // used after it closes.
        ExifBatchEditorWindowController::show(files, {style, settings, presets});
        auto* view = ExifBatchEditorWindowController::window()->findChild<ExifBatchEditorView*>();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this helper has to
        // return a reference.
        EXPECT_TRUE(metadataviewtest::pumpEventsUntil([&] { return !view->model().hasFileWork(); }));
        return *view;
    }

    // Plays a drop without a mouse: an enter event, then the drop itself, both of which the target
    // has to accept. sendEvent returns only when the event has been handled, so the mime data can
    // live on the stack.
    static void drop(QWidget& target, const std::vector<fs::path>& files) {
        QMimeData data;
        QList<QUrl> urls;
        for (const auto& file : files) urls << QUrl::fromLocalFile(QString::fromStdString(file.string()));
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(40, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&target, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent event(QPointF(40, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&target, &event);
        EXPECT_TRUE(event.isAccepted());
    }

    template <typename Widget> static Widget& child(QWidget& parent, const QString& name) {
        auto* found = parent.findChild<Widget*>(name);
        // The exception fails just this test with the name of the widget, where a null dereference
        // would end the whole run.
        if (!found) throw std::runtime_error("no widget " + name.toStdString());
        return *found;
    }

    // The statuses in list order, read from the table's model as the user sees them: column 0 has
    // the file name, column 1 the status.
    static std::vector<QString> statusTexts(ExifBatchEditorView& view) {
        std::vector<QString> texts;
        const auto* rows = view.fileTable()->model();
        for (int row = 0; row < rows->rowCount(); ++row) texts.push_back(rows->index(row, 1).data().toString());
        return texts;
    }

    // The order of the members matters: the temporary home comes first because the settings, the
    // style and the folder take their paths while it is in place, and it is destroyed last, after
    // everything that uses it.
    testsupport::TempHome home;
    testsupport::QtManualTime<QApplication> time;
    platform::SettingsStore settings{platform::paths::settingsFile()};
    style::PimStyle style{settings, home.scratch() / "defaultStyle.json"};
    trovix::metadata::MetadataPresetStore presets{settings};
    const fs::path folder = home.scratch() / "Fotos";
};

// One long run through the window: drop, fill in, apply a preset, save, save again. The steps
// build on each other, so the waits are asserted and end the test if one fails.
TEST_F(ExifBatchEditorViewTest, DroppedImagesAreWrittenAndEachFileShowsItsOutcome) {
    const auto first = photo("eins.jpg", {{"Iptc.Application2.ObjectName", "Strand"}});
    const auto second = photo("zwei.gif");
    const auto third = photo("drei.png", {{"Exif.Image.Model", "M6"}});
    fs::create_directories(folder / "Mehr");
    testsupport::writePicture(folder / "Mehr" / "vier.jpg");
    std::ofstream(folder / "notiz.txt") << "Text";
    // Kept to show later that the failed save left the GIF byte for byte as it was.
    const std::string gifBytes = testsupport::fileBytes(second);

    auto& view = openBatch({first});
    // Of the five dropped paths two are new: eins.jpg is listed already, the folder isn't opened
    // up for the picture inside it, and the text file isn't an image.
    drop(view, {first, second, third, folder / "Mehr", folder / "notiz.txt"});
    ASSERT_TRUE(metadataviewtest::pumpEventsUntil([&] { return !view.model().hasFileWork(); }));
    EXPECT_EQ(ExifBatchEditorWindowController::files(), (std::vector<fs::path>{first, second, third}));
    EXPECT_EQ(child<QLabel>(view, "filesCount").text(), "Files: 3");
    EXPECT_EQ(view.fileTable()->model()->index(1, 0).data().toString(), "zwei.gif");

    auto& apply = child<QPushButton>(view, "applyToAll");
    auto& make = child<QLineEdit>(view, "cameraMake");
    EXPECT_FALSE(apply.isEnabled()) << "no field switched on";
    EXPECT_FALSE(make.isEnabled());
    // A field is written only while its switch is on. The first switch unlocks both its own value
    // field and the apply button.
    child<QCheckBox>(view, "toggle cameraMake").click();
    EXPECT_TRUE(make.isEnabled());
    EXPECT_TRUE(apply.isEnabled());
    QTest::keyClicks(&make, "Leica");
    child<QCheckBox>(view, "toggle rating").click();
    child<QToolButton>(view, "rating 4").click();
    EXPECT_EQ(view.model().edits().rating, 4);
    EXPECT_FALSE(child<QWidget>(view, "enabledFieldsBadge").isHidden());
    EXPECT_EQ(child<QLabel>(view, "enabledFieldsCount").text(), "Fields to write: 2");

    presets.add(MetadataPreset{.id = ula::Uuid::random(),
                               .name = "Reise",
                               .creator = "Ann Berger",
                               .keywords = std::vector<std::string>{"Urlaub", "Meer"}});
    // The preset was added while the window was open, so its menu entry is waited for rather than
    // expected at once.
    ASSERT_TRUE(metadataviewtest::pumpEventsUntil([&] { return view.findChild<QAction*>("applyPreset Reise") != nullptr; }));
    view.findChild<QAction*>("applyPreset Reise")->trigger();
    // Applying a preset also turns on the switches of the fields it fills, so the creator is
    // written without another click.
    EXPECT_TRUE(child<QCheckBox>(view, "toggle iptcCreator").isChecked());
    EXPECT_EQ(child<QLineEdit>(view, "iptcCreator").text(), "Ann Berger");
    EXPECT_TRUE(view.findChild<QWidget*>("chip Meer"));
    metadataviewtest::screenshot(*view.window(), "batch-before-save");

    apply.click();
    ASSERT_TRUE(metadataviewtest::pumpEventsUntil([&] { return view.saveResultAlert() != nullptr; }));
    EXPECT_FALSE(apply.isEnabled() && view.model().isSaving());
    // The file that can't be written doesn't stop the run: the PNG after it is saved too. The
    // alert therefore counts 2 of 3.
    EXPECT_EQ(statusTexts(view), (std::vector<QString>{"Saved", "Failed", "Saved"}));
    EXPECT_TRUE(child<QWidget>(view, "progressBlock").isHidden());
    const QString gifReason = "Metadata can't be saved into GIF files, so the photo was not changed.";
    EXPECT_EQ(view.saveResultAlert()->informativeText(), "2 of 3 files were written.\n\n1 file: " + gifReason);
    metadataviewtest::screenshot(*view.window(), "batch-after-save");
    child<QPushButton>(*view.saveResultAlert(), "alertOk").click();
    ASSERT_TRUE(metadataviewtest::pumpEventsUntil([&] { return view.saveResultAlert() == nullptr; }));
    EXPECT_TRUE(ExifBatchEditorWindowController::window()) << "OK leaves the window open";
    // The reason belongs to the selected row: it appears for the failed GIF and goes again when a
    // saved file is selected.
    view.fileTable()->selectRow(1);
    EXPECT_EQ(child<QLabel>(view, "statusReason").text(), gifReason) << "the selected file says why it failed";
    EXPECT_FALSE(child<QLabel>(view, "statusReason").isHidden());
    view.fileTable()->selectRow(0);
    EXPECT_TRUE(child<QLabel>(view, "statusReason").isHidden());

    EXPECT_EQ(testsupport::fileBytes(second), gifBytes);
    // Both written files carry the typed values (make and rating) and those of the preset (creator
    // and keywords).
    for (const auto& file : {first, third}) {
        SCOPED_TRACE(file.filename().string());
        const auto read = ImageMetadata::read(file);
        EXPECT_EQ(read->camera->make, "Leica");
        EXPECT_EQ(read->iptc->creator, "Ann Berger");
        EXPECT_EQ(read->iptc->keywords, (std::vector<std::string>{"Urlaub", "Meer"}));
        EXPECT_EQ(read->rating, 4);
    }
    // Values whose switches were off survive: the title of the first picture and the model of the
    // third.
    EXPECT_EQ(ImageMetadata::read(first)->iptc->title, "Strand");
    EXPECT_EQ(ImageMetadata::read(third)->camera->model, "M6");

    // The same form once more. The two pictures hold these values already and count as unchanged,
    // while the GIF fails again.
    view.saveAll();
    ASSERT_TRUE(metadataviewtest::pumpEventsUntil([&] { return view.saveResultAlert() != nullptr; }));
    EXPECT_EQ(statusTexts(view), (std::vector<QString>{"Unchanged", "Failed", "Unchanged"}));
    const QAbstractItemView& table = *view.fileTable();
    EXPECT_GE(view.fileTable()->horizontalHeader()->sectionSize(1), table.sizeHintForColumn(1))
        << "the longest status fits its column";
    metadataviewtest::screenshot(*view.window(), "batch-unchanged");
    // The guarded pointer turns null when the window is destroyed, which a plain pointer couldn't
    // show. After the click, view and the widgets taken from it are no longer usable.
    QPointer<QWidget> window = view.window();
    child<QPushButton>(*view.saveResultAlert(), "alertClose").click();
    ASSERT_TRUE(metadataviewtest::pumpEventsUntil([&] { return window.isNull(); })) << "Close closes the window";
}

TEST_F(ExifBatchEditorViewTest, ValueControlsFollowTheirSwitchesAndSelectedFilesGo) {
    auto& view = openBatch({photo("eins.jpg"), photo("zwei.jpg"), photo("drei.jpg")});
    auto& model = view.model();
    EXPECT_TRUE(child<QWidget>(view, "enabledFieldsBadge").isHidden());
    for (const char* name : {"cameraMake", "iso", "dateOriginal", "dateShift", "latitude", "longitude", "altitude",
                             "iptcTitle", "iptcCity", "newKeyword", "rating 3", "label"})
        EXPECT_FALSE(child<QWidget>(view, name).isEnabled()) << name << ": every switch is off at first";

    // One switch governs latitude and longitude together; altitude isn't part of it.
    child<QCheckBox>(view, "toggle gps").click();
    EXPECT_TRUE(child<QWidget>(view, "latitude").isEnabled());
    EXPECT_TRUE(child<QWidget>(view, "longitude").isEnabled());
    EXPECT_FALSE(child<QWidget>(view, "altitude").isEnabled());

    child<QCheckBox>(view, "toggle iso").click();
    auto& iso = child<QLineEdit>(view, "iso");
    QTest::keyClicks(&iso, "400");
    // The x can't extend the number, so the 400 typed before it remains the value. Emptying the
    // field then removes the value altogether instead of leaving 400 or a zero.
    QTest::keyClicks(&iso, "x");
    EXPECT_EQ(model.edits().exposure->iso, 400) << "text that isn't a number keeps the value";
    QTest::keyClick(&iso, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&iso, Qt::Key_Delete);
    EXPECT_FALSE(model.edits().exposure->iso);

    child<QCheckBox>(view, "toggle dateShift").click();
    auto& shift = child<QAbstractSpinBox>(view, "dateShift");
    // A step is a quarter of an hour, so 400 of them would be 100 hours; the value stops at 72.
    // One step down gives 71.75, so the surplus steps weren't stored up.
    for (int step = 0; step < 400; ++step) shift.stepUp();
    EXPECT_EQ(model.dateShiftHours(), 72);
    shift.stepDown();
    EXPECT_EQ(model.dateShiftHours(), 71.75);

    child<QCheckBox>(view, "toggle iptcKeywords").click();
    auto& keyword = child<QLineEdit>(view, "newKeyword");
    // The spaces around the word are dropped when it is added, so the second, bare "Meer" counts
    // as the same keyword and isn't added again.
    QTest::keyClicks(&keyword, "  Meer ");
    QTest::keyClick(&keyword, Qt::Key_Return);
    QTest::keyClicks(&keyword, "Meer");
    QTest::keyClick(&keyword, Qt::Key_Return);
    EXPECT_EQ(trovix::models::metadata::batchKeywords(model.edits()), std::vector<std::string>{"Meer"});
    EXPECT_EQ(keyword.text(), "Meer") << "a keyword listed already stays in the field";
    child<QPushButton>(view, "keywordsMode Replace").click();
    EXPECT_EQ(model.keywordsMode(), trovix::models::metadata::KeywordsMode::replace);

    auto* table = view.fileTable();
    // Select adds to the selection instead of replacing it. Rows 0 and 2 have a row between them
    // that must stay, so the removal has to cope with rows moving up: once row 0 is gone, the last
    // file is in row 1.
    table->selectionModel()->select(table->model()->index(0, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table->selectionModel()->select(table->model()->index(2, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    auto& remove = child<QToolButton>(view, "removeSelected");
    ASSERT_TRUE(remove.isEnabled());
    remove.click();
    EXPECT_EQ(ExifBatchEditorWindowController::files(), std::vector<fs::path>{folder / "zwei.jpg"});
    EXPECT_FALSE(table->selectionModel()->hasSelection());
    EXPECT_FALSE(remove.isEnabled());
    EXPECT_EQ(child<QLabel>(view, "filesCount").text(), "Files: 1");

    // The checks after this call come before any event is run, so they see the window as it is
    // during the save.
    view.saveAll();
    EXPECT_TRUE(model.isSaving());
    EXPECT_FALSE(child<QCheckBox>(view, "toggle iso").isEnabled()) << "no switch changes during a save";
    EXPECT_TRUE(child<QWidget>(view, "latitude").isEnabled()) << "values can still be typed";
    EXPECT_FALSE(child<QWidget>(view, "progressBlock").isHidden());
    ASSERT_TRUE(metadataviewtest::pumpEventsUntil([&] { return view.saveResultAlert() != nullptr; }));
    EXPECT_TRUE(child<QCheckBox>(view, "toggle iso").isEnabled());
}

TEST_F(ExifBatchEditorViewTest, TheSheetSavesTheTypedDescriptionAsAPreset) {
    auto& view = openBatch({photo("eins.jpg")});
    // Puts values into the form without touching a switch, so the test can show that the preset
    // takes what was typed and not only what is switched on.
    view.model().changeEdits([](ImageMetadata& edits) {
        edits.iptc = trovix::metadata::IptcInfo{.title = "Titel", .creator = "Ann", .city = "Wien"};
    });
    view.showSavePresetSheet();
    ASSERT_TRUE(view.savePresetSheet());
    auto& sheet = *view.savePresetSheet();
    auto& save = child<QPushButton>(sheet, "savePresetButton");
    QTest::keyClicks(&child<QLineEdit>(sheet, "presetName"), "   ");
    EXPECT_FALSE(save.isEnabled()) << "a blank name can't be saved";
    // Typed after the three spaces, so the field now holds "   Wien ". The preset is stored under
    // the name without the spaces at either end.
    QTest::keyClicks(&child<QLineEdit>(sheet, "presetName"), "Wien ");
    metadataviewtest::screenshot(sheet, "batch-preset-sheet");
    save.click();
    ASSERT_TRUE(metadataviewtest::pumpEventsUntil([&] { return view.savePresetSheet() == nullptr; }));
    ASSERT_EQ(presets.presets().size(), 1u);
    const auto saved = presets.presets().front();
    EXPECT_EQ(saved.name, "Wien");
    EXPECT_EQ(saved.creator, "Ann") << "captured though its field is off";
    EXPECT_EQ(saved.city, "Wien");
    // The new preset reaches this window's own menu too, after events have run.
    ASSERT_TRUE(metadataviewtest::pumpEventsUntil([&] { return view.findChild<QAction*>("applyPreset Wien") != nullptr; }));
}

} // namespace
} // namespace trovix::ui::metadata
