// Text document processing: short texts become one recognised page whose
// picture is drawn on demand, long texts are indexed as they stand, limits and readers.
#include "Trovix/processing/PdfDocument.hpp"
#include "Trovix/processing/PimItemsProcessingText.hpp"
#include "Trovix/processing/SlimOcr.hpp"
#include "Trovix/processing/TextToPdfGenerator.hpp"
#include "Trovix/processing/internal/TextReaders.hpp"

#include "ProcessingTestItems.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/storage/FtsTools.hpp"
#include "TrovixGlobal/DataDirectories.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <tuple>

namespace trovix::processing {
namespace {

using States = PimItemProcessingStates;

std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

/// 6000 bytes of 0x81 to 0xFE from a fixed sequence: no text, but the charset
/// detector reads them as GB18030, whose two-byte codes hold many private-use
/// characters.
std::string noiseBytes() {
    std::string bytes;
    std::uint32_t state = 1;
    for (int i = 0; i < 6000; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes.push_back(static_cast<char>(0x81 + (state >> 24) % 126));
    }
    return bytes;
}

class TextProcessingTest : public ::testing::Test {
protected:
    std::filesystem::path root() const { return home.scratch() / "Notes"; }
    std::filesystem::path write(const std::string& name, const std::string& bytes) const {
        std::filesystem::create_directories(root());
        const auto path = root() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    ProcessingOutcome process(const std::filesystem::path& path) {
        return PimItemsProcessingText().process(
            testing::documentItem(path, root()), testing::opened(path).get(),
            [this](PageReading reading) { counted += reading == PageReading::read; });
    }

    testsupport::TempHome home;
    int counted = 0; ///< pages read (a text is never recognised)
};

TEST_F(TextProcessingTest, shortTextBecomesOneRecognisedPageWhosePictureIsDrawnWhenAsked) {
    const auto path = write("todo.txt", "Steuererklärung abgeben\nZahnarzt Termin vereinbaren\n");
    const auto outcome = process(path);
    EXPECT_EQ(outcome.item.processingState(), States::readyForProcessing);
    EXPECT_EQ(outcome.item.totalPageCount(), 1);
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(outcome.result->pageCount, 1);
    ASSERT_FALSE(outcome.result->transcript.empty());
    EXPECT_EQ(outcome.result->transcript.front(), ' ') << "the list starts with an empty entry";
    for (const char* word : {"steuererklaerung", "zahnarzt", "termin"})
        EXPECT_NE(outcome.result->transcript.find(word), std::string::npos)
            << word << " in " << outcome.result->transcript;
    ASSERT_TRUE(outcome.result->ocrRectDisplayResults.has_value());
    EXPECT_FALSE(outcome.result->ocrRectDisplayResults->empty());
    EXPECT_EQ(counted, 1);

    EXPECT_FALSE(existingPimDataDirectoryUrl(path.parent_path(), root()).has_value())
        << "indexing draws no picture and makes no folder for one";

    for (const auto& [lowRes, width, height] : {std::tuple{false, 2448, 3168}, std::tuple{true, 1224, 1584}}) {
        const auto page = PimItemsProcessingText::drawPage(path, testing::opened(path).get(), 0, lowRes);
        ASSERT_TRUE(page.has_value()) << lowRes;
        EXPECT_EQ(page->width, width);
        EXPECT_EQ(page->height, height);
    }
    EXPECT_FALSE(PimItemsProcessingText::drawPage(path, testing::opened(path).get(), 1, false))
        << "a short text has one page";
}

TEST_F(TextProcessingTest, indexingAgainRemovesAPictureStoredForTheOldText) {
    const auto path = write("alt.txt", "Alter Text\n");
    const auto folder = pimDataDirectoryUrl(path.parent_path(), root());
    std::filesystem::create_directories(folder);
    for (const char* stored : {"alt.txt_pimimage_#0.png", "alt.txt_thumbmage_#0.png"})
        std::ofstream(folder / stored) << "old picture";
    ASSERT_TRUE(process(path).result.has_value());
    EXPECT_FALSE(std::filesystem::exists(folder / "alt.txt_pimimage_#0.png"));
    EXPECT_FALSE(std::filesystem::exists(folder / "alt.txt_thumbmage_#0.png"));
}

TEST_F(TextProcessingTest, shortTextRecordsAreWhereRecognitionFindsTheLinesOnItsPage) {
    const auto path = write("memo.txt", "Rechnung Hamburg\n\nZahlbar bis Freitag\n");
    std::optional<ProcessingOutcome> fromLayout;
    {
        // Drawn text isn't recognised: no language data is needed.
        const testing::RecognitionUnavailable noRecognition(home.scratch() / "no-tessdata");
        fromLayout = process(path);
    }
    ASSERT_TRUE(fromLayout->result.has_value());
    EXPECT_EQ(fromLayout->item.processingState(), States::readyForProcessing);
    EXPECT_EQ(fromLayout->result->transcript, " rechnung hamburg zahlbar bis freitag ");

    const auto page = PimItemsProcessingText::drawPage(path, testing::opened(path).get(), 0, false);
    ASSERT_TRUE(page.has_value());
    const auto recognised = SlimOcr().recognizeText(*page, 0, 1);
    ASSERT_TRUE(recognised.has_value());
    constexpr double tolerance = 0.01;
    for (const std::string line : {"rechnung hamburg", "zahlbar bis freitag"}) {
        const storage::OcrRectDisplayResult* drawn = nullptr;
        const storage::OcrRectDisplayResult* read = nullptr;
        for (const auto& box : *fromLayout->result->ocrRectDisplayResults) drawn = box.text == line ? &box : drawn;
        for (const auto& box : *recognised->ocrRectDisplayResults) read = box.text == line ? &box : read;
        ASSERT_TRUE(drawn && read) << line << " in " << recognised->transcript;
        EXPECT_EQ(drawn->rawText, read->rawText);
        for (const auto& [a, b] : {std::pair{drawn->p1a, read->p1a}, std::pair{drawn->p1b, read->p1b},
                                  std::pair{drawn->p3a, read->p3a}, std::pair{drawn->p3b, read->p3b}})
            EXPECT_NEAR(a, b, tolerance) << line;
    }
}

TEST_F(TextProcessingTest, longTextIsIndexedAsItStands) {
    std::string text;
    while (text.size() <= 4000) text += "Protokoll der Sitzung vom Dienstag. ";
    const auto outcome = process(write("minutes.md", text));
    EXPECT_EQ(outcome.item.totalPageCount(), 1);
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(outcome.result->transcript, storage::FtsTools::normalize(text, true));
    EXPECT_EQ(outcome.result->pageCount, 1);
    EXPECT_FALSE(outcome.result->ocrRectDisplayResults.has_value());
    EXPECT_EQ(counted, 1);
    const auto folder = pimDataDirectoryUrl(root(), root());
    EXPECT_FALSE(std::filesystem::exists(folder / "minutes.md_pimimage_#0.png"));
    EXPECT_FALSE(
        PimItemsProcessingText::drawPage(root() / "minutes.md", testing::opened(root() / "minutes.md").get(), 0, false))
        << "a long text has no page";

    std::string lines;
    for (int i = 0; i < 101; ++i) lines += "x\n";
    const auto manyLines = process(write("lines.txt", lines));
    ASSERT_TRUE(manyLines.result.has_value());
    EXPECT_EQ(manyLines.result->transcript, lines) << "101 lines take the long road";
}

TEST_F(TextProcessingTest, unreadableOversizedEmptyAndUnopenedFiles) {
    struct Case {
        std::string name;
        std::string bytes;
        States state;
        long long pages;
    };
    const std::vector<Case> cases = {
        {"empty.txt", "", States::notSupported, -1},
        {"blank.txt", "   \n\n", States::readyForProcessing, 1},
        {"huge.txt", std::string(512001, 'a'), States::notSupported, -1},
        {"binary.txt", std::string("\x00\x01\x02\x03\xff\xfe\x00\x00", 8), States::notSupported, -1},
        // Read as a text, these bytes are none: glyphs without a Unicode
        // mapping, and bytes that the charset detector reads as GB18030.
        {"private-use.txt", "\xFF\xFE" + repeated(std::string("\x01\xE0", 2), 1500), States::notSupported, -1},
        {"noise.txt", noiseBytes(), States::notSupported, -1},
    };
    for (const auto& c : cases) {
        const auto outcome = process(write(c.name, c.bytes));
        EXPECT_EQ(outcome.item.processingState(), c.state) << c.name;
        EXPECT_EQ(outcome.item.totalPageCount(), c.pages) << c.name;
        EXPECT_EQ(outcome.item.type(), PimItemTypes::file) << c.name;
    }
    // A file that could not be opened reads as an unreadable one (a file that
    // is gone is the dispatcher's: it records nothing for it).
    const auto unopened = process(root() / "gone.txt");
    EXPECT_EQ(unopened.item.processingState(), States::notSupported);
    EXPECT_EQ(unopened.item.totalPageCount(), -1);
}

TEST_F(TextProcessingTest, aTextInAnyScriptIsReadWholeAndBytesThatAreNoTextAreNot) {
    ASSERT_TRUE(internal::readDetectedEncoding(noiseBytes()).has_value())
        << "the noise must read as a text for this test to mean anything";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> words; ///< folded words the transcript holds
    };
    const std::vector<Case> cases = {
        // Over 1000 characters and under 4000: laid out on a page.
        {"griechisch.txt", repeated("Τιμολόγιο παραλαβής εμπορευμάτων ", 40), {"τιμολογιο", "παραλαβησ"}},
        {"japanisch.txt", repeated("請求書 株式会社 東京都 支払期限 ", 80), {"請求書", "支払期限"}},
        // Over 4000: indexed from its folded characters.
        {"russisch.md", repeated("Счёт-фактура поставщик Москва ", 200), {"счет", "поставщик"}},
        {"zeile.txt", repeated("ж", 1001), {"жжж"}},
    };
    for (const auto& c : cases) {
        const auto outcome = process(write(c.name, c.text));
        EXPECT_EQ(outcome.item.processingState(), States::readyForProcessing) << c.name;
        ASSERT_TRUE(outcome.result.has_value()) << c.name;
        for (const auto& word : c.words)
            EXPECT_NE(outcome.result->transcript.find(word), std::string::npos) << c.name << ": " << word;
        EXPECT_EQ(PimItemsProcessingText::drawPage(root() / c.name, testing::opened(root() / c.name).get(), 0, true)
                      .has_value(),
                  PimItemsProcessingText::isShort(storage::FtsTools::normalize(c.text, false)))
            << c.name << ": a short text's page is drawn, a long one has none";
    }
    // Mostly ASCII is text as it always was, icons between the words and all.
    const auto icons = process(write("icons.md", repeated("Home \xEE\x80\x81 Files \xEE\x80\x81\n", 100)));
    EXPECT_EQ(icons.item.processingState(), States::readyForProcessing);
}

TEST_F(TextProcessingTest, fileOfExactly512000BytesIsRead) {
    std::string text;
    while (text.size() < 512000) text += "abcdefghij klmnopqrs\n";
    text.resize(512000);
    const auto outcome = process(write("limit.txt", text));
    EXPECT_TRUE(outcome.result.has_value());
}

TEST_F(TextProcessingTest, rtfdPackagesAreReadWithinTheSizeLimit) {
    const auto package = root() / "Letter.rtfd";
    std::filesystem::create_directories(package);
    std::ofstream(package / "TXT.rtf") << "{\\rtf1\\ansi Dear Anna\\par}";
    const auto text = internal::readRtfd(testing::opened(package).get());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->string, "Dear Anna\n");

