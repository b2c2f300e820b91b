// The metadata views offscreen over real pictures: the editor windows (one
// per file), editing with the modified badge and Revert, a preset applied and
// saved (the window closes after the write), a failed save, a save that ends
// after its window closed, a read-only GIF, and the info panel's section
// following a fast change of selection. With TROVIX_SCREENSHOT_DIR set, the
// views are saved as pictures there (the look from TROVIX_SCREENSHOT_LOOK).
#include "Trovix/ui/metadata/EditorWidgets.hpp"
#include "Trovix/ui/metadata/ExifEditorView.hpp"
#include "Trovix/ui/metadata/ExifEditorWindowController.hpp"
#include "Trovix/ui/metadata/ImageMetadataSection.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/ImageFixtures.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/metadata/MetadataPreset.hpp"
#include "Trovix/ui/metadata/tests/MetadataViewTestSupport.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyleFactory>
#include <QThreadPool>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace trovix::ui::metadata {
namespace {

namespace fs = std::filesystem;
using trovix::metadata::ImageMetadata;
using trovix::metadata::MetadataPreset;

// Only the exact value "dark" chooses the dark look; an unset variable or any other text gives the
// light one.
ula::viewmodels::StyleTypes lookOfScreenshots() {
    const char* look = std::getenv("TROVIX_SCREENSHOT_LOOK");
    return look && std::string(look) == "dark" ? ula::viewmodels::StyleTypes::dark : ula::viewmodels::StyleTypes::light;
}

// Gives each test its own temporary home, settings, style and presets. The editor windows refer to
// these objects, so they have to be gone before the members are destroyed.
class MetadataViewsTest : public ::testing::Test {
protected:
    MetadataViewsTest() {
        fs::create_directories(folder);
        // Fixes the decimal point that the tests expect in number fields, such as "48.208333".
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        style.applyStyle(lookOfScreenshots());
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        QApplication::setPalette(ula::views::paletteFor(style));
    }
    ~MetadataViewsTest() override {
        for (auto* widget : QApplication::topLevelWidgets()) widget->close();
        // Closing takes effect in the controller only once events have run. The count covers the
        // editor windows alone, so a test that opens the batch window waits for that one itself.
        metadataviewtest::pumpEventsUntil([] { return ExifEditorWindowController::openCount() == 0; });
        // Thumbnails decode on the global pool; the test application is never
        // destroyed (which would wait for them), so a decode still running at
        // exit would meet Qt's image plugins already torn down.
        QThreadPool::globalInstance()->waitForDone();
        testsupport::pumpMainQueue();
    }

    fs::path photo(const std::string& name, const std::vector<testsupport::PlantedValue>& planted) {
        const auto file = folder / name;
        testsupport::writePicture(file, 320, 240);
        if (!planted.empty()) testsupport::plantMetadata(file, planted);
        return file;
    }

    // Made up of references to the fixture's members; it is cheap to build for every call and
    // valid as long as the test runs.
    EditorContext context() { return {style, settings, presets}; }

    /// The editor of `file`, opened and loaded.
    ExifEditorView& openEditor(const fs::path& file) {
        // Windows are found by the path as written, so the lookup uses the very path passed to
        // show(). The returned view ends with its window.
        ExifEditorWindowController::show(file, context());
        auto* view = ExifEditorWindowController::window(file)->findChild<ExifEditorView*>();
        // Without this wait a test would read fields that the file's values haven't reached yet.
        // EXPECT, since ASSERT can't leave a function that returns a reference.
        EXPECT_TRUE(metadataviewtest::pumpEventsUntil([&] { return !view->model().isLoading(); }));
        return *view;
    }

    template <typename Widget> static Widget& child(QWidget& parent, const char* name) {
        auto* found = parent.findChild<Widget*>(name);
        // Thrown so that a missing widget fails the one test and names itself, instead of crashing
        // the run.
        if (!found) throw std::runtime_error(std::string("no widget ") + name);
        return *found;
    }

