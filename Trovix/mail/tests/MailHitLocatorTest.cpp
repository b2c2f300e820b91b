// Hit locating: query words, word and substring matches, merging, snippets,
// and a mail's stored content cut into body and attachment sections.
#include "Trovix/mail/hits/MailHitLocator.hpp"

#include <gmock/gmock.h>

namespace trovix::mail {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The hit texts of a query in a text.
std::vector<std::string> hitTexts(const std::string& query, const std::string& text, bool allowSubstring = false) {
    std::vector<std::string> found;
    // Ranges are half-open byte offsets into the original text, not into its folded form, so the
    // cases below expect hits in the spelling of the text.
    for (const auto& range : MailHitLocator::ranges(MailSearchTerms::fromQuery(query), text, allowSubstring))
        found.push_back(text.substr(range.begin, range.end - range.begin));
    return found;
}

TEST(MailHitLocatorTest, queriesBecomeFoldedWordsOfLetterAndNumberRuns) {
    // Each query word becomes a list of its letter and number runs: E-Mail gives e and mail,
    // Straße gives strasse. A word of punctuation alone gives no entry, while raw keeps the query
    // as typed apart from blanks at its ends.
    const struct {
        std::string query;
        std::vector<std::vector<std::string>> words;
        std::string raw;
    } cases[] = {
        {"  E-Mail  Straße\n", {{"e", "mail"}, {"strasse"}}, "E-Mail  Straße"},
        {"\"Über\" ab-12", {{"uber"}, {"ab", "12"}}, "\"Über\" ab-12"},
        {"-- \"\"", {}, "-- \"\""},
        {"", {}, ""},
    };
    for (const auto& c : cases) {
        const auto terms = MailSearchTerms::fromQuery(c.query);
        EXPECT_EQ(terms.words, c.words) << c.query;
        EXPECT_EQ(terms.raw, c.raw) << c.query;
    }
}

TEST(MailHitLocatorTest, wordsMatchTokensAsTheRulesSay) {
    // A word may match the start of a token, so rech finds Rech in Rechnung, but a single letter
    // must be the whole token. The parts of a compound may be apart or joined, as in email. A
    // number part has to be equal and rules out the joined form, so ab-12 finds "ab 12" but
    // neither ab-123 nor ab12.
    const struct {
        std::string label, query, text;
        std::vector<std::string> hits;
    } cases[] = {
        {"punctuation only", "--", "a -- b", {}},
        {"quotes only", "\"\"", "say \"\" now", {}},
        {"hyphenated", "E-Mail", "an e-mail here", {"e-mail"}},
        {"spaced", "E-Mail", "an e mail here", {"e mail"}},
        {"en dash", "E-Mail", "an E\u2013Mail here", {"E\u2013Mail"}},
        {"across lines", "E-Mail", "an e\nmail here", {"e\nmail"}},
        {"joined", "E-Mail", "email and emails", {"email", "email"}},
        {"one letter", "e", "e email", {"e"}},
        {"prefix", "rech", "Rechnung rechts", {"Rech", "rech"}},
        {"diacritics", "uber", "Über ÜBERALL", {"Über", "ÜBER"}},
        {"number prefix", "12", "123 x12", {"12"}},
        {"number part must equal", "ab-12", "ab-123 ab 12", {"ab 12"}},
        {"no joined form without a letter", "ab-12", "ab12", {}},
        {"overlapping words merge", "rech rechnung", "Rechnung", {"Rechnung"}},
        {"folded longer than text", "strasse", "Straße", {"Straße"}},
    };
    for (const auto& c : cases) EXPECT_EQ(hitTexts(c.query, c.text), c.hits) << c.label;
}

TEST(MailHitLocatorTest, theSubstringPassNeedsThreeCharactersAndNoWordHit) {
    EXPECT_THAT(hitTexts("nu", "Rechnung", true), ElementsAre()) << "two characters";
    // hnu stands inside both words and starts neither, so the word pass finds nothing and the
    // substring pass may run.
    EXPECT_THAT(hitTexts("hnu", "Rechnung rechnung", true), ElementsAre("hnu", "hnu"));
    EXPECT_THAT(hitTexts("hnu", "Rechnung", false), ElementsAre()) << "not allowed";
    // Case is folded for the comparison, and the two-byte é before the hit must not shift the
    // range that is cut from the original text.
    EXPECT_THAT(hitTexts("CHN", "RéChNung", true), ElementsAre("ChN"));
    EXPECT_THAT(hitTexts("ung", "ung Rechnung", true), ElementsAre("ung")) << "a word hit keeps it off";
    // The word pass looks for the tokens g and r, which do not occur here. The substring pass then
    // takes the query with its hyphen.
    EXPECT_THAT(hitTexts("g-r", "ng-re ng-r", true), ElementsAre("g-r", "g-r")) << "the query as a whole";
    // The search goes on where the last hit ended: six letters give the ranges 1 to 4 and 4 to 7,
    // not four overlapping hits.
    EXPECT_THAT(hitTexts("aaa", "xaaaaaa", true), ElementsAre("aaa", "aaa")) << "touching hits stay two";
}

TEST(MailHitLocatorTest, mergingJoinsOverlapsAndKeepsTouchingRanges) {
    // The input is unsorted. {0, 3} and {2, 4} overlap and become {0, 4}, {6, 7} vanishes inside
    // {5, 9}, and {9, 12} only touches {5, 9}, so it stays a range of its own.
    EXPECT_THAT(MailHitLocator::merged({{5, 9}, {0, 3}, {2, 4}, {6, 7}, {9, 12}}),
                ElementsAre(TextRange{0, 4}, TextRange{5, 9}, TextRange{9, 12}));
}

TEST(MailHitLocatorTest, snippetsAreOneTrimmedLineCutTo140Characters) {
    const std::string longLine = std::string(100, 'a') + " HIT " + std::string(200, 'b');
    // Gives the first occurrence; the word must be in the text, or the range would start at npos.
    const auto at = [](const std::string& text, const std::string& word) {
        const auto begin = text.find(word);
        return TextRange{begin, begin + word.size()};
    };
    const std::string ellipsis = "\u2026";
    // Only the line with the hit counts, without the tab and blanks around it. Nothing was cut
    // from that line, so there is no ellipsis.
    EXPECT_EQ(MailHitLocator::snippet(at("first\n\t short HIT line \nlast", "HIT"), "first\n\t short HIT line \nlast"),
              "short HIT line");
    const auto middle = MailHitLocator::snippet(at(longLine, "HIT"), longLine);
    // The window starts 46 characters before the hit (offset 101 - 46 = 55).
    EXPECT_EQ(middle, ellipsis + std::string(45, 'a') + " HIT " + std::string(90, 'b') + ellipsis);
    const std::string early = "x HIT " + std::string(200, 'c');
    // The hit is at offset 2, with too little text before it to fill the lead, so the window
    // starts at 0: 6 characters and 134 c's. Only the end gets an ellipsis.
    EXPECT_EQ(MailHitLocator::snippet(at(early, "HIT"), early), "x HIT " + std::string(134, 'c') + ellipsis);
    const std::string late = std::string(200, 'c') + " HIT";
    // The line has 204 characters and ends with the hit. The window moves back to the last 140
    // instead of coming out short: 136 c's and " HIT".
    EXPECT_EQ(MailHitLocator::snippet(at(late, "HIT"), late), ellipsis + std::string(136, 'c') + " HIT");
    // 136 and 4 make exactly 140, the longest line that is shown whole.
    const std::string exact = std::string(136, 'd') + " HIT";
    EXPECT_EQ(MailHitLocator::snippet(at(exact, "HIT"), exact), exact);
    // Characters, not bytes: 150 two-byte letters are cut at 140 characters.
    std::string umlauts;
    for (int i = 0; i < 150; ++i) umlauts += "ä";
    const auto cut = MailHitLocator::snippet({0, 2}, umlauts);
    // 140 letters of two bytes and the three bytes of the ellipsis make 283 bytes. A cut by bytes
    // would keep only 70 letters.
    EXPECT_EQ(cut.size(), 140 * 2 + ellipsis.size());
}

MailAttachmentRecord attachmentRow(std::string partId, std::optional<std::string> name, MailAttachmentKind kind,
                                   std::optional<std::string> text) {
    // The fields not set here keep their defaults; a test that depends on one of them has to set
    // it itself.
    MailAttachmentRecord row;
    row.externalId = "<m1@x>";
    row.partId = std::move(partId);
    row.name = std::move(name);
    row.kind = kind;
    row.text = std::move(text);
    return row;
}

// These texts are long enough to be traced even inside a larger piece, which short ones are not.
// "Invoice" and "garden" occur only in the first, and the hit counts below rely on that.
const std::string pdfPage1 = "Invoice number 4711 for the garden work";
const std::string pdfPage2 = "Total amount due within thirty days please";
const std::string scanText = "Receipt of the hardware store Kakadu";

TEST(MailHitLocatorTest, storedContentIsCutIntoBodyAndAttachmentPages) {
    // The scan comes first here but last in the content: sections follow the content, not the
    // order of the rows.
    const std::vector<MailAttachmentRecord> rows{
        attachmentRow("3", "scan.png", MailAttachmentKind::image, scanText),
        attachmentRow("2", "invoice.pdf", MailAttachmentKind::pdf,
                      "[page 1]\n" + pdfPage1 + "\n\n[page 2]\n" + pdfPage2),
    };
    // The content form with separators: the body, then each page behind a blank line and \x1E
    // without its marker line. Page numbers and names can therefore come only from comparing the
    // pieces with the rows. The last piece matches no row.
    const std::string content = "Hello Anna,\nthe invoice is attached.\n\n\x1E" + pdfPage1 + "\n\n\x1E" + pdfPage2 +
                                "\n\n\x1E" + scanText + "\n\n\x1Eshort text";
    const auto model = MailHitLocator::model(content, rows, {}, MailSearchTerms::fromQuery("invoice"));

    ASSERT_EQ(model.sections.size(), 5U);
    EXPECT_EQ(model.sections[0].origin, MailHitOrigin::bodyText());
    EXPECT_EQ(model.sections[0].text, "Hello Anna,\nthe invoice is attached.");
    const MailHitOrigin page1{false, "2", "invoice.pdf", MailAttachmentKind::pdf, 1};
    const MailHitOrigin page2{false, "2", "invoice.pdf", MailAttachmentKind::pdf, 2};
    const MailHitOrigin scan{false, "3", "scan.png", MailAttachmentKind::image, 1};
    EXPECT_EQ(model.sections[1].origin, page1);
    EXPECT_EQ(model.sections[2].origin, page2);
    EXPECT_EQ(model.sections[3].origin, scan) << "an image without page marker is page 1";
    EXPECT_EQ(model.sections[4].origin, MailHitOrigin{}) << "short texts are traced only when whole";
    EXPECT_EQ(model.sections[4].text, "short text");
    for (std::size_t i = 0; i < model.sections.size(); ++i) EXPECT_EQ(model.sections[i].id, static_cast<int>(i));
    // A page target needs a traced attachment and a page. The body and the untraced piece have
    // neither, so they give none.
    EXPECT_EQ(model.sections[2].pageTarget(), (MailPageTarget{"2", MailAttachmentKind::pdf, 2}));
    EXPECT_FALSE(model.sections[0].pageTarget().has_value());
    EXPECT_FALSE(model.sections[4].pageTarget().has_value());

    // One hit in the body and one on page 1, where "Invoice" differs only in case. Hit ids run on
    // across sections and do not start again at 0.
    ASSERT_EQ(model.hits.size(), 2U);
    EXPECT_EQ(model.hits[0].sectionId, 0);
    EXPECT_EQ(model.hits[0].snippet, "the invoice is attached.");
    EXPECT_EQ(model.hits[1].sectionId, 1);
    EXPECT_EQ(model.hits[1].id, 1);
    EXPECT_FALSE(model.usesSubstringFallback);
    EXPECT_EQ(model.hitsIn(1), std::vector<MailHit>{model.hits[1]});
}

TEST(MailHitLocatorTest, olderContentFormsAndUntracedTextGetTheirSections) {
    const auto terms = MailSearchTerms::fromQuery("garden");
    const std::vector<MailAttachmentRecord> pdfRow{attachmentRow("2", "invoice.pdf", MailAttachmentKind::pdf,
                                                                 "[page 1]\n" + pdfPage1)};
    // Marker lines in the body, no separators.
    auto model = MailHitLocator::model("Body text\n[page 1]\n" + pdfPage1 + "\n", pdfRow, {}, terms);
    ASSERT_EQ(model.sections.size(), 2U);
    EXPECT_EQ(model.sections[0].text, "Body text");
    EXPECT_EQ(model.sections[1].origin.page, 1);
    EXPECT_EQ(model.sections[1].origin.partId, "2");

    // No separators and no markers: the attachment text is cut out of the body.
    model = MailHitLocator::model("Body text\n" + pdfPage1, pdfRow, {}, terms);
    ASSERT_EQ(model.sections.size(), 2U);
    EXPECT_EQ(model.sections[0].text, "Body text");
    EXPECT_EQ(model.sections[1].text, pdfPage1);

    // Plain body, no attachments: one section, hits from 0.
    model = MailHitLocator::model("garden and garden", {}, {}, terms);
    ASSERT_EQ(model.sections.size(), 1U);
    EXPECT_EQ(model.hits.size(), 2U);
    EXPECT_EQ(model.hits[1].id, 1);

    // An empty body: the first attachment section has id 0.
    model = MailHitLocator::model("\n\n\x1E" + pdfPage1, pdfRow, {}, terms);
    ASSERT_EQ(model.sections.size(), 1U);
    EXPECT_EQ(model.sections[0].id, 0);
    EXPECT_FALSE(model.sections[0].origin.body);

    // A PDF block without page marker has no page and no page target.
    model = MailHitLocator::model("\n\n\x1E" + pdfPage1, {attachmentRow("2", "a.pdf", MailAttachmentKind::pdf, pdfPage1)},
                                  {}, terms);
    // Unlike an image, which counts as page 1 without a marker, a PDF may have many pages, so its
    // page stays open.
    EXPECT_FALSE(model.sections[0].origin.page.has_value());
    EXPECT_FALSE(model.sections[0].pageTarget().has_value());
}

TEST(MailHitLocatorTest, officeAppendixBlocksAreTracedToTheirRows) {
    const std::string sheet = "Quarterly figures of the garden club";
    const std::string letter = "Dear members, the garden party moves";
    // The Office rows have no text of their own; it comes from the appendix, whose blocks must be
    // assigned to a row.
    const std::vector<MailAttachmentRecord> oneOffice{
        attachmentRow("4", "club.xlsx", MailAttachmentKind::office, std::nullopt)};
    auto entries = MailHitLocator::attachmentEntries(oneOffice, {"[page 1]\n" + sheet});
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].origin, (MailHitOrigin{false, "4", "club.xlsx", MailAttachmentKind::office, 1}))
        << "the only Office row takes an unnamed block";

    const std::vector<MailAttachmentRecord> twoOffice{
        attachmentRow("4", "club.xlsx", MailAttachmentKind::office, std::nullopt),
        attachmentRow("5", "letter.docx", MailAttachmentKind::office, std::nullopt)};
    // With two Office rows the name in the marker decides, not the position: the first block goes
    // to the second row, part 5.
    entries = MailHitLocator::attachmentEntries(
        twoOffice, {"[letter.docx page 1]\n" + letter, "[other.pptx page 2]\n" + sheet});
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].origin, (MailHitOrigin{false, "5", "letter.docx", MailAttachmentKind::office, 1}));
    EXPECT_EQ(entries[1].origin, (MailHitOrigin{false, std::nullopt, "other.pptx", MailAttachmentKind::office, 2}))
        << "a name matching no row keeps its name and gets no part id";
    const auto model = MailHitLocator::model("Hi\n\n\x1E" + letter + "\n\n\x1E" + sheet, twoOffice,
                                             {"[letter.docx page 1]\n" + letter, "[other.pptx page 2]\n" + sheet},
                                             MailSearchTerms::fromQuery("garden"));
    ASSERT_EQ(model.sections.size(), 3U);
    EXPECT_FALSE(model.sections[2].pageTarget().has_value()) << "Office sections are never shown as pages";
}

