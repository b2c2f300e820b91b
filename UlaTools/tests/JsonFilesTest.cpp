/*
 * Takes a small sample type through saving, loading, text conversion and bundle lookup, and
 * compares the value that comes back with the one that went in. Bad input has to give an empty
 * optional, and the printed message is checked by capturing standard output around the call. Files
 * are written in the application support folder or in a scratch folder of the temporary home. The
 * main bundle is shared by the process, so the test that replaces it puts the old one back.
 */
#include "UlaTools/JsonFiles.hpp"

#include "Platform/AtomicFile.hpp"
#include "TestSupport/TempHome.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace stylesample {
struct StyleSet {
    std::string name;
    std::vector<std::string> colours;
    int fontSize = 0;
    bool operator==(const StyleSet&) const = default;
};
// Found by nlohmann/json through the namespace of StyleSet. Being a template, it also serves a
// JSON type that keeps the insertion order, so the order of these assignments becomes the order of
// keys in the file.
template <class Json> void to_json(Json& j, const StyleSet& s) {
    j["name"] = s.name;
    j["colours"] = s.colours;
    j["fontSize"] = s.fontSize;
}
template <class Json> void from_json(const Json& j, StyleSet& s) {
    // at() throws for a missing key and get_to() for a wrong type, so the loading functions have
    // to turn exceptions into an empty result.
    j.at("name").get_to(s.name);
    j.at("colours").get_to(s.colours);
    j.at("fontSize").get_to(s.fontSize);
}
} // namespace stylesample

namespace {

using stylesample::StyleSet;

std::string captured(const std::function<void()>& work) {
    ::testing::internal::CaptureStdout();
    // Captures can't be nested, so work must not start one. A failed expectation in work prints to
    // standard output too and would show up in the returned text.
    work();
    return ::testing::internal::GetCapturedStdout();
}

class JsonFilesTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    // Each test gets a new fixture, so changing the sample in one test doesn't reach the others.
    StyleSet sample{"Dark", {"#112233FF", "#FFFFFF80"}, 13};
};

TEST_F(JsonFilesTest, SavedValueLoadsBackFromIndentedFile) {
    ula::saveJson(sample, "defaultStyle.json");
    std::string text;
    ASSERT_TRUE(platform::readWholeFile(ula::applicationSupportDirectory() / "defaultStyle.json", text));
    EXPECT_THAT(text, HasSubstr("\n  \"name\": \"Dark\"")); // indented, keys as declared
    // Sorted keys would put "colours" before "name"; this fails if the declared order is lost.
    EXPECT_LT(text.find("\"name\""), text.find("\"colours\""));
    EXPECT_EQ(ula::loadJson<StyleSet>("defaultStyle.json"), sample);

    // Replacing keeps the file whole and holds the new value.
    sample.fontSize = 15;
    ula::saveJson(sample, "defaultStyle.json");
    EXPECT_EQ(ula::loadJson<StyleSet>("defaultStyle.json"), sample);
}

TEST_F(JsonFilesTest, MissingOrWrongFilesGiveNothingWithOneLine) {
    // Starts with a value so that the empty optional below must come from the failed load.
    std::optional<StyleSet> loaded = sample;
    EXPECT_THAT(captured([&] { loaded = ula::loadJson<StyleSet>("never-saved.json"); }), HasSubstr("never-saved.json"));
    EXPECT_EQ(loaded, std::nullopt);

    // Valid JSON, but the name is a number and the other keys are absent, so decoding fails and
    // not parsing.
    platform::writeFileAtomically(ula::applicationSupportDirectory() / "wrong.json", R"({"name": 3})");
    EXPECT_FALSE(captured([&] { loaded = ula::loadJson<StyleSet>("wrong.json"); }).empty());
    EXPECT_EQ(loaded, std::nullopt);
}

TEST_F(JsonFilesTest, TextAndDataForms) {
    auto text = ula::jsonString(sample);
    ASSERT_TRUE(text);
    // jsonString gives indented text, while jsonData below gives the compact form on one line.
    EXPECT_NE(text->find('\n'), std::string::npos);
    EXPECT_EQ(ula::valueFromJsonText<StyleSet>(*text), sample);
    EXPECT_EQ(ula::jsonData(sample), R"({"name":"Dark","colours":["#112233FF","#FFFFFF80"],"fontSize":13})");
    EXPECT_EQ(ula::decodeJson<StyleSet>(*ula::jsonData(sample)), sample);

    // Text that can't be coded (not UTF-8) gives nothing; jsonData says nothing.
    StyleSet broken{"\xff\xfe", {}, 0};
    EXPECT_EQ(captured([&] { EXPECT_EQ(ula::jsonData(broken), std::nullopt); }), "");
    EXPECT_NE(captured([&] { EXPECT_EQ(ula::jsonString(broken), std::nullopt); }), "");
}

TEST_F(JsonFilesTest, DecodeJsonMessages) {
    std::string out = captured([] { EXPECT_EQ(ula::decodeJson<StyleSet>("not json"), std::nullopt); });
    EXPECT_THAT(out, HasSubstr("Fehler beim Parsen des JSON: "));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    // The byte C3 opens a two-byte UTF-8 character that the quote cuts off. Text that isn't UTF-8
    // gets its own message, not the parser's.
    out = captured([] { EXPECT_EQ(ula::decodeJson<StyleSet>("{\"name\": \"\xc3\"}"), std::nullopt); });
    EXPECT_EQ(out, "Fehler: Ungültiger JSON-String.\n");
}

TEST_F(JsonFilesTest, BundleResourcesAndVersionTexts) {
    ula::Bundle saved = ula::mainBundle();
    fs::path resources = home.scratch() / "resources";
    fs::create_directories(resources);
    platform::writeFileAtomically(resources / "pimStyleDefault.json", *ula::jsonString(sample));
    platform::writeFileAtomically(resources / "broken.json", "{");
    ula::setMainBundle({resources, {{"version", "1.4.2"}, {"build", 512}}});

    EXPECT_EQ(ula::loadJsonFromBundle<StyleSet>("pimStyleDefault", "json"), sample);
    EXPECT_EQ(captured([] { EXPECT_EQ(ula::loadJsonFromBundle<StyleSet>("missing", "json"), std::nullopt); }),
              "Datei missing.json nicht im Bundle gefunden.\n");
    EXPECT_THAT(captured([] { EXPECT_EQ(ula::loadJsonFromBundle<StyleSet>("broken", "json"), std::nullopt); }),
                HasSubstr("Fehler beim Laden der JSON-Datei: "));
    EXPECT_EQ(ula::appVersionString(), "1.4.2");
    EXPECT_EQ(ula::appBuildString(), "n/a"); // a number is not a version text

    // The checks above are all EXPECT, which don't leave the test on failure, so this line is
    // still reached.
    ula::setMainBundle(saved);
}

} // namespace
