/*
 * Runs the style object against real files in a fresh home: a test puts a colour set and a stored
 * choice in place, drives the object through its public calls, then checks the getters, the
 * settings store and the JSON it wrote. An object made later on the same store and file stands for
 * the next start of the application. Expected colours come mostly from the built-in set in the
 * source tree. Two tests delete the bundle's copy midway, which works because the object reads the
 * built-in set when it is asked and keeps no copy for later.
 */
#include "TrovixStyle/PimStyle.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/QtApplication.hpp"
#include "TestSupport/SourceTree.hpp"
#include "TestSupport/TempHome.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/JsonFiles.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;
using trovix::style::MarkColor;
using trovix::style::PimStyle;
using ula::viewmodels::Color;
using ula::viewmodels::ColorScheme;
using ula::viewmodels::StyleColor;
using ula::viewmodels::StyleTypes;

namespace {

// A missing or malformed file makes json::parse throw, so the running test fails instead of
// comparing against an empty value.
json readJson(const fs::path& file) {
    std::ifstream in(file);
    return json::parse(in);
}

// The parent folders are created first because an ofstream doesn't create them. The temporary
// stream closes at the end of its statement, so the text is on disk before a style reads it.
void writeJson(const fs::path& file, const json& value) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << value.dump(2);
}

// A fresh home with the settings store, the user's colour set file and a
// bundle folder holding the built-in set from the source tree.
class PimStyleTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::qtApplication();
        // The main bundle is shared by the whole process. It is saved before being replaced so
        // that TearDown() can restore it; otherwise later tests would keep looking in this test's
        // folder.
        savedBundle = ula::mainBundle();
        ula::setMainBundle({bundle, json::object()});
        writeJson(bundle / "pimStyleDefault.json", builtIn);
    }
    void TearDown() override { ula::setMainBundle(savedBundle); }

    // Objects from separate calls share only the store and the file, so whatever a later one knows
    // about an earlier one went through them.
    std::unique_ptr<PimStyle> makeStyle() { return std::make_unique<PimStyle>(settings, userFile); }
    // `key` must exist in the built-in set: operator[] on a const json can't insert a missing key.
    Color builtInColor(const std::string& key) const { return Color::fromHex(builtIn[key].get<std::string>()); }
    // Changes a copy, so apart from the two tints the result equals the built-in set and `builtIn`
    // stays usable for expectations.
    json withTints(const std::string& light, const std::string& dark) const {
        json set = builtIn;
        set["tintLight"] = light;
        set["tintDark"] = dark;
        return set;
    }

    // Members are constructed in this order: the home has to exist before the paths below are
    // taken from it, and it is destroyed after the store that follows it.
    testsupport::TempHome home;
    platform::SettingsStore settings{platform::paths::settingsFile()};
    const fs::path userFile = home.scratch() / "support/defaultStyle.json";
    const fs::path bundle = home.scratch() / "bundle";
    const json builtIn = readJson(testsupport::sourceTree() / "resources/pimStyleDefault.json");
    ula::Bundle savedBundle;
};

// With neither file readable the getters must still show the values the object was constructed
// with, and trying every look must leave no stored choice and no file behind.
TEST_F(PimStyleTest, WithoutAnyColourSetNothingIsApplied) {
    fs::remove(bundle / "pimStyleDefault.json");
    auto style = makeStyle();
    EXPECT_TRUE(style->styles().empty());
    for (StyleTypes type : ula::viewmodels::allStyleTypes) style->applyStyle(type);
    EXPECT_FALSE(settings.hasValue(trovix::style::selectedStyleTypeKey));
    EXPECT_FALSE(style->activeStyle().has_value());
    EXPECT_EQ(style->tint(), ula::viewmodels::systemColors::accent);
    EXPECT_EQ(style->markColor(MarkColor::ocrRectsColor), ula::viewmodels::systemColors::red);
    EXPECT_EQ(style->markColor(MarkColor::transscriptCheckboxSelectionBackground),
              ula::viewmodels::systemColors::yellow);
    EXPECT_FALSE(fs::exists(userFile));
}