    // Declared first and so destroyed last: the settings, the style and the picture folder all lie
    // inside this home.
    testsupport::TempHome home;
    testsupport::QtManualTime<QApplication> time;
    platform::SettingsStore settings{platform::paths::settingsFile()};
    style::PimStyle style{settings, home.scratch() / "defaultStyle.json"};
    trovix::metadata::MetadataPresetStore presets{settings};
    const fs::path folder = home.scratch() / "Fotos";
};

// Everything the sections show.
const std::vector<testsupport::PlantedValue> filledPhoto{
    {"Exif.Image.Make", "Canon"},
    {"Exif.Image.Model", "EOS R6"},
    {"Exif.Image.Software", "Darktable 4.2"},
    {"Exif.Photo.LensModel", "RF 24-105mm F4 L IS USM"},
    {"Exif.Photo.FocalLength", "50/1"},
    {"Exif.Photo.FocalLengthIn35mmFilm", "50"},
    {"Exif.Photo.ISOSpeedRatings", "200"},
    {"Exif.Photo.FNumber", "8/1"},
    {"Exif.Photo.ExposureTime", "1/125"},
    {"Exif.Photo.ExposureBiasValue", "-1/3"},
    {"Exif.Photo.Flash", "16"},
    {"Exif.Photo.DateTimeOriginal", "2024:06:01 18:42:10"},
    {"Exif.Photo.DateTimeDigitized", "2024:06:01 18:42:10"},
    {"Exif.GPSInfo.GPSLatitude", "48/1 12/1 30/1"},
    {"Exif.GPSInfo.GPSLatitudeRef", "N"},
    {"Exif.GPSInfo.GPSLongitude", "16/1 22/1 21/1"},
    {"Exif.GPSInfo.GPSLongitudeRef", "E"},
    {"Exif.GPSInfo.GPSAltitude", "171/1"},
    {"Iptc.Application2.ObjectName", "Abend am Kanal"},
    {"Iptc.Application2.Caption", "Die Stadt im letzten Licht"},
    {"Iptc.Application2.Byline", "Ann Berger"},
    {"Iptc.Application2.Copyright", "(c) 2024 Ann Berger"},
    {"Iptc.Application2.City", "Wien"},
    {"Iptc.Application2.CountryName", "Austria"},
    {"Iptc.Application2.Keywords", "Stadt"},
    {"Iptc.Application2.Keywords", "Abend"},
    {"Iptc.Application2.Keywords", "Donaukanal"},
    {"Xmp.xmp.Rating", "4"},
    {"Xmp.xmp.Label", "Green"},
};

TEST_F(MetadataViewsTest, OneWindowPerFileRaisedWithoutMoving) {
    const auto first = photo("a.jpg", {}), second = photo("b.jpg", {});
    ExifEditorWindowController::show(first, context());
    QWidget* window = ExifEditorWindowController::window(first);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->size(), QSize(620, 680));
    // Moves the window off its opening position, so that a second centring would show in the
    // comparison below.
    window->move(window->pos() + QPoint(40, 30));
    const QPoint moved = window->pos();
    ExifEditorWindowController::show(first, context());
    EXPECT_EQ(ExifEditorWindowController::window(first), window);
    EXPECT_EQ(ExifEditorWindowController::openCount(), 1u);
    EXPECT_EQ(window->pos(), moved) << "raised, not centred again";

    ExifEditorWindowController::show(second, context());
    EXPECT_EQ(ExifEditorWindowController::openCount(), 2u);

    window->close();
    // The controller drops its entry after the close, while events run. Only then does a lookup
    // give null and the next show() build a window.
    ASSERT_TRUE(metadataviewtest::pumpEventsUntil([&] { return ExifEditorWindowController::openCount() == 1; }));
    EXPECT_FALSE(ExifEditorWindowController::window(first));
    ExifEditorWindowController::show(first, context());
    // Not compared with the old pointer: that window is destroyed, and the new one might get the
    // same address.
    EXPECT_NE(ExifEditorWindowController::window(first), nullptr);
    EXPECT_EQ(ExifEditorWindowController::openCount(), 2u);
}

