/*
 * Checks how a colour set is read from JSON, written back and copied, with the built-in resource
 * file as the sample. Each test parses that file anew and then changes its own copy, so none
 * depends on another. Required keys must be present with the right type, while optional ones may
 * be missing or null.
 */
#include "TrovixGlobal/PimStyleContainer.hpp"

#include "TestSupport/SourceTree.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using nlohmann::json;
using trovix::PimStyleContainer;

namespace {

json builtInSet() {
    // If the file cannot be opened the stream yields nothing and json::parse throws, so the test
    // fails here and not on a later comparison.
    std::ifstream in(testsupport::sourceTree() / "resources/pimStyleDefault.json");
    return json::parse(in);
}

TEST(PimStyleContainerTest, TheBuiltInSetDecodesAndEncodesInKeyOrder) {
    const json source = builtInSet();
    const auto set = PimStyleContainer::fromJson(source);
    EXPECT_EQ(set.id, 0);
    EXPECT_EQ(set.primaryDark, "#F2F2F7FF");
    EXPECT_FALSE(set.isDarkMode.has_value());
    const auto encoded = set.toJson();
    // Plain json sorts its keys, so this comparison ignores order. The order is checked separately
    // on the encoded value itself.
    EXPECT_EQ(json(encoded), source);
    std::vector<std::string> keys;
    for (const auto& [key, value] : encoded.items()) keys.push_back(key);
    EXPECT_EQ(keys.front(), "id");
    EXPECT_EQ(keys[12], "primaryLight"); // after the five pairs before it
    EXPECT_EQ(keys.back(), "transscriptCheckboxSelectionBackground");
}

TEST(PimStyleContainerTest, OptionalKeysMayBeMissingOrNullAndAreLeftOut) {
    for (const bool asNull : {false, true}) {
        json source = builtInSet();
        for (const char* key : {"isDarkMode", "primaryLight", "primaryDark"}) {
            if (asNull)
                source[key] = nullptr;
            else
                source.erase(key);
        }
        const auto set = PimStyleContainer::fromJson(source);
        // Missing and null must both read as no value, and neither may come back as a null when
        // encoded.
        EXPECT_FALSE(set.isDarkMode || set.primaryLight || set.primaryDark) << asNull;
        const json encoded = set.toJson();
        EXPECT_FALSE(encoded.contains("isDarkMode") || encoded.contains("primaryLight") || encoded.contains("primaryDark"));
    }
}

TEST(PimStyleContainerTest, MissingOrMistypedRequiredValuesFailAsAWhole) {
    // A null value marks a key to be removed; any other value replaces the one in the file. For
    // 0.5 the decoder has to insist on an integer, because the JSON library's own conversion to
    // int would quietly give 0.
    const std::pair<const char*, json> breakages[] = {
        {"ocrRectsColor", json()},            // removed
        {"tintDark", json(12)},               // a number for a text
        {"buttonBackgroundColorEnabled", json("yes")},
        {"id", json("0")},
        {"id", json(0.5)},
        {"isDarkMode", json("true")},          // optional, but not of another type
        {"primaryLight", json(false)},
    };
    for (const auto& [key, value] : breakages) {
        json source = builtInSet();
        if (value.is_null())
            source.erase(key);
        else
            source[key] = value;
        EXPECT_THROW(PimStyleContainer::fromJson(source), json::exception) << key << " = " << value.dump();
    }
    EXPECT_THROW(PimStyleContainer::fromJson(json::array()), json::exception);
}

TEST(PimStyleContainerTest, CopyReplacesTheNameWhenGivenAndAlwaysTheDarkFlag) {
    const auto set = PimStyleContainer::fromJson(builtInSet());
    const auto dark = set.copy(std::nullopt, true);
    EXPECT_EQ(dark.name, set.name);
    EXPECT_EQ(dark.isDarkMode, true);
    EXPECT_EQ(dark.copy("Light", false).name, "Light");
    // An empty flag clears the one already set, while an empty name keeps the old name.
    EXPECT_FALSE(dark.copy("Auto", std::nullopt).isDarkMode.has_value());
    auto restored = dark.copy(set.name, std::nullopt);
    EXPECT_EQ(restored, set); // every colour kept
}

} // namespace