TEST(MailHitLocatorTest, anAppendedPieceIsSplitIntoTheEntriesItHolds) {
    // The entries are listed in another order than their texts have in the piece below, and the
    // last one is too short to be searched for inside a longer text.
    const std::vector<MailHitEntry> entries{
        {pdfPage1, {false, "2", "a.pdf", MailAttachmentKind::pdf, 1}},
        {pdfPage2, {false, "2", "a.pdf", MailAttachmentKind::pdf, 2}},
        {"tiny", {false, "3", "b.txt", MailAttachmentKind::text, std::nullopt}},
    };
    // The parts come in the order of the text: page 2 before page 1, with the untraced rests
    // trimmed and given an empty origin. "tiny" stays untraced here, since a short text could
    // stand anywhere by chance.
    const auto parts = MailHitLocator::sectionParts("lead in\n" + pdfPage2 + "\nmiddle\n" + pdfPage1 + " tiny", entries);
    ASSERT_EQ(parts.size(), 5U);
    EXPECT_EQ(parts[0], (MailHitEntry{"lead in", {}}));
    EXPECT_EQ(parts[1], entries[1]);
    EXPECT_EQ(parts[2], (MailHitEntry{"middle", {}}));
    EXPECT_EQ(parts[3], entries[0]);
    EXPECT_EQ(parts[4], (MailHitEntry{"tiny", {}}));
    // As the whole piece the same short text is traced to its entry.
    EXPECT_THAT(MailHitLocator::sectionParts("tiny", entries), ElementsAre(entries[2]));
}

TEST(MailHitLocatorTest, theModelFallsBackToSubstringsOnlyWhenNoWordHits) {
    // nummer ends the word and does not start it, so the word pass finds nothing and the substring
    // pass gives the one hit.
    auto model = MailHitLocator::model("Rechnungsnummer", {}, {}, MailSearchTerms::fromQuery("nummer"));
    EXPECT_TRUE(model.usesSubstringFallback);
    ASSERT_EQ(model.hits.size(), 1U);
    // Two characters are too few for the substring pass, so the flag stays false although no word
    // was hit.
    model = MailHitLocator::model("Rechnungsnummer", {}, {}, MailSearchTerms::fromQuery("nu"));
    EXPECT_FALSE(model.usesSubstringFallback);
    EXPECT_TRUE(model.hits.empty());
    // Empty content gives the same model as a default one: no sections, no hits and no fallback.
    model = MailHitLocator::model("", {}, {}, MailSearchTerms::fromQuery("x"));
    EXPECT_EQ(model, MailHitModel{});
}

} // namespace
} // namespace trovix::mail