TEST_F(MetadataViewsTest, EditingShowsTheBadgeAndRevertHidesIt) {
    auto& view = openEditor(photo("strand.jpg", filledPhoto));
    auto& badge = child<QWidget>(view, "modifiedBadge");
    auto& save = child<QPushButton>(view, "save");
    EXPECT_TRUE(badge.isHidden());
    EXPECT_FALSE(save.isEnabled());
    auto& title = child<QLineEdit>(view, "title");
    EXPECT_EQ(title.text(), "Abend am Kanal");
    auto& aperture = child<QLineEdit>(view, "aperture");
    // The planted fraction 8/1 is shown as plain 8, without a trailing zero.
    EXPECT_EQ(aperture.text(), "8");
    // 48 degrees, 12 minutes and 30 seconds: 48 + 12/60 + 30/3600 = 48.208333, with six decimals.
    EXPECT_EQ(child<QLineEdit>(view, "latitude").text(), "48.208333");
    metadataviewtest::screenshot(*view.window(), "editor-filled");
    for (const char* section : {"exifSectionGps", "exifSectionDescription", "exifSectionRating"})
        metadataviewtest::screenshot(child<QWidget>(view, section), std::string("editor-") + section);

    title.setFocus();
    // The letters go to the end of the text, so the title becomes the old one plus " 2". The model
    // follows each key, without waiting for the field to lose the focus.
    QTest::keyClicks(&title, " 2");
    EXPECT_EQ(view.model().edited().iptc->title, "Abend am Kanal 2");
    EXPECT_FALSE(badge.isHidden());
    EXPECT_TRUE(save.isEnabled());
    child<QPushButton>(view, "revert").click();
    EXPECT_TRUE(badge.isHidden());
    EXPECT_FALSE(save.isEnabled());
    // Compares the whole metadata, so Revert has to restore every group and not just the title.
    EXPECT_EQ(view.model().edited(), view.model().original());

    // Scrolling through the sections over a date picker leaves its date.
    auto& picker = child<QWidget>(view, "date Digitized");
    const QPointF at(picker.rect().center());
    // One notch of the wheel, 120 units, towards the user. Sent straight to the picker, it is the
    // event a date field would normally answer with a step back.
    QWheelEvent wheel(at, picker.mapToGlobal(at), {}, {0, -120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(&picker, &wheel);
    EXPECT_FALSE(view.model().hasChanges());

    // Clearing the last field of a group removes it; the keyword chips follow the list.
    aperture.setFocus();
    aperture.selectAll();
    QTest::keyClick(&aperture, Qt::Key_Delete);
    // Only the aperture is cleared here. The group still has its other planted values, such as the
    // ISO, which is why exposure can be dereferenced.
    EXPECT_FALSE(view.model().edited().exposure->aperture);
    // Every chip's button has the same object name, so the chip is found first and the button
    // inside it.
    child<QWidget>(view, "chip Abend").findChild<QToolButton*>("removeKeyword")->click();
    testsupport::pumpMainQueue();
    EXPECT_EQ(view.model().edited().iptc->keywords, (std::vector<std::string>{"Stadt", "Donaukanal"}));
}

TEST_F(MetadataViewsTest, AFileWithManyKeywordsShowsTheFirstAsChipsAndTheRestInAList) {
    std::vector<testsupport::PlantedValue> planted{{"Iptc.Application2.ObjectName", "Archiv"}};
    // The keywords k0 to k249, numbered so that a position in the list tells which ones are
    // missing.
    for (int n = 0; n < 250; ++n) planted.push_back({"Iptc.Application2.Keywords", "k" + std::to_string(n)});
    auto& view = openEditor(photo("archiv.jpg", planted));
    auto& chips = child<KeywordChips>(view, "keywordChipsList");
    // Chips are made only up to the limit and the button counts the rest: 250 keywords with 50
    // left over means 200 chips.
    EXPECT_EQ(chips.chipCount(), KeywordChips::shownChipLimit);
    auto& more = child<QPushButton>(view, "moreKeywords");
    EXPECT_EQ(more.text(), "and 50 more\u2026");

    // A letter typed elsewhere lays no chip out again.
    QPointer<QWidget> firstChip = view.findChild<QWidget*>("chip k0");
    auto& title = child<QLineEdit>(view, "title");
    title.setFocus();
    QTest::keyClicks(&title, "X");
    testsupport::pumpMainQueue();
    EXPECT_EQ(view.findChild<QWidget*>("chip k0"), firstChip.data());
    EXPECT_EQ(view.model().edited().iptc->title, "ArchivX");

    // The list of all of them: filtered, and the selected ones removed.
    more.click();
    ASSERT_TRUE(metadataviewtest::pumpEventsUntil([&] { return view.window()->findChild<QDialog*>("allKeywords"); }));
    auto& dialog = *view.window()->findChild<QDialog*>("allKeywords");
    EXPECT_EQ(child<QLabel>(dialog, "allKeywordsCount").text(), "250 keywords");
    QTest::keyClicks(&child<QLineEdit>(dialog, "keywordFilter"), "k24");
    auto& list = child<QListView>(dialog, "allKeywordsList");
    ASSERT_EQ(list.model()->rowCount(), 11); // k24, k240 to k249
    list.selectAll();
    child<QPushButton>(dialog, "removeSelectedKeywords").click();
    testsupport::pumpMainQueue();
    const auto& left = *view.model().edited().iptc->keywords;
    // 250 less the 11 selected ones. With k24 gone, index 24 holds k25, so the order of the others
    // is kept; beyond the 200 chips, 39 are left for the button.
    EXPECT_EQ(left.size(), 239u);
    EXPECT_EQ(std::count(left.begin(), left.end(), "k24"), 0);
    EXPECT_EQ(left[24], "k25");
    EXPECT_EQ(child<QLabel>(dialog, "allKeywordsCount").text(), "239 keywords");
    EXPECT_EQ(more.text(), "and 39 more\u2026");
    // The filter is still "k24" and nothing matches it any more, so the list is empty although 239
    // keywords remain.
    EXPECT_EQ(list.model()->rowCount(), 0);
    metadataviewtest::screenshot(*view.window(), "editor-many-keywords");
}

TEST_F(MetadataViewsTest, APresetAppliedAndSavedClosesTheWindowAfterTheWrite) {
    presets.add(MetadataPreset{.id = ula::Uuid::random(), .name = "Ann", .creator = "Ann Berger",
                               .keywords = std::vector<std::string>{"Urlaub"}});
    const auto file = photo("urlaub.jpg", {{"Iptc.Application2.ObjectName", "Alt"}});
    auto& view = openEditor(file);
    QPointer<QWidget> window = view.window();
    // The preset was there before the window opened, so its menu entry is expected without a wait.
    auto* apply = view.findChild<QAction*>("applyPreset Ann");
    ASSERT_TRUE(apply);
    apply->trigger();
    EXPECT_EQ(view.model().edited().iptc->creator, "Ann Berger");
    child<QPushButton>(view, "save").click();
    // The window goes only after a successful write, so its end also means that the file can be
    // read back.
    ASSERT_TRUE(metadataviewtest::pumpEventsUntil([&] { return window.isNull(); }));
    const auto read = ImageMetadata::read(file);
    EXPECT_EQ(read->iptc->creator, "Ann Berger");
    EXPECT_EQ(read->iptc->keywords, std::vector<std::string>{"Urlaub"});
    // A save leaves a backup next to the picture, named after it with .bak at the end.
    EXPECT_TRUE(fs::exists(folder / "urlaub.jpg.bak"));
}

TEST_F(MetadataViewsTest, PresetsAreSavedFromTheDescriptionAndOfferedAtOnce) {
    auto& view = openEditor(photo("serie.jpg", filledPhoto));
    // Blank means any whitespace, the tab included.
    view.saveNewPreset(" \t ");
    EXPECT_TRUE(presets.presets().empty()) << "a blank name saves nothing";
    view.saveNewPreset("  Wien  ");
    ASSERT_EQ(presets.presets().size(), 1u);
    const auto saved = presets.presets().front();
    EXPECT_EQ(saved.name, "Wien");
    // Nothing was edited here: the preset takes the description as the file has it. The city
    // "Wien" comes from the planted value and only happens to equal the preset's name.
    EXPECT_EQ(saved.creator, "Ann Berger");
    EXPECT_EQ(saved.city, "Wien");
    EXPECT_EQ(saved.keywords, (std::vector<std::string>{"Stadt", "Abend", "Donaukanal"}));
    ASSERT_TRUE(metadataviewtest::pumpEventsUntil([&] { return view.findChild<QAction*>("applyPreset Wien") != nullptr; }));
}

TEST_F(MetadataViewsTest, TheKeyboardSavesOnlyWithChangesAndEscapeCloses) {
    const auto file = photo("tasten.jpg", {{"Iptc.Application2.ObjectName", "Alt"}});
    auto& view = openEditor(file);
    QPointer<QWidget> window = view.window();
    // Qt delivers window shortcuts only in the active window, so without this line the key
    // sequence would do nothing and the first check would pass for the wrong reason.
    QApplication::setActiveWindow(window);
    QTest::keySequence(window, QKeySequence::Save);
    testsupport::pumpMainQueue();
    ASSERT_FALSE(window.isNull()) << "nothing to save: Save is disabled";
    // A write would have left a backup, so its absence shows that the shortcut didn't start one.
    EXPECT_FALSE(fs::exists(folder / "tasten.jpg.bak"));

    // Removing everything counts as a change, so the same shortcut now saves and closes.
    view.findChild<QAction*>("removeAll")->trigger();
    EXPECT_FALSE(child<QWidget>(view, "modifiedBadge").isHidden());
    QTest::keySequence(window, QKeySequence::Save);
    ASSERT_TRUE(metadataviewtest::pumpEventsUntil([&] { return window.isNull(); })) << "closed once the write succeeded";
    EXPECT_FALSE(ImageMetadata::read(file)->iptc);

    // The first view went with its window, so the file is opened again and every widget looked up
    // anew.
    auto& again = openEditor(file);
    QPointer<QWidget> second = again.window();
    auto& title = child<QLineEdit>(again, "title");
    title.setFocus();
    QTest::keyClicks(&title, "Ungespeichert");
    // The key goes to the text field that has the focus, and still closes the window.
    QTest::keyClick(&title, Qt::Key_Escape);
    ASSERT_TRUE(metadataviewtest::pumpEventsUntil([&] { return second.isNull(); })) << "Escape closes with unsaved changes";
    // The typed title would have brought the group back, so its absence shows that closing
    // discarded the text.
    EXPECT_FALSE(ImageMetadata::read(file)->iptc);
}

TEST_F(MetadataViewsTest, AFailedSaveShowsItsErrorAndKeepsTheWindow) {
    const auto file = photo("weg.jpg", {});
    auto& view = openEditor(file);
    QPointer<QWidget> window = view.window();
    auto& title = child<QLineEdit>(view, "title");
    title.setFocus();
    QTest::keyClicks(&title, "Neu");
    // Replaces the content behind the open editor. The temporary stream is closed at the end of
    // the statement, so the bytes are on disk before the save begins.
    std::ofstream(file, std::ios::trunc) << "kein Bild mehr";
    child<QPushButton>(view, "save").click();
    ASSERT_TRUE(metadataviewtest::pumpEventsUntil([&] { return !view.model().isSaving(); }));
    testsupport::pumpMainQueue();
    // The later lines use widgets of this window, so the test has to stop here if it was closed.
    ASSERT_FALSE(window.isNull());
    auto& error = child<QLabel>(view, "saveError");
    EXPECT_FALSE(error.isHidden());
    // Overwritten since the window read it: none of the values read go into it.
    EXPECT_EQ(error.text(), "The photo changed while it was being saved; nothing was changed.");
    EXPECT_TRUE(child<QPushButton>(view, "save").isEnabled()) << "the same changes can be saved again";
    // The refused save leaves the other program's content in place, byte for byte.
    EXPECT_EQ(testsupport::fileBytes(file), "kein Bild mehr");
}

TEST_F(MetadataViewsTest, ASaveEndingAfterItsWindowClosedDoesNothingMore) {
    const auto file = photo("spaet.jpg", {});
    auto& view = openEditor(file);
    auto& title = child<QLineEdit>(view, "title");
    title.setFocus();
    QTest::keyClicks(&title, "Spaet");
    child<QPushButton>(view, "save").click();
    // No events run between the click and this close, so the end of the save is reported when its
    // window is already closing. From here on view and title must not be used.
    view.window()->close();
    ASSERT_TRUE(metadataviewtest::pumpEventsUntil([] { return ExifEditorWindowController::openCount() == 0; }));
    testsupport::pumpMainQueue();
    EXPECT_EQ(ImageMetadata::read(file)->iptc->title, "Spaet") << "the write still happened";
}

TEST_F(MetadataViewsTest, AGifOpensReadOnly) {
    const auto file = folder / "anim.gif";
    testsupport::writePicture(file, 200, 150);
    auto& view = openEditor(file);
    EXPECT_TRUE(view.isReadOnly());
    // Save is hidden here, not merely disabled as it is in an unmodified JPEG.
    EXPECT_TRUE(child<QPushButton>(view, "save").isHidden());
    EXPECT_FALSE(child<QLabel>(view, "readOnlyNote").isHidden());
    auto& camera = child<QWidget>(view, "exifSectionCamera");
    // The section is disabled as a whole, so its fields are too, without each being switched off.
    EXPECT_FALSE(camera.isEnabled());
    // Its rows look disabled: names in the disabled text colour, fields flat on the window.
    const QColor disabledText = ula::views::toQColor(style.secondaryDisabled());
    for (auto* label : camera.findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            // Asks for the colour of the role the label really paints with, so a label set to
            // another role is checked properly.
            EXPECT_EQ(label->palette().color(label->foregroundRole()), disabledText) << label->text().toStdString();
        }
    }
    // Base is the colour behind the text of a line edit; equal to the window's background, it
    // makes the field look flat.
    for (auto* field : camera.findChildren<QLineEdit*>())
        EXPECT_EQ(field->palette().color(QPalette::Base), ula::views::toQColor(style.background()))
            << field->objectName().toStdString();
    metadataviewtest::screenshot(*view.window(), "editor-gif");
}

TEST_F(MetadataViewsTest, NoTextOfTheEditorIsCut) {
    // The photo with a value for every section is used so that as many labels as possible have a
    // text to measure.
    auto& view = openEditor(photo("voll.jpg", filledPhoto));
    view.window()->resize(620, 2400); // every section laid out at the window's width
    // Lets the resize reach the layouts; before that the labels still have their old widths.
    QCoreApplication::processEvents();
    for (auto* label : view.findChildren<QLabel*>()) {
        // Left out are empty labels, hidden ones, and wrapping ones, whose text may rightly be
        // wider than the label. isVisibleTo asks about the label within the view, so the state of
        // the window itself plays no part.
        if (label->text().isEmpty() || !label->isVisibleTo(&view) || label->wordWrap()) continue;
        EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()))
            << label->text().toStdString();
    }
}

