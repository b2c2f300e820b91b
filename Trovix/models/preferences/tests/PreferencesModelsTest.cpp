/*
 * Checks the preferences models against a real settings store and style in a temporary home
 * directory. The tests act on a model as its pane would, then read the store, the style or the
 * disk to see what was kept, and also write to the store from outside to see whether the model
 * follows. The fixture shares one store between test and model, so a change made on either side is
 * visible to the other. Writes from another thread need the main queue pumped before the model is
 * checked.
 */
#include "Trovix/models/preferences/AppearanceModel.hpp"
#include "Trovix/models/preferences/FileExtensionsViewModel.hpp"
#include "Trovix/models/preferences/MoreOptionsModel.hpp"
#include "Trovix/models/preferences/OfficeConversionModel.hpp"
#include "Trovix/models/preferences/SearchOptionsModel.hpp"
#include "Trovix/models/preferences/SettingsTabs.hpp"

#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/StyleInTempHome.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"
#include "UlaTools/FolderBookmark.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using trovix::models::sheets::SettingsViewTabs;

// GoogleTest builds a new fixture object for each test, so settings, style and clock set up here
// start afresh and tests don't depend on their order.
class PreferencesModelsTest : public ::testing::Test {
protected:
    testsupport::QtManualTime<> time;
    // Must stay declared above the two references below: members are initialised in declaration
    // order, and both bind to parts of this object.
    testsupport::StyleInTempHome styled;
    platform::SettingsStore& settings = styled.settings;
    trovix::style::PimStyle& style = styled.style;

    /// A write from another thread, as the settings API makes it.
    void setFromAnotherThread(const char* key, nlohmann::json value) {
        // The lambda captures key and value by reference, which is sound only because join() waits
        // before they go out of scope. Pumping afterwards lets the test thread handle what the
        // write posted to the main queue.
        std::thread([&] { settings.set(key, value); }).join();
        testsupport::pumpMainQueue();
    }
};

TEST_F(PreferencesModelsTest, DigitsFollowTheTabBarOrder) {
    EXPECT_EQ(trovix::models::preferences::settingsTabForDigit('1'), SettingsViewTabs::appearance);
    EXPECT_EQ(trovix::models::preferences::settingsTabForDigit('3'), SettingsViewTabs::sharing);
    EXPECT_EQ(trovix::models::preferences::settingsTabForDigit('4'), SettingsViewTabs::mail);
    EXPECT_EQ(trovix::models::preferences::settingsTabForDigit('6'), SettingsViewTabs::performance);
    // Digits count from 1 and stop at 6, so the characters just outside that range, and a letter,
    // give an empty result.
    for (char other : {'0', '7', 'a'}) EXPECT_FALSE(trovix::models::preferences::settingsTabForDigit(other)) << other;
    // Positions count from 0 while digits count from 1: performance is digit '6' but position 5.
    EXPECT_EQ(trovix::models::preferences::settingsTabPosition(SettingsViewTabs::performance), 5);
}