// The cases cover where the set comes from and what happens to the user's file. Valid JSON is not
// enough to be accepted: the last case parses but lacks the colours, so it is moved aside like
// broken text.
TEST_F(PimStyleTest, ReadsTheUserSetElseTheBuiltInOneAndSetsAnUnreadableFileAside) {
    struct Case {
        const char* name;
        std::optional<std::string> userText; // nothing: no user file
        std::string expectedTintLight;
        bool setAside;
    };
    const Case cases[] = {
        {"no user file", std::nullopt, "#165DE6FF", false},
        {"the user's set", withTints("#112233FF", "#445566FF").dump(), "#112233FF", false},
        // The light tint an earlier built-in set had, too faint for text: the built-in one of now.
        {"the user's set with an earlier built-in tint", withTints("#2f6febff", "#445566FF").dump(), "#165DE6FF",
         false},
        {"not JSON", std::string("{ broken"), "#165DE6FF", true},
        {"JSON but no colour set", std::string(R"({"id": 0, "name": "x"})"), "#165DE6FF", true},
    };
    for (const auto& c : cases) {
        // Removes the whole folder, since a ".corrupt" file left by one case would make the next
        // one's check wrong.
        fs::remove_all(userFile.parent_path());
        if (c.userText) {
            fs::create_directories(userFile.parent_path());
            std::ofstream(userFile) << *c.userText;
        }
        auto style = makeStyle();
        ASSERT_EQ(style->styles().size(), 3u) << c.name;
        std::vector<std::pair<std::string, std::optional<bool>>> sets;
        for (const auto& set : style->styles()) {
            // Auto carries no dark flag here because it is resolved only when a look is applied;
            // Light and Dark have theirs from the start.
            sets.emplace_back(set.name, set.isDarkMode);
            EXPECT_EQ(set.tintLight, c.expectedTintLight) << c.name;
        }
        EXPECT_EQ(sets, (std::vector<std::pair<std::string, std::optional<bool>>>{
                            {"Auto", std::nullopt}, {"Light", false}, {"Dark", true}}))
            << c.name;
        fs::path aside = userFile;
        // += appends to the file name itself, giving "defaultStyle.json.corrupt"; /= would have
        // named a child of the file.
        aside += ".corrupt";
        EXPECT_EQ(fs::exists(aside), c.setAside) << c.name;
        if (c.setAside) {
            std::ifstream in(aside);
            std::stringstream kept;
            kept << in.rdbuf();
            EXPECT_EQ(kept.str(), *c.userText) << c.name; // the bad file is kept as it was
        }
        // Construction writes nothing.
        EXPECT_EQ(fs::exists(userFile), c.userText && !c.setAside) << c.name;
    }
}

// Three sets are read, but all carry id 5, so applyStyle() finds none with id 0 and returns before
// storing the choice. A fallback to the built-in set would show here as a look being applied.
TEST_F(PimStyleTest, ASetWhoseIdIsNotZeroIsNeverApplied) {
    json set = builtIn;
    set["id"] = 5;
    writeJson(userFile, set);
    auto style = makeStyle();
    EXPECT_EQ(style->styles().size(), 3u);
    style->applyStyle(StyleTypes::dark);
    EXPECT_FALSE(style->activeStyle().has_value());
    EXPECT_FALSE(settings.hasValue(trovix::style::selectedStyleTypeKey));
}

// Fixed looks are paired with the opposite reported scheme to show that they ignore it. The two
// tints differ, so the result tells which field was read: Auto with dark reported gives #445566,
// with light or no report #112233.
TEST_F(PimStyleTest, ApplyingResolvesTheLookAndWritesItsColours) {
    writeJson(userFile, withTints("#112233FF", "#445566FF"));
    struct Case {
        StyleTypes type;
        std::optional<ColorScheme> reported; // the system's appearance, when known
        bool dark;
    };
    const Case cases[] = {
        {StyleTypes::light, ColorScheme::dark, false}, {StyleTypes::dark, ColorScheme::light, true},
        {StyleTypes::automatic, std::nullopt, false},  {StyleTypes::automatic, ColorScheme::dark, true},
        {StyleTypes::automatic, ColorScheme::light, false},
    };
    for (const auto& c : cases) {
        // A new object for each case forgets the scheme reported in the previous one, which the
        // case without a report depends on.
        auto style = makeStyle();
        if (c.reported) style->setColorScheme(*c.reported);
        style->applyStyle(c.type);
        // The choice is stored as made, not as resolved: Auto on a dark system is stored as "Auto"
        // while the dark flag is true.
        EXPECT_EQ(settings.stringValue(trovix::style::selectedStyleTypeKey),
                  std::string(ula::viewmodels::rawValue(c.type)));
        EXPECT_EQ(style->isDarkMode(), c.dark);
        EXPECT_EQ(style->activeStyle()->isDarkMode, c.dark);
        EXPECT_EQ(style->activeStyle()->name, "Auto"); // the first set with id 0
        EXPECT_EQ(style->appearance(), c.dark ? ColorScheme::dark : ColorScheme::light);
        EXPECT_EQ(style->tint(), Color::fromHex(c.dark ? "#445566" : "#112233"));
        EXPECT_EQ(style->background(), builtInColor(c.dark ? "backgroundDark" : "backgroundLight"));
        EXPECT_EQ(style->primary(), builtInColor(c.dark ? "primaryDark" : "primaryLight"));
        EXPECT_EQ(style->markColor(MarkColor::ocrRectsColor), builtInColor("ocrRectsColor"));
    }
}