TEST_F(MetadataViewsTest, TheSectionShowsTheRowsOfThePhotoSelectedLast) {
    const auto first = photo("erstes.jpg", {{"Iptc.Application2.ObjectName", "Erstes"}});
    const auto second = photo("zweites.jpg", filledPhoto);
    ImageMetadataSection section(style, settings);
    section.resize(340, 560);
    section.show();
    // Two calls with no events between them, like a fast change of selection. The result for the
    // first file must not appear, whichever of the two reads ends first.
    section.setUrl(first);
    section.setUrl(second);
    EXPECT_EQ(child<QLabel>(section, "exifStatus").text(), "Loading\u2026");
    ASSERT_TRUE(metadataviewtest::pumpEventsUntil([&] { return !section.model().isLoading(); }));
    EXPECT_EQ(child<QLabel>(section, "exif Title").text(), "Abend am Kanal");
    // One row made from three planted values: the time 1/125, the aperture 8/1 shown with one
    // decimal, and the ISO 200.
    EXPECT_EQ(child<QLabel>(section, "exif Exposure").text(), "1/125s \u00b7 \u0192/8.0 \u00b7 ISO 200");
    // The link is there because the second photo has a position.
    EXPECT_TRUE(section.findChild<QPushButton*>("exifOpenOnMap"));
    metadataviewtest::screenshot(section, "section");

    // Text under a .jpg name: a file that can't be read as a picture ends in the same status line
    // as one without metadata.
    std::ofstream(folder / "notiz.jpg") << "Text";
    section.setUrl(folder / "notiz.jpg");
    ASSERT_TRUE(metadataviewtest::pumpEventsUntil([&] { return !section.model().isLoading(); }));
    EXPECT_EQ(child<QLabel>(section, "exifStatus").text(), "No metadata");

    child<QToolButton>(section, "exifEditButton").click();
    // The button opened the file set last. The section is a local and goes before this window
    // does, which works because the window refers to the fixture's style and settings.
    EXPECT_TRUE(ExifEditorWindowController::window(folder / "notiz.jpg"));
}