    std::ofstream(package / "TXT.rtf") << "{\\rtf1 " << std::string(512001, 'a') << "}";
    EXPECT_FALSE(internal::readRtfd(testing::opened(package).get()).has_value());
    const auto outcome = process(package);
    EXPECT_EQ(outcome.item.processingState(), States::notSupported);
    EXPECT_EQ(outcome.item.totalPageCount(), -1);

    // A plain file with the package extension is read by the next readers.
    const auto flat = write("Flat.rtfd", "{\\rtf1 Flat text}");
    EXPECT_FALSE(internal::readRtfd(testing::opened(flat).get()).has_value());
    EXPECT_EQ(internal::readRtf("{\\rtf1 Flat text}")->string, "Flat text");
}

TEST(TextReaders, rtfBodyTextWithEscapesAndSkippedDestinations) {
    const std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Helvetica;}}{\\colortbl;\\red0\\green0\\blue0;}"
        "{\\*\\generator Writer;}\\f0\\fs28 Gr\\'fc\\'dfe aus K\\u246?ln\\par"
        "{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt Link}}\\tab Ende\\par}";
    const auto text = internal::readRtf(rtf);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->string, "Grüße aus Köln\nLink\tEnde\n");
    EXPECT_DOUBLE_EQ(text->fontSize, 14);
    EXPECT_FALSE(internal::readRtf("plain words").has_value());
}