// Matching is exact, so "dark" in lower case names no look and isDarkMode() stays empty. The text
// is stored before the object exists, so the explicit call applies it and not the store's
// listener.
TEST_F(PimStyleTest, TheStoredChoiceIsAppliedOnlyWhenItIsARawValue) {
    const std::pair<const char*, std::optional<bool>> cases[] = {
        {"Dark", true}, {"Light", false}, {"dark", std::nullopt}, {"Sepia", std::nullopt}};
    for (const auto& [stored, dark] : cases) {
        settings.set(trovix::style::selectedStyleTypeKey, stored);
        auto style = makeStyle();
        style->applySelectedStyle();
        EXPECT_EQ(style->isDarkMode(), dark) << stored;
        EXPECT_EQ(style->selectedStyleType(), stored); // an unknown text stays stored
    }
}

TEST_F(PimStyleTest, AnAppliedLookIgnoresSchemeReportsButAutoFollowsTheLastOne) {
    auto style = makeStyle();
    style->applyStyle(StyleTypes::light);
    const Color lightTint = style->tint();
    // The report changes nothing visible while Light is in force, yet it is remembered: applying
    // Auto below turns dark without a second report.
    style->setColorScheme(ColorScheme::dark);
    EXPECT_EQ(style->isDarkMode(), false);
    EXPECT_EQ(style->tint(), lightTint);
    // Auto resolves from the system's appearance, not from the look just fixed.
    style->applyStyle(StyleTypes::automatic);
    EXPECT_EQ(style->isDarkMode(), true);
}

TEST_F(PimStyleTest, ALookStoredElsewhereIsAppliedWhileRunning) {
    auto style = makeStyle();
    style->applyStyle(StyleTypes::light);
    // Created after the first look was applied, so only the switch to Dark is counted.
    QSignalSpy appearance(style.get(), &PimStyle::appearanceChanged);
    // The local API stores the choice, on its own thread.
    std::thread([&] { settings.set(trovix::style::selectedStyleTypeKey, std::string("Dark")); }).join();
    // join() guarantees that the store call has returned, so a look still light here shows that
    // the listener only queued its work.
    EXPECT_EQ(style->isDarkMode(), false) << "applied on the style's thread, not the writer's";
    // Delivers the queued work. Applying Dark stores the choice again, and the single appearance
    // signal shows that this doesn't cause a second switch.
    QCoreApplication::processEvents();
    EXPECT_EQ(style->isDarkMode(), true);
    EXPECT_EQ(appearance.count(), 1);
    EXPECT_EQ(style->selectedStyleType(), "Dark");

    // A text that names no look changes nothing.
    settings.set(trovix::style::selectedStyleTypeKey, std::string("Sepia"));
    // Needed although this store call is made on the main thread: without it the check would pass
    // before the listener's work had run.
    QCoreApplication::processEvents();
    EXPECT_EQ(style->isDarkMode(), true);
}

// The whole file is compared with its state before the change plus the listed fields, so a missing
// write and a stray one both fail. Mark colours have one field for both modes, which is why the
// OCR cases expect the same key in dark and light.
TEST_F(PimStyleTest, ChangedColoursAreWrittenToTheFieldOfTheirMode) {
    struct Case {
        const char* name;
        StyleTypes look;
        std::function<void(PimStyle&)> change;
        std::map<std::string, json> changedFields; // a null value: the key is gone
    };
    // Written back with its alpha, so these three bytes become "#AA1020FF".
    const Color red = Color::rgb(0xAA, 0x10, 0x20);
    const Case cases[] = {
        {"tint in dark", StyleTypes::dark, [&](PimStyle& s) { s.setColor(StyleColor::tint, red); },
         {{"tintDark", "#AA1020FF"}}},
        {"tint in light", StyleTypes::light, [&](PimStyle& s) { s.setColor(StyleColor::tint, red); },
         {{"tintLight", "#AA1020FF"}}},
        {"button fill in dark", StyleTypes::dark, [&](PimStyle& s) { s.setColor(StyleColor::buttonBackground, red); },
         {{"buttonBackgroundColorDark", "#AA1020FF"}}},
        {"OCR rectangles in dark", StyleTypes::dark, [&](PimStyle& s) { s.setMarkColor(MarkColor::ocrRectsColor, red); },
         {{"ocrRectsColor", "#AA1020FF"}}},
        {"OCR rectangles in light", StyleTypes::light,
         [&](PimStyle& s) { s.setMarkColor(MarkColor::ocrRectsColor, red); }, {{"ocrRectsColor", "#AA1020FF"}}},
        {"primary unset in light", StyleTypes::light, [](PimStyle& s) { s.setPrimary(std::nullopt); },
         {{"primaryLight", nullptr}}},
        {"filled buttons", StyleTypes::dark, [](PimStyle& s) { s.setButtonBackgroundEnabled(true); },
         {{"buttonBackgroundColorEnabled", true}}},
    };
    for (const auto& c : cases) {
        fs::remove_all(userFile.parent_path());
        auto style = makeStyle();
        style->applyStyle(c.look);
        // The folder was just emptied, so this file exists only because applyStyle() wrote it, and
        // it must be read before the change is made.
        const json before = readJson(userFile);
        c.change(*style);
        json expected = before;
        for (const auto& [key, value] : c.changedFields) {
            // An unset colour is stored by leaving its key out, not as a JSON null.
            if (value.is_null())
                expected.erase(key);
            else
                expected[key] = value;
        }
        EXPECT_EQ(readJson(userFile), expected) << c.name;
    }
}