TEST_F(PreferencesModelsTest, SearchPaneReadsDefaultsWritesKeysAndMirrorsIntoTheGlobalState) {
    std::vector<bool> animateMirror;
    std::vector<bool> checkBoxMirror;
    // The two callbacks stand for the global state. They append to vectors, so the tests below can
    // look at the latest value pushed.
    trovix::models::preferences::SearchOptionsModel model(
        settings, style,
        {[&](bool on) { animateMirror.push_back(on); }, [&](bool on) { checkBoxMirror.push_back(on); }});
    EXPECT_EQ(model.startSearchCharacterCount(), 3);
    EXPECT_TRUE(model.showOcrRects());
    EXPECT_TRUE(model.animateOcrRects());
    EXPECT_TRUE(model.scaleAnimateOcrRects());
    EXPECT_EQ(model.limitSearchResultsCount(), 2);
    EXPECT_FALSE(model.checkBoxFuerBearbeitetEinblenden());
    for (const char* key : {"startSearchCharacterCountKey", "showOcrRectsKey", "animateOcrRectsKey",
                            "scaleAnimateOcrRectsKey", "limitSearchResultsTypeKey", "checkBoxFuerBearbeitetEinblenden"})
        EXPECT_FALSE(settings.hasValue(key)) << "reading writes nothing: " << key;

    // The stored number is an index into limitChoices(), not a count of results: 5 selects the
    // entry at position 5.
    model.setLimitSearchResultsCount(5);
    EXPECT_EQ(settings.intValue("limitSearchResultsTypeKey", -1), 5) << "No Limit";
    EXPECT_EQ(trovix::models::preferences::SearchOptionsModel::limitChoices().at(5), "No Limit");

    model.setAnimateOcrRects(false);
    ASSERT_FALSE(animateMirror.empty());
    EXPECT_FALSE(animateMirror.back());
    model.setShowOcrRects(false);
    EXPECT_FALSE(model.animationToggleEnabled());
    EXPECT_FALSE(model.animationDetailsEnabled());
    // With the rectangles hidden both setters must return without writing. The first key keeps the
    // false stored earlier, and the second, never set, must still be absent.
    model.setAnimateOcrRects(true); // disabled: no change
    model.setScaleAnimateOcrRects(false);
    EXPECT_FALSE(settings.boolValue("animateOcrRectsKey", true));
    EXPECT_FALSE(settings.hasValue("scaleAnimateOcrRectsKey"));
    model.setShowOcrRects(true);
    EXPECT_FALSE(model.animateOcrRects()) << "turning the rectangles on again restores the rows as they were";

    model.setCheckBoxFuerBearbeitetEinblenden(true);
    ASSERT_FALSE(checkBoxMirror.empty());
    EXPECT_TRUE(checkBoxMirror.back());

    // A change through the settings API shows at once and reaches the mirror.
    int changes = 0;
    QObject::connect(&model, &trovix::models::preferences::SearchOptionsModel::changed, [&] { ++changes; });
    setFromAnotherThread("animateOcrRectsKey", true);
    setFromAnotherThread("startSearchCharacterCountKey", 5);
    // A lower bound, because the test requires at least one signal for each of the two writes but
    // doesn't forbid extra ones.
    EXPECT_GE(changes, 2);
    EXPECT_EQ(model.startSearchCharacterCount(), 5);
    EXPECT_EQ(animateMirror.back(), true);

    // Moves the colour away from its default first; otherwise the reset could do nothing and the
    // comparison would still hold.
    style.setMarkColor(trovix::style::MarkColor::ocrRectsColor, ula::viewmodels::Color::rgb(1, 2, 3));
    model.resetOcrRectsColor();
    EXPECT_EQ(style.markColor(trovix::style::MarkColor::ocrRectsColor), style.defaultOcrRectsColor());
}