TEST_F(TextProcessingTest, rtfTextSurvivesBadCodePageBytesAndDeepNesting) {
    const std::string deep = std::string(600, '{') + "tief \\b verschachtelt" + std::string(600, '}');
    struct Case {
        const char* name;
        std::string rtf;
        std::vector<std::string> words; ///< folded words the transcript holds
    };
    const std::vector<Case> cases = {
        // 0x81 0x20 is no Shift-JIS character; before, the whole run was kept
        // as raw bytes, which is no UTF-8, and the page came out blank.
        {"codepage.rtf", "{\\rtf1\\ansi\\ansicpg932 Rechnung \\'81\\'20 Summe\\par}", {"rechnung", "summe"}},
        {"unknown-codepage.rtf", "{\\rtf1\\ansi\\ansicpg99999 Gr\\'fc\\'dfe\\par}", {"gruesse"}},
        {"deep.rtf", "{\\rtf1\\ansi Anfang " + deep + " Ende\\par}", {"anfang", "ende"}},
        // Escapes naming U+0000 ("\\u-" reads as \\u0); before, they made the
        // text refuse the document, which was then read as plain text.
        {"nul-escapes.rtf",
         "{\\rtf1\\ansi Rechnung\\'00 Summe\\u0?\\u-k Betrag\\par}",
         {"rechnung", "summe", "betrag"}},
    };
    for (const auto& c : cases) {
        const auto outcome = process(write(c.name, c.rtf));
        ASSERT_TRUE(outcome.result.has_value()) << c.name;
        const auto& transcript = outcome.result->transcript;
        for (const auto& word : c.words) EXPECT_NE(transcript.find(word), std::string::npos) << c.name << ": " << transcript;
        EXPECT_EQ(transcript.find("rtf1"), std::string::npos) << c.name << " indexed as markup: " << transcript;
        EXPECT_EQ(transcript.find("tief"), std::string::npos) << c.name << ": too deep is skipped";
    }
    const auto text = internal::readRtf("{\\rtf1\\ansi\\ansicpg932 a\\'81\\'20b}");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->string, "a\xEF\xBF\xBD b") << "U+FFFD for the undefined byte";
}

