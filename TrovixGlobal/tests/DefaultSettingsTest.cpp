/*
 * Checks how settings are read through their defaults. Raw values go into the store, and
 * DefaultSettings turns them into typed values, sort orders, result limits and text sizes, with a
 * fallback for input it can't use. The two tables of the first test must together cover the keys
 * in SettingsKeys::all, so adding a key means adding it to one of them.
 */
#include "TrovixGlobal/DefaultSettings.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

using nlohmann::json;
namespace keys = trovix::SettingsKeys;
namespace defaults = trovix::DefaultSettings;

namespace {

// The order of the members matters: home is constructed first, so settingsFile() is asked for its
// path when the temporary home is already in place.
class DefaultSettingsTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    platform::SettingsStore settings{platform::paths::settingsFile()};
};

} // namespace

TEST_F(DefaultSettingsTest, AFreshInstallationReadsEveryKeyAsItsDefaultAndWritesNothing) {
    // Keys are spelled as their stored texts rather than through the constants, so a changed key
    // text fails here; such a change would orphan values that users have already saved. The number
    // types count too: 25.0 and 25 are different defaults.
    const std::vector<std::pair<std::string, json>> expected = {
        {"settingsShowPathBarKey", true},
        {"showOcrRectsKey", true},
        {"animateOcrRectsKey", true},
        {"scaleAnimateOcrRectsKey", true},
        {"limitSearchResultsTypeKey", 2},
        {"startSearchCharacterCountKey", 3},
        {"automaticallySearchAfterKey", 1},
        {"lowResImagesKey", false},
        {"useCloudServiceKey", false},
        {"acceptCloudServiceConditionsKey", false},
        {"officeConversionConsentResetNoticeKey", false},
        {"showBusyIndicatorKey", true},
        {"alwaysShowBusyIndicatorKey", false},
        {"showTranscriptItemNumbersKey", true},
        {"autoToggleTranscriptKey", true},
        {"showListViewModifiedFileIndicatorKey", true},
        {"showBusySheetKey", true},
        {"resetTranscriptKey", false},
        {"disableIdleTimerKey", true},
        {"ignoreSmallImagesKey", true},
        {"dontShowIntroductionAgain", false},
        {"showRecentScanItems", true},
        {"numberOfRecentScanItems", 25.0},
        {"showPathInListHeader", true},
        {"excludeFilesWithPathExtensionActive", false},
        {"zoomLevelBackingField", 1.0},
        {"isTranscriptViewVisible2", 1},
        {"transcriptOcrItemGlobalCount", 0},
        {"checkBoxFuerBearbeitetEinblenden", false},
        {"slowHardDrive", false},
        {"searchFolderUrlStringsKey", json::array()},
        {"listFontSizeKey", 13.0},
        {"sortOrderKey", "new2Old"},
        {"folderSortOrderKey", "a2z"},
        {"transcriptWidthKey", 280.0},
        {"showFileTypeIconsKey", true},
        {"scanDateFormatStyleKey", 1},
        {"scanDateShowCountKey", false},
        {"apiServerEnabledKey", false},
        {"apiServerPortKey", 44477},
        {"apiServerAllowLanKey", false},
        {"apiFileTransferEnabledKey", false},
    };
    // For these keys an unset value must stay recognisable as unset, so reading gives nothing
    // instead of an invented default.
    const std::set<std::string> withoutDefault = {
        "uuidStringKey",
        "uniqueIdentifier",
        "cloudServiceClientIdentifier",
        "officeConversionConsentVersionKey",
        "officeConversionConsentDateKey",
        "selectedSidebarUrlPath",
        "filterPanelWidthKey",
        "filterPanelHeightKey",
        "filterPanelXKey",
        "filterPanelYKey",
        "infoPanelWidthKey",
        "infoPanelHeightKey",
        "infoPanelXKey",
        "infoPanelYKey",
        "apiServerTokenKey",
        "lanDefaultMigrationDoneKey",
    };
    // 42 keys with a default and 16 without make 58. A key added to SettingsKeys::all but to
    // neither table breaks this sum.
    ASSERT_EQ(expected.size() + withoutDefault.size(), keys::all.size());

    for (const auto& [key, value] : expected) {
        const auto read = defaults::settingValue(settings, key);
        ASSERT_TRUE(read) << key;
        EXPECT_EQ(*read, value) << key;
        // JSON numbers compare by value across integer and floating types, so 25 would equal 25.0
        // in the line above; the type needs its own check.
        EXPECT_EQ(read->type(), value.type()) << key; // 25.0 stays a double, 2 an integer
    }
    for (const auto& key : withoutDefault) {
        EXPECT_FALSE(defaults::defaultValue(key)) << key;
        EXPECT_FALSE(defaults::settingValue(settings, key)) << key;
    }
    // Sizes alone would not notice a key listed twice in SettingsKeys::all while another is
    // missing, hence the set and the membership checks after it.
    std::set<std::string> distinct(keys::all.begin(), keys::all.end());
    EXPECT_EQ(distinct.size(), keys::all.size());
    for (const auto& [key, value] : expected) EXPECT_TRUE(distinct.count(key)) << key;
    for (const auto& key : withoutDefault) EXPECT_TRUE(distinct.count(key)) << key;

    // Reading must not write defaults back. Once stored, a default would look like the user's
    // choice, and a later change of it would not reach that installation.
    EXPECT_FALSE(std::filesystem::exists(platform::paths::settingsFile()));
}

