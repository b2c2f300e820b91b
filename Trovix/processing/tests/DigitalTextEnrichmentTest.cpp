// Merging a PDF's text layer into its OCR transcript, the marker format, the
// repair of older rows, and the whole road from a PDF with an invisible word
// to the enriched content.
#include "Trovix/processing/DigitalTextEnrichmentQueue.hpp"
#include "Trovix/processing/FtsEnrichment.hpp"
#include "Trovix/processing/PimItemsProcessingPdf.hpp"

#include "ProcessingTestItems.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/storage/FtsTools.hpp"

#include <gtest/gtest.h>


namespace trovix::processing {
namespace {

using Groups = std::vector<std::vector<std::string>>;
// The byte 0x1E, written in front of each added word, so that a word taken from the text layer can
// be told from one that OCR read.
const std::string RS = "\x1E";
// U+E000 in UTF-8, the first code point of the private use area. RS + PUA + RS opens a group of
// added words; inside a group a further word has just a blank and RS before it.
const std::string PUA = "\xEE\x80\x80";

TEST(FtsEnrichmentTest, wordsSplitOnlyAtAsciiPunctuation) {
    EXPECT_EQ(FtsTools::words("Bank-Nr.: 12/34"), (std::vector<std::string>{"Bank", "Nr", "12", "34"}));
    // En dash and no-break space lie outside ASCII, so both stay inside their word. The literals
    // are cut in two because \x swallows every hex digit that follows: "\x93b" would be read as a
    // single escape.
    EXPECT_EQ(FtsTools::words("a\xE2\x80\x93"
                              "b c\xC2\xA0"
                              "d"),
              (std::vector<std::string>{"a\xE2\x80\x93"
                                        "b",
                                        "c\xC2\xA0"
                                        "d"}));
    // Unlike words(), this splitter does treat the no-break space as a blank. Neighbouring
    // separators such as \r\n and those at the ends yield no empty tokens.
    EXPECT_EQ(FtsTools::whitespaceTokens(" a\tb\r\nc\xC2\xA0"
                                         "d "),
              (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(FtsEnrichmentTest, missingWordGroupsFollowRunsAndSkipRepeats) {
    // The second x is dropped, although known words stand between the two.
    EXPECT_EQ(FtsTools::missingWordGroups("a x b x c", "a b c"), (Groups{{"x"}}));
    // A known word ends a run: x1 stands alone before "known", while x2 and x3 are neighbours and
    // share a group.
    EXPECT_EQ(FtsTools::missingWordGroups("x1 known x2 x3", "known"), (Groups{{"x1"}, {"x2", "x3"}}));
    // The token comes back whole with its punctuation, even though the transcript already has
    // "no". "..." holds no word and yields no group.
    EXPECT_EQ(FtsTools::missingWordGroups("No.:4711 ... total", "no total"), (Groups{{"No.:4711"}}));
    // Canonically equivalent spellings are the same word.
    EXPECT_EQ(FtsTools::missingWordGroups("Mu\xCC\x88nchen", "M\xC3\xBCnchen"), Groups{});
    EXPECT_EQ(FtsTools::singleWordGroups({{"a", "b"}, {"c"}}), (Groups{{"a"}, {"b"}, {"c"}}));
    // The blank belongs to the word before it, and the last word gets none. So a and b share one
    // group marker, and c opens the next.
    EXPECT_EQ(FtsTools::markedAppendix({{"a", "b"}, {"c"}}), RS + PUA + RS + "a " + RS + "b " + RS + PUA + RS + "c");
}

TEST(FtsEnrichmentTest, enrichTranscriptCases) {
    // nullopt means there is nothing to add, so a caller can tell this from a changed transcript
    // without comparing texts.
    EXPECT_EQ(FtsTools::enrichTranscript("total", ""), std::nullopt);
    // A long layer in another script is merged like any other; what the PDF
    // library reads of glyphs without a Unicode mapping is not.
    std::string greek, unmapped;
    // A hundred rounds of one Greek word and a number. The word repeats, the numbers do not, so
    // the layer is long and still has much to merge.
    for (int i = 0; i < 100; ++i) greek += "Παραλαβή " + std::to_string(i) + " ";
    for (int i = 0; i < 1001; ++i) unmapped += PUA;
    const auto merged = FtsTools::enrichTranscript("total", greek);
    ASSERT_TRUE(merged.has_value());
    // Added words are folded like the transcript: the capital Π and the accented ή of the layer
    // arrive as π and η.
    EXPECT_NE(merged->find(RS + "παραλαβη"), std::string::npos) << *merged;
    EXPECT_EQ(FtsTools::enrichTranscript("total", unmapped), std::nullopt);
    // A transcript of blanks counts as empty, so the folded layer takes its place without markers:
    // lower case, the decimal comma turned into a point, a blank at the end.
    EXPECT_EQ(FtsTools::enrichTranscript("   ", "Total 12,50 EUR"), "total 12.50 eur ");
    // Words are compared after folding. "Total:" matches total and "12,50" matches 12.50, which
    // leaves Rabatt as the one new word, set behind a blank and the group marker.
    EXPECT_EQ(FtsTools::enrichTranscript("total 12.50 eur", "Total: 12,50 EUR Rabatt"),
              "total 12.50 eur " + RS + PUA + RS + "rabatt");
    EXPECT_EQ(FtsTools::enrichTranscript("total 12.50 eur", "TOTAL 12,50"), std::nullopt);
}

TEST(FtsEnrichmentTest, repairTextLayerTailRewritesOnlyOldPdfRows) {
    const std::string url = "/home/anna/Docs/Scan.pdf";
    const std::string name = "Scan.pdf";
    // Content ends in a tail derived from path and name, which exists in more than one form; the
    // repair must find it to know where the text layer stops.
    const auto tail = storage::FtsTools::contentTailForms(url, name).front();
    // The layout of an old row: transcript, two blanks, the raw text layer, then the tail. Here
    // the transcript is "alpha beta" and the layer is "Gamma\nbeta".
    const std::string old = "alpha beta  Gamma\nbeta " + tail;
    const auto repaired = FtsTools::repairTextLayerTail(old, url, name);
    ASSERT_TRUE(repaired.has_value());
    // beta is dropped because the transcript has it. Gamma gets its markers but keeps its capital,
    // since the repair does not fold words as enrichTranscript does.
    EXPECT_EQ(*repaired, "alpha beta  " + RS + PUA + RS + "Gamma " + tail);
    EXPECT_EQ(FtsTools::repairTextLayerTail(*repaired, url, name), std::nullopt) << "a second run changes nothing";
    // The same row with a blank in place of the line break is left alone: without that break
    // nothing shows that the words came from a text layer.
    EXPECT_EQ(FtsTools::repairTextLayerTail("alpha beta  Gamma beta " + tail, url, name), std::nullopt);
    EXPECT_EQ(FtsTools::repairTextLayerTail(old, "/home/anna/Docs/Scan.docx", "Scan.docx"), std::nullopt);
    // A row that already holds the separator byte counts as marked, which is also what makes a
    // second run harmless.
    EXPECT_EQ(FtsTools::repairTextLayerTail(RS + old, url, name), std::nullopt);
    // Without a double blank the text before the tail must start with a blank.
    EXPECT_EQ(FtsTools::repairTextLayerTail(" Gamma\nx " + tail, url, name),
              " " + RS + PUA + RS + "Gamma " + RS + PUA + RS + "x " + tail);
}

TEST(DigitalTextEnrichmentRoad, invisibleTextLayerWordArrivesWithMarkers) {
    testsupport::TempHome home;
    const auto root = home.scratch() / "Docs";
    std::filesystem::create_directories(root);
    const auto pdf = root / "letter.pdf";
    // The first text is drawn visibly, the second is present in the text layer alone, so each word
    // shows which of the two readings delivered it.
    testsupport::writePdfWithInvisibleWord(pdf, "Mietvertrag Wohnung Berlin", "Geheimwort");
    PimItemsProcessingPdf processor(PdfProcessing(std::make_shared<storage::CancellationToken>(), {}));
    const auto outcome = processor.process(testing::documentItem(pdf, root), testing::opened(pdf).get());
    ASSERT_TRUE(outcome.result.has_value());
    ASSERT_TRUE(outcome.digitalText.has_value());
    // The digital text keeps the spelling of the PDF, capital included, while the transcript is
    // already folded to lower case. Hence the two spellings in these checks.
    EXPECT_NE(outcome.digitalText->find("Geheimwort"), std::string::npos);
    EXPECT_EQ(outcome.result->transcript.find("geheimwort"), std::string::npos) << "white text is not seen by OCR";
    EXPECT_NE(outcome.result->transcript.find("mietvertrag"), std::string::npos) << outcome.result->transcript;

    std::optional<std::string> enriched;
    // The job writes to a local through a reference, so drain() must come before the first look at
    // enriched and before the locals go out of scope.
    DigitalTextEnrichmentQueue::shared().enqueue(
        [&] { enriched = FtsTools::enrichTranscript(outcome.result->transcript, *outcome.digitalText); });
    DigitalTextEnrichmentQueue::shared().drain();
    ASSERT_TRUE(enriched.has_value());
    // rfind with start position 0 can match nowhere but at the very front, so this is a test for a
    // prefix.
    EXPECT_EQ(enriched->rfind(outcome.result->transcript + " ", 0), 0u) << "the transcript stays in front";
    EXPECT_NE(enriched->find(RS + PUA + RS + "geheimwort"), std::string::npos) << *enriched;
    EXPECT_EQ(enriched->find(RS + "mietvertrag"), std::string::npos) << "words OCR found are not repeated";
}

} // namespace
} // namespace trovix::processing