TEST(TextReaders, plainAndDetectedEncodings) {
    EXPECT_EQ(internal::readPlainText("\xEF\xBB\xBFhallo")->string, "hallo");
    EXPECT_EQ(internal::readPlainText(std::string("\xFF\xFEh\0i\0", 6))->string, "hi");
    EXPECT_FALSE(internal::readPlainText("Stra\xDF"
                                         "e")
                     .has_value())
        << "not UTF-8";
    const auto latin = internal::readDetectedEncoding("Die Stra\xDF"
                                                      "e f\xFChrt \xFC"
                                                      "ber die Br\xFC"
                                                      "cke nach M\xFCnchen.");
    ASSERT_TRUE(latin.has_value());
    EXPECT_NE(latin->string.find("Straße"), std::string::npos) << latin->string;
}

TEST(TextLines, everyLineCountsOnce) {
    EXPECT_EQ(PimItemsProcessingText::lineCount("a"), 1u);
    EXPECT_EQ(PimItemsProcessingText::lineCount("a\n"), 1u);
    EXPECT_EQ(PimItemsProcessingText::lineCount("a\n\nb"), 3u);
    EXPECT_EQ(PimItemsProcessingText::lineCount("a\r\nb\rc\xE2\x80\xA8"
                                                "d"),
              4u);
    EXPECT_EQ(PimItemsProcessingText::lineCount("\n\n"), 2u);
}

