// The folding tables: every stored full-text row depends on these results, so
// each rule is pinned by a table of cases.

#include "Trovix/storage/FtsTools.hpp"
#include "Trovix/storage/RefoldRecords.hpp"

#include "CaseLabel.hpp"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <random>

#include <string>

namespace {

using namespace trovix::storage;

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

struct FoldCase {
    const char* input;
    const char* current; // normalize(input, true)
    const char* legacy;  // legacyNormalize(input)
};

void PrintTo(const FoldCase& c, std::ostream* os) {
    storagetest::printCaseLabel(c.input, os);
}

class FoldTable : public ::testing::TestWithParam<FoldCase> {};

TEST_P(FoldTable, BothFoldings) {
    const auto& c = GetParam();
    EXPECT_EQ(FtsTools::normalize(c.input, true), c.current) << c.input;
    EXPECT_EQ(FtsTools::normalize(c.input, false), c.current) << c.input;
    EXPECT_EQ(FtsTools::legacyNormalize(c.input), c.legacy) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, FoldTable,
    ::testing::Values(
        // empty and plain
        FoldCase{"", "", ""}, FoldCase{"Invoice 42", "invoice 42", "invoice 42"},
        FoldCase{"a-b.c/d\n\te", "a-b.c/d\n\te", "a-b.c/d\n\te"},
        // lower-casing: default full mapping, no locale, no context
        FoldCase{"\u1E9E", "ss", "ss"},     // capital sharp s
        FoldCase{"\u0130", "i", "i\u0307"}, // I with dot: the dot is a diacritic
        FoldCase{"ΟΔΟΣ", "οδοσ", "οδοσ"},   // no final-sigma rule
        FoldCase{"οδός Σς", "οδοσ σσ", "οδός σς"}, // so the final sigma folds to σ
        // German letters
        FoldCase{"Straße", "strasse", "strasse"}, FoldCase{"Müller", "mueller", "mueller"},
        FoldCase{"ÄÖÜ", "aeoeue", "aeoeue"}, FoldCase{"Mu\u0308ller", "mueller", "mueller"}, // decomposed ü is ü
        FoldCase{"a\u0308\u0301", "a", "a\u0308\u0301"}, // ä with acute is another character
        // the letter replacements
        FoldCase{"Ærø", "aero", "ærø"}, FoldCase{"Łódź", "lodz", "łódź"}, FoldCase{"Þór", "thor", "þór"},
        FoldCase{"œđðħı",
                 "oedd"
                 "hi",
                 "œđðħı"},
        // diacritics
        FoldCase{"Crème brûlée", "creme brulee", "crème brûlee"}, FoldCase{"Ålborg", "alborg", "alborg"},
        FoldCase{"ÁÉÍ", "aei", "aei"}, FoldCase{"ñ ç ő è", "n c o e", "ñ ç ő è"},
        // Cyrillic look-alikes
        FoldCase{"R\u0435chnung", "rechnung", "r\u0435chnung"}, FoldCase{"Москва", "москва", "москва"},
        FoldCase{"t\u0435stж", "t\u0435stж", "t\u0435stж"},
        FoldCase{"\u0430b \u0430", "ab \u0430", "\u0430b \u0430"}, // a lone Cyrillic word stays
        // punctuation and currency
        FoldCase{"1,50€", "1.50 ", "1.50 "}, FoldCase{"a;b", "a.b", "a.b"}, FoldCase{"$100", " 100", " 100"},
        FoldCase{"O'Neil", "oneil", "oneil"}, FoldCase{"„Zitat“", "zitat", "zitat"},
        FoldCase{"\"x\" `y´ ”z", "x y z", "x y z"}, FoldCase{"it’s", "it’s", "it’s"},
        FoldCase{"£5 ¥6", " 5  6", " 5  6"}, FoldCase{"«a»", "«a»", "«a»"},
        // invalid UTF-8 reads as U+FFFD
        FoldCase{"a\xff"
                 "b",
                 "a\uFFFD"
                 "b",
                 "a\uFFFD"
                 "b"}));

TEST(FtsToolsTest, AsciiShareRuleBoundaries) {
    const std::string cyrillic1000 = repeat("ж", 1000);
    EXPECT_EQ(FtsTools::normalize(cyrillic1000, true), cyrillic1000);
    const std::string cyrillic1001 = cyrillic1000 + "ж";
    EXPECT_EQ(FtsTools::normalize(cyrillic1001, true), "");
    EXPECT_EQ(FtsTools::normalize(cyrillic1001, false), cyrillic1001);
    EXPECT_EQ(FtsTools::legacyNormalize(cyrillic1001), "");

    // 1200 characters, 1000 ASCII: 1000 * 1.2 = 1200 is not below 1200.
    const std::string passes = repeat("a", 1000) + repeat("ж", 200);
    EXPECT_EQ(FtsTools::normalize(passes, true), passes);
    const std::string rejected = repeat("a", 999) + repeat("ж", 201);
    EXPECT_EQ(FtsTools::normalize(rejected, true), "");

    // Characters, not scalars, are counted: e + U+0301 is one non-ASCII character.
    const std::string decomposed = repeat("e\u0301", 1001);
    EXPECT_EQ(FtsTools::normalize(decomposed, true), "");
    EXPECT_EQ(FtsTools::normalize(decomposed, false), repeat("e", 1001));
    // CR LF counts as one ASCII character.
    EXPECT_EQ(FtsTools::normalize(repeat("\r\n", 1000) + repeat("ж", 200), true),
              repeat("\r\n", 1000) + repeat("ж", 200));
    // Long texts with a little non-ASCII pass.
    EXPECT_EQ(FtsTools::normalize(repeat("Straße und weitere Worte ", 60), true),
              repeat("strasse und weitere worte ", 60));
    // Long ASCII texts are never rejected.
    EXPECT_EQ(FtsTools::normalize(repeat("A", 5000), true), repeat("a", 5000));
}

TEST(FtsToolsTest, ContentTailForms) {
    EXPECT_EQ(FtsTools::contentTailForms("/Users/ann/Docs/A.pdf", "A.pdf"),
              (std::vector<std::string>{"/users/ann/docs/a.pdf a.pdf"}));
    EXPECT_EQ(FtsTools::contentTailForms("/d/Crème.pdf", "Crème.pdf"),
              (std::vector<std::string>{"/d/creme.pdf creme.pdf", "/d/crème.pdf crème.pdf"}));
}

TEST(FtsToolsTest, CyrillicLookalikesOnTheirOwnChangeNothingElse) {
    // Step 6 alone: no lower-casing and no other rule.
    const std::pair<const char*, const char*> cases[] = {
        {"R\u0435chnung", "Rechnung"},
        {"Cr\u00e8me \u0441af\u00e9", "Cr\u00e8me caf\u00e9"}, // Latin letters beyond ASCII stay
        {"R\u0415chnung", "R\u0415chnung"},                    // the capital has no look-alike
        {"\u041c\u043e\u0441\u043a\u0432\u0430", "\u041c\u043e\u0441\u043a\u0432\u0430"},
        {"\u0430b \u0430", "ab \u0430"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(FtsTools::replaceCyrillicLookalikes(input), expected) << input;
}

TEST(FtsToolsTest, AsciiTableMarksExactlyTheChangingCharacters) {
    const auto& table = FtsTools::asciiChangedByNormalize();
    std::string marked;
    for (int code = 0; code < 128; ++code)
        if (table[static_cast<std::size_t>(code)]) marked.push_back(static_cast<char>(code));
    EXPECT_EQ(marked, "\"$',;ABCDEFGHIJKLMNOPQRSTUVWXYZ`");

    EXPECT_FALSE(FtsTools::needsRefold("plain ascii text 42-7.\n"));
    EXPECT_TRUE(FtsTools::needsRefold("caf\u00e9"));
    EXPECT_TRUE(FtsTools::needsRefold("Upper"));
    EXPECT_TRUE(FtsTools::needsRefold("a,b"));
}

TEST(FtsToolsTest, FoldReplacementTableOrder) {
    const auto& table = FtsTools::foldReplacements();
    ASSERT_EQ(table.size(), 10u);
    EXPECT_EQ(table.front().first, U'æ');
    EXPECT_EQ(table.back().second, "σ");
}

TEST(FtsToolsTest, RefoldedRowsKeepOnlyChangedNonEmptyResults) {
    const std::string longCyrillic = repeat("ж", 1500); // kept: the length rule is off
    const std::vector<RefoldCandidate> candidates = {
        {1, "already folded"}, {2, "Crème"}, {3, "\""}, {4, longCyrillic + "É"}};
    const auto rows = refoldedRows(candidates);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (RefoldedRow{2, "Crème", "creme"}));
    EXPECT_EQ(rows[1], (RefoldedRow{4, longCyrillic + "É", longCyrillic + "e"}));
}

// The diacritic step works piece by piece between ASCII scalars; it must give
// what canonical decomposition, dropping nonspacing marks and composition give
// over the whole text.
TEST(FtsToolsTest, DiacriticFoldingEqualsTheWholeTextRule) {
    const char* const alphabet[] = {"a",      "o",      " ",      "\u0303", "\u0327", "\u0301",
                                    "\u00e9", "\uac00", "\u1100", "\u1161", "\uf900", "\u0345",
                                    "\u03b1", "\u0903", "\u0915", "\u093c", "x"};
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfd = icu::Normalizer2::getNFDInstance(status);
    const auto* nfc = icu::Normalizer2::getNFCInstance(status);
    ASSERT_TRUE(U_SUCCESS(status));
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
    for (int round = 0; round < 500; ++round) {
        std::string text;
        for (int i = 0; i < 12; ++i) text += alphabet[pick(random)];
        const auto decomposed = nfd->normalize(icu::UnicodeString::fromUTF8(text), status);
        icu::UnicodeString kept;
        for (std::int32_t i = 0; i < decomposed.length();) {
            const UChar32 c = decomposed.char32At(i);
            if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
            i += U16_LENGTH(c);
        }
        std::string expected;
        nfc->normalize(kept, status).toUTF8String(expected);
        EXPECT_EQ(FtsTools::normalize(text, false), expected) << text;
    }
}

} // namespace