TEST_F(MetadataViewsTest, OneBatchWindowTakesOnlyNewFilesOfSupportedTypes) {
    // None of the paths in this test exist on disk: which files are taken is decided by their
    // extension.
    ExifBatchEditorWindowController::show({folder / "notiz.txt", folder / "film.mov"}, context());
    EXPECT_FALSE(ExifBatchEditorWindowController::window()) << "nothing to edit opens nothing";
    ExifBatchEditorWindowController::show({folder / "a.jpg", folder / "notiz.txt", folder / "b.PNG"}, context());
    QWidget* window = ExifBatchEditorWindowController::window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->size(), QSize(880, 700));
    // Listed already, b.PNG isn't added twice; c.heic goes to the end. The capital letters of the
    // extension make no difference.
    ExifBatchEditorWindowController::show({folder / "b.PNG", folder / "c.heic"}, context());
    EXPECT_EQ(ExifBatchEditorWindowController::window(), window);
    EXPECT_EQ(ExifBatchEditorWindowController::files(),
              (std::vector<fs::path>{folder / "a.jpg", folder / "b.PNG", folder / "c.heic"}));
    window->close();
    // Waited for here because the fixture's destructor waits for the editor windows only.
    ASSERT_TRUE(metadataviewtest::pumpEventsUntil([] { return !ExifBatchEditorWindowController::window(); }));
}

} // namespace
} // namespace trovix::ui::metadata