// Short means at most 4000 characters (not bytes) and fewer than 101 lines.
TEST(TextLines, shortTextsByCharactersAndLines) {
    const auto repeated = [](std::string_view piece, std::size_t times) {
        std::string text;
        for (std::size_t i = 0; i < times; ++i) text += piece;
        return text;
    };
    const std::size_t most = PimItemsProcessingText::longTextCharacters;
    EXPECT_TRUE(PimItemsProcessingText::isShort(repeated("a", most)));
    EXPECT_FALSE(PimItemsProcessingText::isShort(repeated("a", most + 1)));
    EXPECT_TRUE(PimItemsProcessingText::isShort(repeated("\xC3\xA4", most))) << "8000 bytes, 4000 characters";
    EXPECT_FALSE(PimItemsProcessingText::isShort(repeated("\xC3\xA4", most + 1)));
    EXPECT_TRUE(PimItemsProcessingText::isShort(repeated("e\xCC\x81", most))) << "a letter with its accent is one";
    EXPECT_TRUE(PimItemsProcessingText::isShort(repeated("a\n", 100)));
    EXPECT_FALSE(PimItemsProcessingText::isShort(repeated("a\n", 101)));
}

TEST(TextToPdf, oneLetterPageEvenForEmptyOrOverlongText) {
    for (const std::string& text : {std::string(), std::string(20000, 'w') + " end"}) {
        const auto pdf = TextToPdfGenerator::pdfData({text});
        ASSERT_TRUE(pdf.has_value());
        const auto document = PdfDocument::openData(*pdf);
        ASSERT_TRUE(document);
        EXPECT_EQ(document->pageCount(), 1);
        const auto bounds = document->pageBounds(0);
        EXPECT_DOUBLE_EQ(bounds->width, 612);
        EXPECT_DOUBLE_EQ(bounds->height, 792);
        if (!text.empty()) {
            EXPECT_EQ(document->pageText(0)->find("end"), std::string::npos) << "overflow is not drawn";
        }
    }
}

