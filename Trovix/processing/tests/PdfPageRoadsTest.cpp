// Which pages of a PDF are read from their text layer, how its words become
// lines, and the resolution pages without a usable layer are rendered at.
#include "Trovix/processing/internal/PdfPageRoads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace trovix::processing::internal {
namespace {

// Checks the decisions about a page on hand-made words, lines and images, without any PDF or
// worker. Boxes are left, bottom, right, top as fractions of the page, with the vertical axis
// pointing up, so a lower line has smaller values. Apart from the test of joining words, the tests
// are tables whose case name is printed on a failure.
PageWord word(std::string text, double left, double bottom, double right, double top, bool spaceAfter = true) {
    return {std::move(text), left, bottom, right, top, spaceAfter, true};
}

// One line with a fixed box and no words, so that cases differ only in their text and images.
std::vector<RecognizedLine> linesOf(const std::string& text) {
    return {{text, {0.1, 0.8, 0.9, 0.85}, {}}};
}

TEST(PdfPageRoads, wordsBecomeLinesInReadingOrder) {
    const auto lines = layerLines({
        word("Rech", 0.10, 0.80, 0.20, 0.85, false), // a change of font inside a word
        word("nung", 0.20, 0.80, 0.30, 0.85),
        word("4711", 0.32, 0.80, 0.40, 0.85),
        word("Summe", 0.10, 0.70, 0.25, 0.75), // next line starts left again
        word("Fußnote", 0.60, 0.10, 0.80, 0.13),
    });
    // "Rech" has no space after it and joins "nung" into one word, so the first line has two
    // words, from 0.10 to 0.40. "Fußnote" starts to the right of "Summe", so its drop from 0.70 to
    // 0.10 has to begin the new line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "Rechnung 4711");
    EXPECT_EQ(lines[0].words.size(), 2u);
    EXPECT_DOUBLE_EQ(lines[0].box.left, 0.10);
    EXPECT_DOUBLE_EQ(lines[0].box.right, 0.40);
    EXPECT_EQ(lines[1].text, "Summe");
    EXPECT_EQ(lines[2].text, "Fußnote");
}

TEST(PdfPageRoads, aTextLayerIsUsedOnlyWhenItDecodesAndNoImageCouldCarryText) {
    const std::string pua = "\xEE\x80\x81\xEE\x80\x82"; // two private-use characters
    struct Case {
        const char* name;
        std::vector<RecognizedLine> lines;
        std::vector<PlacedImage> images;
        bool usable;
    };
    // An image is its share of the page and its resolution in dpi. Each refused case has one
    // cause: bad text comes without images, and a refusing image comes with good text. Size alone
    // doesn't refuse, as a full-page image at 12 dpi passes, but resolution 0 means unknown and
    // does.
    const std::vector<Case> cases = {
        {"plain text", linesOf("Rechnung Nr. 4711 vom 12.03.2024"), {}, true},
        {"text and a logo", linesOf("Rechnung Nr. 4711"), {{0.05, 300}}, true},
        {"text on a stretched background", linesOf("Rechnung Nr. 4711"), {{1.0, 12}}, true},
        {"no words", {}, {}, false},
        {"private-use glyphs", linesOf("Rech" + pua + "nung"), {}, false},
        {"replacement characters", linesOf("\xEF\xBF\xBD\xEF\xBF\xBD Summe"), {}, false},
        {"punctuation soup", linesOf("!\"#$ %&'() *+,-./ 0123"), {}, false},
        {"a scan with an OCR layer", linesOf("Rechnung Nr. 4711"), {{1.0, 200}}, false},
        {"a photographed receipt", linesOf("Belege"), {{0.3, 150}}, false},
        {"an image of unknown resolution", linesOf("Belege"), {{0.5, 0}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(usableTextLayer(c.lines, c.images), c.usable) << c.name;
}

// `piece` repeated until the text has `characters` characters (scalars).
std::string repeatedTo(const std::string& piece, std::size_t characters) {
    std::string text;
    std::size_t counted = 0;
    // Counts the bytes that don't continue a UTF-8 character (10xxxxxx): the three bytes EE 80 81
    // count as one.
    const auto pieceCharacters = static_cast<std::size_t>(std::count_if(
        piece.begin(), piece.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    // Adds whole pieces, so the text can run over: 42 characters repeated to 2000 give 48 pieces,
    // 2016 characters. An empty piece would never reach the count.
    while (counted < characters) {
        text += piece;
        counted += pieceCharacters;
    }
    return text;
}

TEST(PdfPageRoads, aLongTextIsTextInAnyScriptAndNoTextOnlyWhenItIsUndecodable) {
    const std::string pua = "\xEE\x80\x81";           // a private-use character
    const std::string c1 = "\xC2\x81";                // a C1 control: what bytes read as Latin-1 give
    const std::string greek = "Τιμολόγιο παραλαβής "; // 20 characters, one in ten ASCII
    struct Case {
        const char* name;
        std::string text;
        bool isText;
    };
    // The one-character piece hits the border exactly: 1000 undecodable characters still pass,
    // 1001 don't. In longer texts one broken character in 42 passes and one in ten fails, yet two
    // icons in 15 pass where all the rest is ASCII.
    const std::vector<Case> cases = {
        {"Greek", repeatedTo(greek, 5000), true},
        {"Cyrillic", repeatedTo("Счёт-фактура поставщик ", 5000), true},
        {"Japanese", repeatedTo("請求書 株式会社 東京都 ", 5000), true},
        {"Greek with a few broken characters", repeatedTo(greek + greek + "\xEF\xBF\xBD ", 2000), true},
        {"1000 undecodable characters are too few to judge", repeatedTo(pua, 1000), true},
        {"1001 undecodable characters", repeatedTo(pua, 1001), false},
        {"glyphs without a Unicode mapping between blanks", repeatedTo(pua + pua + pua + " ", 2000), false},
        {"bytes read as Latin-1", repeatedTo("\xC3\xBF" + c1 + "\xC3\x86 \xC3\xA9", 2000), false},
        {"Greek with every tenth character broken", repeatedTo("αβγδεζηθι" + pua, 2000), false},
        {"mostly ASCII with icons between the words", repeatedTo("Home " + pua + " Files " + pua + " ", 2000), true},
        {"empty", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(readsAsText(c.text), c.isText) << c.name;
}

TEST(PdfPageRoads, pagesAreRenderedAtTheirScansResolutionWithinTheLimits) {
    // Sizes are in points, 72 to the inch, so a scan's own scale is its dpi / 72: 200 dpi gives
    // about 2.78 and a letter page of 1700 × 2200 pixels.
    const PageSize letter{612, 792};
    struct Case {
        const char* name;
        PageSize page;
        std::vector<PlacedImage> images;
        bool lowRes;
        double scale;
    };
    // 600 dpi would give 8.33 and is held to 4, or to 2 in low resolution; without a scan the
    // scale is 4. The poster's 300 dpi would also allow 4, but 3370 points would become 13480
    // pixels, so its longer side is held to 4096. A page without width gets 0.
    const std::vector<Case> cases = {
        {"200 dpi scan", letter, {{1.0, 200}}, false, 200.0 / 72},
        {"600 dpi scan", letter, {{1.0, 600}}, false, 4},
        {"200 dpi scan, low resolution", letter, {{1.0, 200}}, true, 2},
        {"two scans: the finer one", letter, {{0.5, 150}, {0.5, 240}}, false, 240.0 / 72},
        {"a logo only", letter, {{0.05, 600}}, false, 4},
        {"no images", letter, {}, false, 4},
        {"poster", {2384, 3370}, {{1.0, 300}}, false, 4096.0 / 3370},
        {"empty page", {0, 792}, {}, false, 0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(recognitionScale(c.page, c.images, c.lowRes), c.scale) << c.name;
}

} // namespace
} // namespace trovix::processing::internal
