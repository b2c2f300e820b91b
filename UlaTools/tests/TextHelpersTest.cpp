#include "UlaTools/TextHelpers.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

std::string repeat(std::string_view unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out.append(unit);
    return out;
}

} // namespace

// The separators are inside stored settings (sidebar configuration, transcript
// items): a changed byte makes every stored list unreadable.
TEST(TextHelpersTest, SeparatorTokensAreFixedForever) {
    EXPECT_EQ(ula::fieldSeparator(), "#_~\xC2\xA3"
                                     "fs\xC2\xA5~_#|^_!@*%_=");
    EXPECT_EQ(ula::listSeparator(), "=_%*@!_^|#_\xC2\xA2"
                                    "lsp\xC2\xA4_~#_");
    EXPECT_EQ(ula::characterCount(ula::fieldSeparator()), 19u);
    EXPECT_EQ(ula::fieldSeparator().size(), 21u);
    EXPECT_EQ(ula::characterCount(ula::listSeparator()), 20u);
    EXPECT_EQ(ula::listSeparator().size(), 22u);
    EXPECT_EQ(ula::fieldSeparator().find(ula::listSeparator()), std::string_view::npos);
    EXPECT_EQ(ula::listSeparator().find(ula::fieldSeparator()), std::string_view::npos);
    EXPECT_EQ(ula::fieldSeparator().find('/'), std::string_view::npos);
    EXPECT_EQ(ula::listSeparator().find('/'), std::string_view::npos);
}

TEST(TextHelpersTest, PackedListSurvivesBase64RoundTrip) {
    std::string packed;
    packed.append("1").append(ula::listSeparator()).append("Rechnung Müller").append(ula::fieldSeparator());
    packed.append("2").append(ula::listSeparator()).append("/home/a b/Ä.pdf").append(ula::fieldSeparator());
    const auto decoded = ula::base64DecodedUtf8(ula::base64Utf8(packed));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, packed);
}

TEST(TextHelpersTest, ContentHashIsZeroBelowOneHundredCharactersOfAnyKind) {
    const std::string hundred = repeat("a", 60) + repeat("1", 40); // letters and digits both count
    EXPECT_EQ(ula::contentHash(hundred), 0x74D4CF39u);             // FNV-1a 32-bit of the UTF-8 bytes
    EXPECT_EQ(ula::contentHash(hundred.substr(1)), 0u);

    const std::string spaces(150, ' ');
    EXPECT_EQ(ula::contentHash(spaces), 0xDFC1EFDDu);
    EXPECT_EQ(ula::contentHash(std::string(99, '.')), 0u);
    EXPECT_NE(ula::contentHash(std::string(100, '.')), 0u);

    // Counted in user-perceived characters: "é" as e + combining accent is one.
    EXPECT_EQ(ula::contentHash(repeat("e\xCC\x81", 99)), 0u);
    EXPECT_EQ(ula::contentHash(repeat("e\xCC\x81", 100)), ula::fnv1aHash(repeat("e\xCC\x81", 100)));
    // Every non-letter character becomes one space: a skin-toned emoji (two
    // scalars) is one, and so is a CRLF line end.
    const std::string thumbsUp = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    EXPECT_EQ(ula::contentHash(repeat(thumbsUp, 99)), 0u);
    EXPECT_EQ(ula::contentHash(repeat(thumbsUp, 100)), ula::fnv1aHash(repeat(thumbsUp, 100)));
    EXPECT_EQ(ula::contentHash(repeat("a", 98) + "\r\n"), 0u);
    EXPECT_EQ(ula::contentHash(repeat("a", 99) + "\r\n"), ula::fnv1aHash(repeat("a", 99) + "\r\n"));

    // The exact text is hashed: case and white space make a difference.
    const std::string upper = "A" + hundred.substr(1);
    EXPECT_NE(ula::contentHash(upper), ula::contentHash(hundred));
    // A text that is not UTF-8 cannot be encoded and gets 0.
    EXPECT_EQ(ula::contentHash(std::string(120, 'a') + "\xFF"), 0u);
}