// Each look is copied from the list of sets, so an edit that reached only the active copy would be
// lost on the way through Dark. Tint (1, 2, 3) made in Light must come back from the list, from
// the file as "#010203FF", and in a new object.
TEST_F(PimStyleTest, AColourEditSurvivesSwitchingLooks) {
    auto style = makeStyle();
    style->applyStyle(StyleTypes::light);
    style->setColor(StyleColor::tint, Color::rgb(1, 2, 3));
    style->applyStyle(StyleTypes::dark);
    style->applyStyle(StyleTypes::light);
    EXPECT_EQ(style->tint(), Color::rgb(1, 2, 3));
    EXPECT_EQ(readJson(userFile)["tintLight"], "#010203FF");
    EXPECT_EQ(makeStyle()->styles().front().tintLight, "#010203FF"); // and the next start reads it
}

// Starts with Dark stored and a user tint of #445566; the reset has to replace the file, the list
// and the colour in force, keeping the Dark look.
TEST_F(PimStyleTest, ResetPutsTheBuiltInSetBackAndReapplies) {
    writeJson(userFile, withTints("#112233FF", "#445566FF"));
    settings.set(trovix::style::selectedStyleTypeKey, "Dark");
    auto style = makeStyle();
    style->applySelectedStyle();
    style->resetStylesToDefault();
    EXPECT_EQ(readJson(userFile)["tintDark"], builtIn["tintDark"]);
    EXPECT_EQ(style->tint(), builtInColor("tintDark"));
    EXPECT_EQ(style->styles().front().tintLight, builtIn["tintLight"]);

    // Without the built-in set a reset changes nothing.
    style->setColor(StyleColor::tint, Color::rgb(7, 7, 7));
    // Taken after the edit, so it holds the tint (7, 7, 7) that the second reset must leave alone.
    const json before = readJson(userFile);
    fs::remove(bundle / "pimStyleDefault.json");
    style->resetStylesToDefault();
    EXPECT_EQ(readJson(userFile), before);
    EXPECT_EQ(style->tint(), Color::rgb(7, 7, 7));
}

// While the built-in set can be read, the user's tints don't count as defaults. Once it is gone
// the set in use answers for the mode in force: #445566 in dark, then #112233 in light.
TEST_F(PimStyleTest, DefaultColoursComeFromTheBuiltInSetElseTheSetInUse) {
    writeJson(userFile, withTints("#112233FF", "#445566FF"));
    auto style = makeStyle();
    style->applyStyle(StyleTypes::dark);
    EXPECT_EQ(style->defaultTintColor(), builtInColor("tintDark"));
    EXPECT_EQ(style->defaultOcrRectsColor(), builtInColor("ocrRectsColor"));
    fs::remove(bundle / "pimStyleDefault.json");
    EXPECT_EQ(style->defaultTintColor(), Color::fromHex("#445566"));
    style->applyStyle(StyleTypes::light);
    EXPECT_EQ(style->defaultTintColor(), Color::fromHex("#112233"));
    // The user's set was derived from the built-in one with only the tints changed, so this colour
    // still matches although the bundle's file is gone.
    EXPECT_EQ(style->defaultAnimatedOcrRectsColor(), builtInColor("animatedOcrRectsColor"));
}

TEST_F(PimStyleTest, TheListIndicatorSettingIsStoredAndPublished) {
    auto style = makeStyle();
    // The member starts as false, so true with nothing stored is settled during construction.
    EXPECT_TRUE(style->showListViewModifiedFileIndicator());
    QSignalSpy changes(style.get(), &PimStyle::showListViewModifiedFileIndicatorChanged);
    style->setShowListViewModifiedFileIndicator(false);
    EXPECT_FALSE(style->showListViewModifiedFileIndicator());
    // Compared as JSON, so the setting has to be stored as a boolean and not as text.
    EXPECT_EQ(settings.value(trovix::SettingsKeys::showListViewModifiedFileIndicatorKey), json(false));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(makeStyle()->showListViewModifiedFileIndicator());
}

} // namespace