TEST(TextToPdf, linesLaidOutWithoutDrawingAreTheLinesDrawn) {
    std::string manyLines;
    for (int i = 0; i < 90; ++i) manyLines += "Zeile " + std::to_string(i) + " Kaffeemaschine Rechnung\n";
    std::vector<AttributedText> texts = {
        {"Kaffeemaschine\n\nReparatur am 3.4.2024, 129,00 €"},
        {std::string(300, 'w') + " und " + std::string(40, 'x') + " Ende"}, // wrapped within words
        {manyLines},                                                        // beyond the frame
        {"Überschrift\n\tEingerückt  mit  Lücken", "DejaVu Serif", 24},
        // Lines without a letter of their own take the direction of the last
        // paragraph that has one, the first ones that of the text's first letter.
        {"12345\n\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D\n2024 - 129,00\nHello "
         "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7\n(42)\nKaffeemaschine und Rechnung"},
        // Every separator ends a paragraph, and one after the last separator is empty.
        {"eins\r\nzwei\rdrei\xE2\x80\xA9vier\n\n\nf\xC3\xBCnf\n"},
        // A paragraph that starts with a combining mark, bytes that are not
        // UTF-8 and a NUL, which the layout of the whole text treats its own way.
        {"Kaffee\n\xCC\x81"
         "berweisung am 3.4."},
        {"Rechnung \xC3\r\nkaputt\n\xFFzweite Zeile"},
        {std::string("vor\0nach\nneue Zeile", 19)},
    };
    // Prose of plain words, laid out from the measures of its words: lines
    // that end where a word's last blank or its last letter meets the frame,
    // blanks doubled and at the end, dates, amounts, the letters of Latin-1 and
    // capitals and small letters that fonts kern with their neighbours.
    const std::vector<std::string> vocabulary = {
        "Rechnung", "der", "am", "3.4.2024,", "129,00", "€", "€.", "Größe:", "Ä", "Übergabe;", "x", "Kaffeemaschine",
        "und", "ist", "12", "zu", "wald.", "ÿ", "in", "Lieferung", "e", "Straße", "€,", "2019",
        "Tag", "Vater", "W", "Yacht", "Auto", "L", "fy", "r.", "1", "TAV", "Ý", "Åke"};
    std::uint32_t seed = 7;
    std::string prose;
    for (int paragraph = 0; paragraph < 40; ++paragraph) {
        for (int word = 0; word < 20 + paragraph * 3; ++word) {
            seed = seed * 1103515245u + 12345u;
            prose += vocabulary[(seed >> 16) % vocabulary.size()];
            prose += (seed >> 8) % 9 == 0 ? "  " : " ";
        }
        if (paragraph % 3 != 0) prose.pop_back();
        prose += '\n';
    }
    texts.push_back({prose});
    texts.push_back({prose, "DejaVu Serif", 13});
    texts.push_back({prose, "Nimbus Roman", 12});
    // Words where line breaking finds opportunities other than after blanks
    // (a separator after a blank, before a digit of no number, the euro sign
    // beside letters and separators, a hyphen, a slash), each where a line
    // may end in it: paragraphs of other words are still plain.
    std::string tokens;
    for (const std::string token : {"a .Kaffee", "Lieferung.5", "5,€", "€uro", "Kaffee€", "€€", "Kaffee-Maschine",
                                    "und/oder"})
        for (int before = 0; before < 24; ++before)
            tokens += "Kaffeemaschine Kaffeemaschine Kaffeemaschine Kaffeemaschine " + std::string(before * 2, 'e')
                      + " " + token + " Ende\n";
    texts.push_back({tokens});
    // Each thread lays its texts out on one page it keeps: a text must not
    // be laid out differently after another one (larger font, empty text).
    for (const std::size_t index : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 4, 9, 2, 12, 1, 10, 0}) {
        const auto& text = texts[index];
        ASSERT_TRUE(TextToPdfGenerator::drawnLines({""}).value().empty());
        std::vector<DrawnLine> drawn;
        ASSERT_TRUE(TextToPdfGenerator::pdfData(text, &drawn).has_value());
        const auto laidOut = TextToPdfGenerator::drawnLines(text);
        ASSERT_TRUE(laidOut.has_value());
        ASSERT_EQ(laidOut->size(), drawn.size()) << text.string;
        ASSERT_FALSE(drawn.empty());
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            const auto& a = (*laidOut)[i];
            const auto& b = drawn[i];
            EXPECT_EQ(a.text, b.text);
            EXPECT_EQ(std::tie(a.left, a.bottom, a.right, a.top), std::tie(b.left, b.bottom, b.right, b.top))
                << text.string.substr(0, 40) << " line " << i;
        }
    }
}

} // namespace
} // namespace trovix::processing