TEST_F(PreferencesModelsTest, AppearancePaneBindsItsKeysAndTheStyle) {
    trovix::models::preferences::AppearanceModel model(settings, style);
    for (const auto& box : trovix::models::preferences::appearanceCheckBoxes()) {
        // Rows 4 and 8 are the only check boxes that start off. A new box with an off default has
        // to be added here.
        const bool offByDefault = box.row == 4 || box.row == 8;
        EXPECT_EQ(model.value(box.setting), !offByDefault) << box.label;
    }
    EXPECT_EQ(model.fontSizeLabel(), "13 pt");
    EXPECT_TRUE(model.notProcessedIndicator());
    EXPECT_EQ(model.schemeTitle(), "Light"); // the fixture's look

    const trovix::models::preferences::BoolSetting busy{"showBusyIndicatorKey", true};
    const trovix::models::preferences::BoolSetting always{"alwaysShowBusyIndicatorKey", false};
    // The order matters: the dependent setting is stored as true while it is still enabled, and
    // only then is the setting it depends on switched off.
    model.setValue(always, true);
    model.setValue(busy, false);
    EXPECT_FALSE(model.isEnabled(always));
    model.setValue(always, false); // disabled: the stored value stays
    // The fallback is false, so reading true proves that the earlier value is really stored.
    EXPECT_TRUE(settings.boolValue("alwaysShowBusyIndicatorKey", false));

    struct SizeCase {
        double set;
        double stored;
        const char* label;
    };
    // The setter rounds to whole points and keeps the size within 10 to 24: 17.6 becomes 18, 30 is
    // cut to 24 and 2 is raised to 10.
    for (const auto& c : {SizeCase{17.6, 18, "18 pt"}, SizeCase{30, 24, "24 pt"}, SizeCase{2, 10, "10 pt"}}) {
        model.setListFontSize(c.set);
        EXPECT_EQ(settings.doubleValue("listFontSizeKey", 0), c.stored);
        EXPECT_EQ(model.fontSizeLabel(), c.label);
    }
    // The limits apply in the setter, not on reading: 31.7 is neither cut to 24 nor rounded to 32,
    // and the label just drops the fraction.
    setFromAnotherThread("listFontSizeKey", 31.7);
    EXPECT_EQ(model.fontSizeLabel(), "31 pt") << "a size stored elsewhere shows unchanged";

    model.chooseScheme(ula::viewmodels::StyleTypes::dark);
    EXPECT_EQ(settings.stringValue("selectedStyleType"), "Dark");
    EXPECT_TRUE(style.showsDarkAppearance());
    EXPECT_EQ(model.schemeTitle(), "Dark");
    setFromAnotherThread("selectedStyleType", "Purple");
    EXPECT_EQ(model.schemeTitle(), "Dark") << "an unknown name keeps the last choice";

    model.setNotProcessedIndicator(false);
    EXPECT_FALSE(settings.boolValue("showListViewModifiedFileIndicatorKey", true));

    // The custom text colour: on takes the well's colour, off clears it.
    const ula::viewmodels::Color label = style.primaryOrLabel();
    model.setUseCustomTextColor(true);
    EXPECT_EQ(style.primary(), label);
    model.setCustomTextColor(ula::viewmodels::Color::rgb(200, 0, 0));
    EXPECT_EQ(style.primary(), ula::viewmodels::Color::rgb(200, 0, 0));
    model.setUseCustomTextColor(false);
    EXPECT_FALSE(style.primary());
    // Ignored altogether, not saved for later: switching on again below brings back 200, 0, 0, the
    // last colour chosen while the well was enabled.
    model.setCustomTextColor(ula::viewmodels::Color::rgb(0, 200, 0)); // disabled well
    EXPECT_FALSE(style.primary());
    model.setUseCustomTextColor(true);
    EXPECT_EQ(style.primary(), ula::viewmodels::Color::rgb(200, 0, 0));

    model.chooseScheme(ula::viewmodels::StyleTypes::dark);
    style.setColor(ula::viewmodels::StyleColor::tint, ula::viewmodels::Color::rgb(1, 2, 3));
    model.resetAllColors();
    EXPECT_FALSE(style.primary());
    EXPECT_EQ(style.tint(), style.defaultTintColor());
}