TEST_F(DefaultSettingsTest, StoredValuesReadWithTheTypeOfTheirDefault) {
    // The default of this key is the double 25.0, so the text "30" is read as the number 30.0.
    settings.set(keys::numberOfRecentScanItems, "30");
    settings.set(keys::showOcrRectsKey, 0);
    settings.set(keys::apiServerPortKey, 44478.0);
    settings.set(keys::searchFolderUrlStringsKey, json::array({"/a", "/b"}));
    settings.set(keys::selectedSidebarUrlPath, "/home/user/Belege");
    EXPECT_EQ(*defaults::settingValue(settings, keys::numberOfRecentScanItems), 30.0);
    // In JSON the number 0 is not equal to false, so this passes only if the stored 0 was really
    // converted to a truth value.
    EXPECT_EQ(*defaults::settingValue(settings, keys::showOcrRectsKey), false);
    EXPECT_EQ(*defaults::settingValue(settings, keys::apiServerPortKey), 44478);
    EXPECT_EQ(*defaults::settingValue(settings, keys::searchFolderUrlStringsKey), json::array({"/a", "/b"}));
    // This key has no default and so no type to convert to; the stored value comes back as it is.
    EXPECT_EQ(*defaults::settingValue(settings, keys::selectedSidebarUrlPath), "/home/user/Belege");
}

TEST_F(DefaultSettingsTest, SavedSortOrdersFallBackForTextsThatAreNoRawValue) {
    using trovix::SortOrders;
    EXPECT_EQ(defaults::savedSortOrder(settings), SortOrders::new2Old);
    EXPECT_EQ(defaults::savedFolderSortOrder(settings), SortOrders::a2z);
    // Valid orders are stored first, so the loop below also shows that a bad value leads to the
    // default and not to the last good order.
    settings.set(keys::sortOrderKey, "recentlyAdded");
    settings.set(keys::folderSortOrderKey, "z2a");
    EXPECT_EQ(defaults::savedSortOrder(settings), SortOrders::recentlyAdded);
    EXPECT_EQ(defaults::savedFolderSortOrder(settings), SortOrders::z2a);
    // Raw values match by exact case, so capitals fail just like an empty text. A number is not
    // taken as a position in the list of orders.
    for (const json& bad : {json("RECENTLYADDED"), json(""), json(3), json(true)}) {
        settings.set(keys::sortOrderKey, bad);
        settings.set(keys::folderSortOrderKey, bad);
        EXPECT_EQ(defaults::savedSortOrder(settings), SortOrders::new2Old) << bad;
        EXPECT_EQ(defaults::savedFolderSortOrder(settings), SortOrders::a2z) << bad;
    }
}

TEST(DefaultSettingsMappingTest, ResultLimitsAndFontSizes) {
    EXPECT_EQ(defaults::resultLimit(0), 25);
    EXPECT_EQ(defaults::resultLimit(1), 100);
    EXPECT_EQ(defaults::resultLimit(2), 250);
    EXPECT_EQ(defaults::resultLimit(3), 500);
    EXPECT_EQ(defaults::resultLimit(4), 1000);
    // Choice 5 stands for no limit and gives an empty optional. Choices outside 0 to 5 fall back
    // to 250, the limit of choice 2, which is also the default of limitSearchResultsTypeKey.
    EXPECT_EQ(defaults::resultLimit(5), std::nullopt);
    EXPECT_EQ(defaults::resultLimit(-1), 250);
    EXPECT_EQ(defaults::resultLimit(6), 250);

    using Size = defaults::DynamicTypeSize;
    // Fractions count toward the step below: 10.99 is still xSmall and 11.0 is small. From 17 on a
    // step spans two points, so 18.99 stays accessibility1 and 19.0 starts accessibility2, while
    // 21 and 24 both give accessibility3. The default list font size of 13 maps to large.
    const std::vector<std::pair<double, Size>> cases = {
        {10.0, Size::xSmall},          {10.99, Size::xSmall},        {11.0, Size::small},
        {12.99, Size::medium},         {13.0, Size::large},          {14.0, Size::xLarge},
        {15.5, Size::xxLarge},         {16.0, Size::xxxLarge},       {17.0, Size::accessibility1},
        {18.99, Size::accessibility1}, {19.0, Size::accessibility2}, {20.99, Size::accessibility2},
        {21.0, Size::accessibility3},  {24.0, Size::accessibility3},
    };
    for (const auto& [points, size] : cases) EXPECT_EQ(defaults::dynamicTypeSize(points), size) << points;
}