TEST(TextHelpersTest, ContentHashOfALongTextIsDecidedAsOnTheWholeText) {
    // A line end followed by a combining accent: two characters of the text,
    // but a space and the accent make one character of its letters-and-spaces
    // form, so its first 100 characters give only 50.
    const std::string lineAndAccent = "\n\xCC\x81";
    const struct {
        std::string text;
        bool hashed;
    } cases[] = {
        {repeat("a", 100) + repeat(".", 500), true},
        {repeat(lineAndAccent, 99), false},
        {repeat(lineAndAccent, 100), true},
        {repeat(lineAndAccent, 99) + "a", true},
        {repeat(lineAndAccent, 98) + "\n", false},
        {repeat(lineAndAccent, 60) + repeat("a", 40), true},
        {repeat(lineAndAccent, 60) + repeat("a", 39), false},
        {repeat("a", 300) + "\xC3", false}, // not UTF-8 beyond the first 100 characters
        {repeat("e\xCC\x81", 100) + "\xF0\x9F\x91\x8D", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        EXPECT_EQ(ula::contentHash(c.text), c.hashed ? ula::fnv1aHash(c.text) : 0u);
    }
}

TEST(TextHelpersTest, LettersAndSpacesTurnsEveryNonLetterIntoOneSpace) {
    EXPECT_EQ(ula::lettersAndSpaces("ab-1,c\xC3\xA4"), "ab   c\xC3\xA4");
    EXPECT_EQ(ula::lettersAndSpaces("e\xCC\x81!"), "e\xCC\x81 ");
    EXPECT_EQ(ula::lettersAndSpaces("a\r\nb1\xCC\x81" "c"), "a b c");  // CRLF, and a digit with an accent
    EXPECT_EQ(ula::lettersAndSpaces(""), "");
}

TEST(TextHelpersTest, HashesMatchTheirStoredDefinitions) {
    EXPECT_EQ(ula::fnv1aHash(""), 0x811C9DC5u);
    EXPECT_EQ(ula::fnv1aHash("a"), 0xE40C292Cu);
    EXPECT_EQ(ula::djb2Hash(""), 5381u);
    EXPECT_EQ(ula::djb2Hash("a"), 5381u * 33u + 97u);
    // Over scalars, not bytes: precomposed and decomposed forms differ.
    EXPECT_EQ(ula::djb2Hash("caf\xC3\xA9"), 2090140600u);
    EXPECT_EQ(ula::djb2Hash("cafe\xCC\x81"), 255159477u);
    EXPECT_EQ(ula::djb2Hash("/home/user/Documents/Rechnung 2023.pdf"), 3962626500u); // wraps modulo 2^32
    EXPECT_EQ(ula::djb2Hash("/home/user/Documents/Rechnung 2023.pdf", 20), 3962626500u % 20u);
    EXPECT_THROW(ula::djb2Hash("x", 0), std::invalid_argument);
    EXPECT_EQ(ula::unicodeScalarValues("a\xC3\xA9\xF0\x9F\x91\x8D"), (std::vector<std::uint32_t>{0x61, 0xE9, 0x1F44D}));
}

TEST(TextHelpersTest, DigitGroupsAreRunsOfDecimalDigits) {
    struct Case {
        std::string text;
        std::vector<std::string> groups;
    };
    const std::vector<Case> cases = {
        {"Invoice 2023-0042, total 1.234,56 EUR", {"2023", "0042", "1", "234", "56"}},
        {"12-34 5.6", {"12", "34", "5", "6"}},
        {"no digits here", {}},
        {"", {}},
        {"7", {"7"}},
        {"a1b1c", {"1", "1"}},
        // Decimal digits of other scripts count (Arabic-Indic, full-width);
        // superscripts are not decimal digits.
        {"\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA3 x\xC2\xB2 \xEF\xBC\x91\xEF\xBC\x92",
         {"\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA3", "\xEF\xBC\x91\xEF\xBC\x92"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ula::digitGroups(c.text), c.groups) << c.text;
    EXPECT_EQ(ula::digitGroups("12-34 5.6", " "), "12 34 5 6");
    EXPECT_EQ(ula::digitsOnly("12-34 5.6"), "123456");
    EXPECT_EQ(ula::digitsOnly("none"), "");
}

TEST(TextHelpersTest, SearchPreparation) {
    EXPECT_EQ(ula::removingNumbers("Total 12,50 EUR"), "Total EUR");
    EXPECT_EQ(ula::removingNumbers("  3 a  1.5  b 7 "), "a  b");
    EXPECT_EQ(ula::removingNumbers("A4B 2x"), "A4B 2x"); // not at word boundaries
    EXPECT_EQ(ula::normalizeHyphenation("e-mail"), "e mail");
    EXPECT_EQ(ula::normalizeHyphenation("-5"), " 5");
    EXPECT_EQ(ula::normalizeHyphenation("A-1"), "A 1");
    EXPECT_EQ(ula::normalizeHyphenation("5-"), "5-");
    EXPECT_EQ(ula::normalizeHyphenation("a - b"), "a - b");
    EXPECT_EQ(ula::normalizeHyphenation("M\xC3\xBCller-L\xC3\xBC"
                                        "denscheid"),
              "M\xC3\xBCller L\xC3\xBC"
              "denscheid");
    EXPECT_EQ(ula::removingBackslashes(R"(a\b\\c)"), "abc");
}

TEST(TextHelpersTest, Base64) {
    EXPECT_EQ(ula::base64Utf8(""), "");
    EXPECT_EQ(ula::base64Utf8("Gr\xC3\xBC\xC3\x9F"
                              "e \xE2\x82\xAC"),
              "R3LDvMOfZSDigqw=");
    EXPECT_EQ(ula::base64Utf8("ab"), "YWI=");
    EXPECT_EQ(ula::base64DecodedUtf8("YWI="), "ab");
    EXPECT_EQ(ula::base64DecodedUtf8(""), "");
    for (const char* bad : {"not base64!", "YWI", "YW=I", "Y===", "YWI=YWI=", "YW I"}) {
        EXPECT_EQ(ula::base64DecodedUtf8(bad), std::nullopt) << bad;
        EXPECT_EQ(ula::base64Decoded(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(ula::base64DecodedUtf8("/w=="), std::nullopt); // 0xFF is not UTF-8
    EXPECT_EQ(ula::base64Decoded("/w=="), "\xff");

    // White space skipped wherever it stands (a no-break space and U+2028
    // included); any other byte refuses the text.
    EXPECT_EQ(ula::base64DecodedSkippingWhitespace(" Y W\r\nI =\t"), "ab");
    EXPECT_EQ(ula::base64DecodedSkippingWhitespace("YW\u00a0I=\u2028"), "ab");
    EXPECT_EQ(ula::base64DecodedSkippingWhitespace(" \n\v"), "");
    for (const char* bad : {"YW\u0301I=", " \u0301YWI=", "YW\xffI=", "YW\xc2", "YWI=!", "YWI= YWI=", "Y W I", "YW==="})
        EXPECT_EQ(ula::base64DecodedSkippingWhitespace(bad), std::nullopt) << bad;
}

TEST(TextHelpersTest, OccurrencesCountCanonicallyEqualCharacters) {
    EXPECT_EQ(ula::occurrences("banana", "a"), 3u);
    EXPECT_EQ(ula::occurrences("caf\xC3\xA9 cafe\xCC\x81 cafe", "\xC3\xA9"), 2u);
    EXPECT_EQ(ula::occurrences("", "a"), 0u);
}

TEST(TextHelpersTest, AlphanumericAndNonAsciiScalars) {
    const struct {
        const char* text;
        bool alphanumeric;
        bool nonAscii;
    } cases[] = {
        {"", false, false},
        {"!?-+ .,;:()[]", false, false},
        {"\xE2\x82\xAC\xE2\x80\x93 \xC2\xA7", false, true}, // € – §: symbols and punctuation only
        {"--7--", true, false},
        {"  x ", true, false},
        {"\xC3\xA4", true, true},                  // ä
        {"\xD0\x96", true, true},                  // Cyrillic Zhe
        {"\xE6\x97\xA5", true, true},             // a CJK ideograph
        {"\xD9\xA3", true, true},                  // Arabic-Indic digit three
        {"\xF0\x9F\x98\x80", false, true},       // an emoji
        {"plain ascii text", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ula::containsAlphanumeric(c.text), c.alphanumeric) << c.text;
        EXPECT_EQ(ula::containsNonAsciiScalar(c.text), c.nonAscii) << c.text;
    }
}

TEST(TextHelpersTest, LowercasingAsciiAndBeyond) {
    // Every ASCII byte, NUL included, in a text long enough for the
    // eight-byte scan: only A to Z change.
    std::string ascii;
    for (int c = 0; c < 128; ++c) ascii.push_back(static_cast<char>(c));
    std::string expected = ascii;
    for (char& c : expected)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    EXPECT_EQ(ula::lowercased(ascii), expected);

    const struct {
        std::string_view text;
        std::string_view lower;
    } cases[] = {
        {"", ""},
        {"README.TXT", "readme.txt"},
        {"\xC3\x84RGER \xC3\x9C", "\xC3\xA4rger \xC3\xBC"}, // Ärger Ü
        {"ISTANBUL \xC4\xB0", "istanbul i\xCC\x87"},        // the dotted capital I, by the root locale
        {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1"}, // ΣΟΦΙΑ
        {"AB\xFF", "ab\xEF\xBF\xBD"}, // an invalid byte reads as U+FFFD
    };
    for (const auto& c : cases) EXPECT_EQ(ula::lowercased(c.text), c.lower) << c.text;
}

TEST(TextHelpersTest, PrefixCountsCharacters) {
    const std::string text = "a\xC3\xA9"
                             "e\xCC\x81\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"
                             "z"; // a é é 👍🏽 z
    EXPECT_EQ(ula::characterCount(text), 5u);
    EXPECT_EQ(ula::prefix(text, 5), text);
    EXPECT_EQ(ula::prefix(text, 4), text.substr(0, text.size() - 1));
    EXPECT_EQ(ula::prefix(text, 0), "");
}

// Each thread walks characters with its own iterator: threads that start
// counting at the same time, with no character work before them in the
// process, all get the right counts and share no iterator state.
TEST(TextHelpersTest, ThreadsCountCharactersAtTheSameTime) {
    const std::string cluster = "e\xCC\x81\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"; // é 👍🏽
    std::vector<std::size_t> wrong(4, 0);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < wrong.size(); ++t)
            threads.emplace_back([&, t] {
                const std::string text = repeat(cluster, static_cast<int>(t) + 1) + "z";
                for (int round = 0; round < 50; ++round) {
                    if (ula::characterCount(text) != 2 * (t + 1) + 1) ++wrong[t];
                    if (ula::prefix(text, 2) != cluster) ++wrong[t];
                }
            });
    }
    EXPECT_EQ(wrong, std::vector<std::size_t>(4, 0));
}

// The search preparation patterns are compiled once and shared: threads that
// prepare different texts at the same time, the first of them compiling the
// patterns, each get their own text's answer.
TEST(TextHelpersTest, ThreadsPrepareSearchTextsAtTheSameTime) {
    struct Case {
        std::string text, withoutNumbers, hyphensNormalised;
    };
    const std::vector<Case> cases = {
        {"e-mail 12,50 EUR", "e-mail EUR", "e mail 12,50 EUR"},
        {"A-1 Total 3.5", "A- Total", "A 1 Total 3.5"},
        {"M\xC3\xBCller-L\xC3\xBC 7 x", "M\xC3\xBCller-L\xC3\xBC x", "M\xC3\xBCller L\xC3\xBC 7 x"},
        {"a - b 2x -5", "a - b 2x -", "a - b 2x  5"},
    };
    std::vector<std::size_t> wrong(cases.size(), 0);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < cases.size(); ++t)
            threads.emplace_back([&, t] {
                for (int round = 0; round < 200; ++round) {
                    if (ula::removingNumbers(cases[t].text) != cases[t].withoutNumbers) ++wrong[t];
                    if (ula::normalizeHyphenation(cases[t].text) != cases[t].hyphensNormalised) ++wrong[t];
                }
            });
    }
    EXPECT_EQ(wrong, std::vector<std::size_t>(cases.size(), 0));
}

TEST(TextHelpersTest, TrimmingWhitespaceKeepsLineEnds) {
    EXPECT_EQ(ula::trimmingWhitespace(" \t a b \t\n"), "a b \t\n");
    EXPECT_EQ(ula::trimmingWhitespace(" \t "), "");
}