TEST_F(PreferencesModelsTest, OfficeConversionSectionFollowsTheConsentRecord) {
    trovix::models::preferences::OfficeConversionModel model(settings);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_FALSE(model.consentGiven());
    EXPECT_FALSE(model.showsNotice());
    EXPECT_EQ(model.statusLine(english).toStdString(), trovix::models::preferences::OfficeConversionModel::offLine);

    // Launch reset after a terms update: notice and off line.
    settings.set("useCloudServiceKey", true);
    settings.set("officeConversionConsentVersionKey", "2025-01-01");
    trovix::OfficeConversionConsent::resetIfVersionChanged(settings);
    EXPECT_TRUE(model.showsNotice());

    // The half second shows that the consent time is stored with its fraction: the manual clock
    // stands at 1,700,000,000 seconds before this and at 1,700,000,001.5 after. That moment falls
    // in 2023, which the status line check relies on.
    time.advance(1.5);
    model.accept();
    EXPECT_TRUE(model.consentGiven());
    EXPECT_FALSE(model.showsNotice());
    EXPECT_EQ(settings.stringValue("officeConversionConsentVersionKey"), "2026-10-01");
    EXPECT_EQ(settings.doubleValue("officeConversionConsentDateKey", 0), 1'700'000'001.5);
    const QString line = model.statusLine(english);
    EXPECT_TRUE(line.startsWith("On. You consented on ")) << line.toStdString();
    EXPECT_TRUE(line.contains("2023")) << line.toStdString();
    EXPECT_FALSE(line.contains("__magic_placeholder__"));

    // Withdrawn through the API: the section follows.
    int changes = 0;
    QObject::connect(&model, &trovix::models::preferences::OfficeConversionModel::changed, [&] { ++changes; });
    std::thread([&] { trovix::OfficeConversionConsent::revoke(settings); }).join();
    testsupport::pumpMainQueue();
    EXPECT_GT(changes, 0);
    EXPECT_FALSE(model.consentGiven());
    EXPECT_FALSE(model.showsNotice()) << "withdrawing raises no notice";
}

TEST_F(PreferencesModelsTest, DataFolderChoiceRefusesRegisteredFoldersAndTheirParents) {
    using Model = trovix::models::preferences::MoreOptionsModel;
    const fs::path docs = styled.home.scratch() / "Dokumente" / "Steuer";
    fs::create_directories(docs / "2024");
    const std::vector<fs::path> bookmarked{styled.home.scratch() / "Fotos", docs};
    struct ConflictCase {
        fs::path chosen;
        std::optional<fs::path> conflict;
    };
    // A choice conflicts if it is a bookmarked folder or contains one; the result names that
    // bookmarked folder. Lying inside one is allowed, so "Steuer/2024" passes while "Steuer" and
    // its parent don't. "Fotos" is never created, so the check can't depend on the folders
    // existing.
    for (const auto& c :
         {ConflictCase{docs, docs}, ConflictCase{docs.parent_path(), docs}, ConflictCase{docs / "2024", std::nullopt},
          ConflictCase{styled.home.scratch() / "Dokumente2", std::nullopt}}) {
        EXPECT_EQ(Model::conflictingFolder(c.chosen, bookmarked), c.conflict) << c.chosen;
    }

    Model model(settings);
    // Row 9203 is the one toggle that is on by default.
    for (const auto& box : Model::toggles()) EXPECT_EQ(model.value(box.setting), box.row == 9203) << box.label;
    EXPECT_FALSE(Model::hasChosenDataFolder());

    const auto refused = model.chooseDataFolder(docs.parent_path(), bookmarked);
    EXPECT_EQ(refused.outcome, Model::DataFolderOutcome::conflict);
    EXPECT_TRUE(refused.message.contains(QString::fromStdString(docs.parent_path().string())));
    EXPECT_TRUE(refused.message.contains(QString::fromStdString(docs.string())));
    EXPECT_FALSE(Model::hasChosenDataFolder());

    // This path has no conflict but doesn't exist, so the failure comes from saving, and no choice
    // may be left behind.
    const auto missing = model.chooseDataFolder(styled.home.scratch() / "gibt-es-nicht", bookmarked);
    EXPECT_EQ(missing.outcome, Model::DataFolderOutcome::notSaved);
    EXPECT_FALSE(Model::hasChosenDataFolder());

    EXPECT_EQ(model.chooseDataFolder(docs / "2024", bookmarked).outcome, Model::DataFolderOutcome::saved);
    EXPECT_TRUE(Model::hasChosenDataFolder());
    std::string data;
    std::string error;
    // Reads the bookmark back from disk to show which folder was saved. ASSERT stops the test here
    // on failure, since the path check below needs the data.
    ASSERT_TRUE(ula::readFolderBookmarkFile(trovix::generalBookmarksDirectoryUrl(), data, error)) << error;
    EXPECT_EQ(ula::folderBookmarkPath(data), docs / "2024");

    model.resetDataFolder();
    EXPECT_FALSE(Model::hasChosenDataFolder());
}

TEST_F(PreferencesModelsTest, ResetAppDataTrashesTheDataRootAndRemovesSettingsOnlyWhenTheMoveWorked) {
    trovix::models::preferences::MoreOptionsModel model(settings);
    const fs::path root = trovix::dataRootDirectoryUrl();
    fs::create_directories(root / "bookmarks_v2");
    std::ofstream(root / "excluded_file_path_extensions.json") << "[]";
    settings.set("slowHardDrive", true);
    // The variable must be set by now, because building a path from a null pointer is undefined
    // behaviour.
    const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";

    // A trash that can't take the folder: nothing changes.
    fs::create_directories(trash.parent_path());
    // A plain file where the trash directory belongs keeps the move from creating its subfolders.
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // reset runs.
    std::ofstream(trash) << "not a folder";
    // A result that tests true means failure, and an empty one success. The move has to come
    // before the settings are erased, or a failed move would leave the data without its settings.
    ASSERT_TRUE(model.resetAppData());
    EXPECT_TRUE(fs::exists(root / "excluded_file_path_extensions.json"));
    EXPECT_TRUE(settings.boolValue("slowHardDrive", false));

    fs::remove(trash);
    EXPECT_FALSE(model.resetAppData());
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(fs::exists(trash / "files" / "trovixData" / "excluded_file_path_extensions.json"));
    EXPECT_TRUE(settings.keys().empty());
    // A second store opened on the same file shows that the settings are gone from disk and not
    // just from the first store's memory.
    EXPECT_TRUE(platform::SettingsStore(settings.file()).keys().empty());
}

TEST_F(PreferencesModelsTest, ExtensionsSheetModelSavesAtAddRemoveAndSaveOnly) {
    using trovix::models::preferences::FileExtensionsViewModel;
    FileExtensionsViewModel model;
    EXPECT_TRUE(model.fileExtensions().empty());
    model.removeSelectedExtension(); // nothing selected: nothing happens
    EXPECT_TRUE(trovix::loadExcludedFileExtensions().empty());

    // Adding saves at once, so a blank, switched-on entry is already on disk before a name is
    // typed. The new entry also becomes the selected one.
    model.addExtension();
    ASSERT_EQ(model.fileExtensions().size(), 1u);
    EXPECT_EQ(model.selectedPosition(), 0u);
    auto stored = trovix::loadExcludedFileExtensions();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].extensionName, "");
    EXPECT_TRUE(stored[0].isToggled);

    model.setExtensionName(0, ".JPG");
    model.setInfo(0, "Fotos");
    EXPECT_EQ(trovix::loadExcludedFileExtensions()[0].extensionName, "") << "edits stay in memory";
    model.saveExtensions();
    stored = trovix::loadExcludedFileExtensions();
    // Saving strips the leading dot from the stored copy only: ".JPG" is written as "JPG".
    EXPECT_EQ(stored[0].extensionName, "JPG");
    EXPECT_EQ(stored[0].info, "Fotos");
    EXPECT_EQ(model.fileExtensions()[0].extensionName, ".JPG") << "the sheet keeps the name as typed";

    model.addExtension();
    model.setExtensionName(1, "JPG");
    // Removes the first entry, leaving the second at position 0. The removal writes the whole
    // list, so the name typed into the second entry is saved too, without a call to
    // saveExtensions().
    model.selectExtension(0);
    model.removeSelectedExtension();
    stored = trovix::loadExcludedFileExtensions();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].extensionName, "JPG");
    EXPECT_FALSE(model.selectedPosition()) << "the removed entry's identity stays selected";
    // The selection is held by identity, not position. If it were a position, 0 would now point at
    // the remaining entry and this second call would delete it.
    model.removeSelectedExtension();
    EXPECT_EQ(model.fileExtensions().size(), 1u);

    // A new model loads its entries from disk but starts without a selection, so the selection
    // isn't stored.
    FileExtensionsViewModel reopened;
    EXPECT_EQ(reopened.fileExtensions().at(0).extensionName, "JPG");
    EXPECT_FALSE(reopened.selectedIndex());
}

} // namespace
