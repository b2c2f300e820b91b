// Text of bodies and parts: charsets, HTML, calendars, whitespace, the
// text-like attachment kinds and attached messages.
#include "Trovix/mail/MailAttachmentTextExtractor.hpp"

#include "TestSupport/Subprocess.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace trovix::mail {
namespace {

using Extractor = MailAttachmentTextExtractor;

// The charset may come as a parameter, quoted or not, or as a bare name, in any case. Names that
// are a subset map to the larger set, such as gbk to GB18030, and an unknown or missing one gives
// UTF-8. This is only the fixed table: iso-8859-13 is Latin-1 here, while decodeText reads it
// properly with ICU.
TEST(MailTextDecodingTest, encodingFromContentType) {
    const std::pair<const char*, MailTextEncoding> cases[] = {
        {"text/plain", MailTextEncoding::utf8},
        {"text/plain; charset=iso-8859-2", MailTextEncoding::isoLatin2},
        {"text/plain; charset=ISO-8859-15", MailTextEncoding::isoLatin9},
        {"text/plain; charset=iso-8859-13", MailTextEncoding::isoLatin1},
        {"latin1", MailTextEncoding::isoLatin1},
        {"text/html; charset=\"Windows-1252\"", MailTextEncoding::windowsCP1252},
        {"cp1251", MailTextEncoding::windowsCP1251},
        {"text/plain; charset=koi8-r", MailTextEncoding::koi8r},
        {"text/plain; charset=Shift_JIS", MailTextEncoding::shiftJIS},
        {"text/plain; charset=gbk", MailTextEncoding::gb18030},
        {"text/plain; charset=us-ascii", MailTextEncoding::ascii},
        {"text/plain; charset=x-unknown", MailTextEncoding::utf8},
    };
    for (const auto& [contentType, encoding] : cases)
        EXPECT_EQ(Extractor::encoding(contentType), encoding) << contentType;
}

TEST(MailTextDecodingTest, everyCharsetNameReadsAsThatCharset) {
    // Each name of the fixed table, and the charsets ICU's data lacks: bytes
    // written by Python's codec of that name read back as the text. gb2312
    // and gbk are read as GB18030, euc-kr as windows-949, which hold them.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"utf-8", "Gr\xC3\xBC\xC3\x9F"
                  "e \xE2\x82\xAC"},
        {"utf8", "Gr\xC3\xBC\xC3\x9F"
                 "e"},
        {"utf-16", "Gr\xC3\xBC\xC3\x9F"
                   "e \xE2\x82\xAC"},
        {"iso-8859-15", "Preis 5 \xE2\x82\xAC, \xC5\x92uvre \xC5\x93 \xC5\xA0\xC5\xA1 \xC5\xBD\xC5\xBE \xC5\xB8"},
        {"iso-8859-2", "\xC5\x81\xC3\xB3"
                       "d\xC5\xBA \xC5\xA1\xC4\x8D"},
        {"iso-8859-1", "caf\xC3\xA9 \xC2\xA4 \xC2\xBC"},
        {"latin1", "caf\xC3\xA9 \xC2\xA4"},
        {"windows-1252", "\xE2\x80\x9EZitat\xE2\x80\x9C \xE2\x82\xAC \xE2\x80\x93"},
        {"windows-1250", "\xC5\xA0koda \xC5\xBE\xC3\xA1k \xE2\x80\x9E"},
        {"windows-1251", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"cp1251", "\xD0\xBC\xD0\xB8\xD1\x80"},
        {"koi8-r", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"shift_jis", "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x82\xBF\xE3\x83\xAF\xE3\x83\xBC"},
        {"shift-jis", "\xE6\x9D\xB1\xE4\xBA\xAC"},
        {"sjis", "\xE6\x9D\xB1\xE4\xBA\xAC"},
        {"euc-jp", "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x82\xBF\xE3\x83\xAF\xE3\x83\xBC"},
        {"gb2312", "\xE5\x8C\x97\xE4\xBA\xAC"},
        {"gbk", "\xE5\x8C\x97\xE4\xBA\xAC"},
        {"gb18030", "\xE5\x8C\x97\xE4\xBA\xAC"},
        {"big5", "\xE8\x87\xBA\xE5\x8C\x97"},
        {"euc-kr", "\xEC\x84\x9C\xEC\x9A\xB8 5 \xE2\x82\xAC"},
        {"utf-32", "Gr\xC3\xBC\xC3\x9F"
                   "e \xE2\x82\xAC"},
        {"us-ascii", "plain"},
        {"ascii", "plain"},
        {"iso-8859-16", "\xC8\x98tiin\xC8\x9B\xC4\x83 \xC3\xAEn Rom\xC3\xA2nia \xE2\x82\xAC"},
        {"latin10", "\xC8\x99\xC8\x9B"},
        {"koi8-t", "\xD2\x9A\xD0\xB0\xD2\x93\xD0\xB0\xD0\xB7 \xD1\x81\xD2\xB3"},
        {"PTCP154", "\xD2\x9A\xD0\xB0\xD0\xB7\xD0\xB0\xD2\x9B\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD"},
        {"kz-1048", "\xD2\x9A\xD0\xB0\xD0\xB7\xD0\xB0\xD2\x9B\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD"},
    };
    // Built as JSON so that the texts reach Python as one argument without any quoting. Since
    // pairs is an array, a list of two strings is added as an inner array, not as an object
    // member.
    nlohmann::json pairs = nlohmann::json::array();
    for (const auto& [name, text] : cases) pairs.push_back({name, text});
    // Python encodes each text and answers in hex, as raw bytes wouldn't survive JSON. Its utf-16
    // and utf-32 codecs put a byte-order mark first, so those two rows also check that the mark is
    // obeyed and doesn't show up in the text.
    const auto python = testsupport::runSubprocess(
        {"python3", "-c",
         "import sys, json\nprint(json.dumps([t.encode(n).hex() for n, t in json.loads(sys.argv[1])]))", pairs.dump()});
    // Python is part of the test: without python3 on the path it stops here, before the output is
    // parsed.
    ASSERT_EQ(python.exitCode, 0);
    const auto encoded = nlohmann::json::parse(python.output).get<std::vector<std::string>>();
    ASSERT_EQ(encoded.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string bytes;
        // Turns each pair of hex digits back into a byte, "4772" into 0x47 and 0x72, which is
        // "Gr". Testing k + 1 keeps substr from reading half a pair at the end.
        for (std::size_t k = 0; k + 1 < encoded[i].size(); k += 2)
            bytes.push_back(static_cast<char>(std::stoi(encoded[i].substr(k, 2), nullptr, 16)));
        const auto& [name, text] = cases[i];
        EXPECT_EQ(Extractor::decodeText(bytes, "text/plain; charset=" + name), text) << name;
        // Quotes around the charset name must make no difference.
        EXPECT_EQ(Extractor::decodeText(bytes, "text/plain; charset=\"" + name + "\""), text) << name;
    }
}

TEST(MailTextDecodingTest, aBrokenSequenceCostsOnlyItselfAsPythonReadsIt) {
    // Python's reading with errors="replace"; the whole text used to become
    // Latin-1. UTF-8 and US-ASCII labels that don't hold stay Latin-1.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"shift_jis", "\x93\x8C\x8B\x9E\xFF\x83^\x83\x8F\x81[ Tokyo"},
        {"euc-kr", "\xBC\xAD\xBF\xEF \xBC\xAD\xBF\xEF\xB0"},
        {"iso-8859-7", "\xC1\xE8\xDE\xED\xE1 \xD2 \xC1\xE8\xDE\xED\xE1"},
        {"gb18030", "\xB1\xB1\xBE\xA9\x81"},
        {"big5", "\xBBO\xA5_\xA4"},
        {"iso-2022-jp", "\x1B$BEl5~\x1B(B Tokio \x1B$B\x7F\x7F\x1B(B \x1B$B%?%o!<\x1B(B"},
    };
    // These bytes aren't valid UTF-8, and the JSON library refuses to write such strings, so they
    // travel as "name:hex" entries parted by spaces.
    std::string hexes;
    for (const auto& [name, bytes] : cases) {
        hexes += name + ":";
        // Reads the bytes as unsigned: a signed char above 0x7F would give a negative index into
        // digits. 0x93 becomes "9" from the upper four bits and "3" from the lower.
        for (const unsigned char c : bytes) {
            static constexpr char digits[] = "0123456789abcdef";
            hexes += digits[c >> 4];
            hexes += digits[c & 15];
        }
        // The space left at the end does no harm, since Python's split() without an argument
        // ignores it.
        hexes += " ";
    }
    // With errors='replace' Python puts U+FFFD for what it can't read and goes on after it. How
    // many bytes one such mark stands for differs between codecs, so the expected texts come from
    // Python and aren't written out here.
    const auto python = testsupport::runSubprocess(
        {"python3", "-c",
         "import sys, json\nprint(json.dumps([bytes.fromhex(h).decode(n, errors='replace') for n, h in "
         "(p.split(':') for p in sys.argv[1].split())]))",
         hexes});
    ASSERT_EQ(python.exitCode, 0);
    const auto expected = nlohmann::json::parse(python.output).get<std::vector<std::string>>();
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(Extractor::decodeText(cases[i].second, "text/plain; charset=" + cases[i].first), expected[i])
            << cases[i].first;
    // The byte 0xE9 announces a longer UTF-8 sequence that doesn't come, so the label doesn't hold
    // and the byte is read as Latin-1, which gives é instead of a replacement mark.
    EXPECT_EQ(Extractor::decodeText("caf\xE9", "text/plain; charset=utf-8"), "caf\xC3\xA9");
    // UTF-8 with a few 8-bit bytes: the UTF-8 stays, each other byte is Latin-1.
    EXPECT_EQ(Extractor::decodeText("Gr\xFC\xDF"
                                    "e \xC3\xBC \xE2\x82",
                                    "text/plain; charset=utf-8"),
              "Gr\xC3\xBC\xC3\x9F"
              "e \xC3\xBC \xC3\xA2\xC2\x82");
}

TEST(MailTextDecodingTest, decodeTextPrefersUtf8OnlyWhereTheDeclaredReadingLooksMisdecoded) {
    // The literal is split before the e because a hex escape goes on for as long as hex digits
    // follow; \x9Fe would be a single number too large for a char.
    const std::string utf8 = "Gr\xC3\xBC\xC3\x9F"
                             "e";
    // Read as Windows-1252 these bytes would show pairs such as Ã¼ where ü was meant. That reading
    // looks misdecoded and the bytes are valid UTF-8, so the declared charset is overruled.
    EXPECT_EQ(Extractor::decodeText(utf8, "text/plain; charset=windows-1252"), utf8);
    // Valid UTF-8 whose Windows-1252 reading shows none of the marks: the declared charset wins.
    EXPECT_EQ(Extractor::decodeText("\xC3\x97", "text/plain; charset=windows-1252"), "\xC3\x83\xE2\x80\x94");
    // 0xE9 alone isn't valid UTF-8, so there is nothing to prefer and the declared charset is
    // used.
    EXPECT_EQ(Extractor::decodeText("caf\xE9", "text/plain; charset=windows-1252"), "caf\xC3\xA9");
    // Neither UTF-8 nor valid in the declared charset: ISO-8859-1.
    EXPECT_EQ(Extractor::decodeText("caf\xE9", "text/plain; charset=us-ascii"), "caf\xC3\xA9");
    // This is Grüße in UTF-8, read as Windows-1252 and written as UTF-8 again: ü turned into Ã¼
    // and ß into ÃŸ.
    EXPECT_TRUE(Extractor::looksMisdecoded("Gr\xC3\x83\xC2\xBC\xC3\x83\xC5\xB8"
                                           "e"));
    EXPECT_FALSE(Extractor::looksMisdecoded(utf8));
}

TEST(MailTextDecodingTest, htmlToText) {
    // A closing p and a br give a newline, other tags a space, and script and style go with their
    // content. Tag names are matched in lower case only, so BR gives a mere space and the text
    // inside SCRIPT is kept. Anything from < to the next > counts as a tag, even in "a < b and c >
    // d". An opening without an end is dropped as a single tag, or stays if no > follows.
    // References are decoded last, so &lt;b&gt; ends up as the text <b>.
    const std::pair<std::string, std::string> cases[] = {
        {"<p>a</p><p>b</p>", " a\n b\n"},
        {"a<br>b<br/>c<BR>d", "a\nb\nc d"},
        {"x<script type=\"t\">var a = '<p>';</script>y<style>p{}</style>z<!-- <b>c</b> -->w", "x y z w"},
        {"<SCRIPT>kept</SCRIPT>", " kept "},
        {"caf&eacute; &lt;b&gt;", "caf\xC3\xA9 <b>"},
        {"a < b and c > d", "a   d"},
        {"unclosed <script> and <!-- comment", "unclosed   and <!-- comment"},
    };
    for (const auto& [html, text] : cases) EXPECT_EQ(Extractor::htmlToText(html), text) << html;
}

// Old names count without their semicolon and as the longest listed prefix, so &eacutex gives éx
// and &notit; gives ¬it;. Numbers from 128 up are read as Windows-1252, so &#128; is the euro
// sign, and &#0; becomes U+FFFD. The text is decoded once: &amp;lt; gives &lt; and not <.
TEST(MailTextDecodingTest, characterReferencesDecodeAsPythonsHtmlUnescapeDecodesThem) {
    // French, Spanish and Nordic names, the legacy names without ";" and the
    // longest listed prefix, numbers HTML reads otherwise, and what is no
    // reference at all.
    const std::vector<std::string> cases{
        "caf&eacute; &Oslash;re Espa&ntilde;a &iexcl;Hola! &aelig;bler &aring;r &Auml;rger &szlig;",
        "&nbsp;&amp;&lt;&gt;&quot;&#39;&apos;&euro;&hellip;&mdash;&laquo;&raquo;&bdquo;&ldquo;",
        "&#228; &#xE4; &#Xe4; &#0000228; &#228 &#xe4",
        "&eacute &eacutex &notit; &ampfoo &AMP; &Amp;",
        "&#55296; &#x110000; &#99999999999999999999; &#0; &#13; &#128; &#150; &#1; &#x7F; &#xFFFE; &#65279;",
        "&unknown; &; &#; &#x; &# 65; & amp; &&amp;& &#0x41 &amp;lt; &amp;#246; &",
        "&NotEqualTilde; &fjlig; &bne; &ThickSpace; &zwj; &Cfr; &nGt;",
        "&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa; &lt\xC3\xA9; &\xC3\xA9"
        "acute;",
    };
    const auto python = testsupport::runSubprocess(
        {"python3", "-c",
         "import sys, json, html\nprint(json.dumps([html.unescape(s) for s in json.loads(sys.argv[1])]))",
         nlohmann::json(cases).dump()});
    ASSERT_EQ(python.exitCode, 0);
    const auto expected = nlohmann::json::parse(python.output).get<std::vector<std::string>>();
    ASSERT_EQ(expected.size(), cases.size());
    // The cases hold no < or > of their own, so htmlToText has no tags to take out and its result
    // can be compared with plain unescaping.
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(Extractor::htmlToText(cases[i]), expected[i]) << cases[i];
}

TEST(MailTextDecodingTest, normalizeWhitespace) {
    // A run of spaces and tabs becomes one space, three or more newlines become two, and both ends
    // are trimmed.
    EXPECT_EQ(Extractor::normalizeWhitespace("a \t b\n\n\n\nc  "), "a b\n\nc");
    // Spaces at the start and end of each line go as well, before blank lines are counted, and the
    // carriage return goes with them.
    EXPECT_EQ(Extractor::normalizeWhitespace(" a\n b \n\n\n\n c\r\n"), "a\nb\n\nc");
    EXPECT_EQ(Extractor::normalizeWhitespace("  \n\t "), "");
}

TEST(MailTextDecodingTest, calendarKeepsEightPropertiesAndUnfolds) {
    // One line for each rule: UID and X-ALT-DESC aren't among the kept properties, names match in
    // any case and come out in upper case, and parameters such as TZID are dropped. "Te" and the
    // indented "xt" are one folded line and become "Text". LOCATION has no colon and the line
    // after it no name, so both go. The value starts after the first colon, so later colons in the
    // URL stay.
    const std::string calendar = "BEGIN:VEVENT\r\n"
                                 "UID:1\r\n"
                                 "summary:Team meeting\\, room 2\r\n"
                                 "DTSTART;TZID=Europe/Berlin:20240101T100000\r\n"
                                 "DESCRIPTION:Erste Zeile\\nzweite\\; dritte \\\\ Ende und ein sehr langer Te\r\n"
                                 " xt\r\n"
                                 "X-ALT-DESC;FMTTYPE=text/html:<p>x</p>\r\n"
                                 "LOCATION\r\n"
                                 ";:leer\r\n"
                                 "URL:https://example.com/a:b\n"
                                 "END:VEVENT";
    // Escapes are undone in the values: \n becomes a line break, and the backslash goes from \,
    // and \; while a double one leaves one.
    EXPECT_EQ(Extractor::calendarText(calendar), "SUMMARY: Team meeting, room 2\n"
                                                 "DTSTART: 20240101T100000\n"
                                                 "DESCRIPTION: Erste Zeile\nzweite; dritte \\ Ende und ein sehr "
                                                 "langer Text\n"
                                                 "URL: https://example.com/a:b");
    // A calendar with nothing to keep gives an empty string here; text() below turns that into no
    // value.
    EXPECT_EQ(Extractor::calendarText("BEGIN:VCALENDAR\nEND:VCALENDAR"), "");
}

TEST(MailTextDecodingTest, textOfABody) {
    struct Case {
        const char* name;
        std::string body;
        // No value means the header is missing, and the body is then read as plain text.
        std::optional<std::string> contentType;
        std::optional<std::string> transferEncoding;
        // No value means there is nothing to index: an empty or blank body, tags without text, or
        // a multipart without any text part. An empty string isn't returned in these cases.
        std::optional<std::string> text;
    };
    // The order of steps matters: the transfer encoding is undone first, then the charset is read,
    // then HTML is turned into text and white space is tidied. For "Gr=FC=DFe" this means =FC
    // becomes the byte 0xFC, which Latin-1 reads as ü. Read the other way round, the charset step
    // would see just the letters of the encoding.
    const Case cases[] = {
        {"plain, no headers", "  Hallo  \n\n\n Welt ", std::nullopt, std::nullopt, "Hallo\n\nWelt"},
        {"quoted-printable Latin-1", "Gr=FC=DFe", "text/plain; charset=iso-8859-1", "Quoted-Printable",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"base64 HTML", "PHA+SGk8L3A+", "text/html", "base64", "Hi"},
        {"HTML of tags only", "<html><body></body></html>", "text/html", std::nullopt, std::nullopt},
        {"empty", "", "text/plain", std::nullopt, std::nullopt},
        {"blank", " \n ", "text/plain", std::nullopt, std::nullopt},
        {"calendar", "BEGIN:VEVENT\nSUMMARY:S\nEND:VEVENT", "text/calendar", std::nullopt, "SUMMARY: S"},
        {"calendar without properties", "BEGIN:VEVENT\nEND:VEVENT", "text/calendar", std::nullopt, std::nullopt},
        {"multipart: blank text parts fall through to HTML",
         "--b\nContent-Type: text/plain\n\n \n--b\nContent-Type: text/html\n\n<p>Hallo <b>Welt</b></p>\n--b--",
         "Multipart/Alternative; boundary=b", std::nullopt, "Hallo Welt"},
        {"multipart: several text parts",
         "--b\nContent-Type: text/plain\n\neins\n--b\nContent-Type: text/plain\n\nzwei\n--b--",
         "multipart/mixed; boundary=b", std::nullopt, "eins\n\nzwei"},
        {"multipart: no text at all", "--b\nContent-Type: image/png\n\nxyz\n--b--", "multipart/mixed; boundary=b",
         std::nullopt, std::nullopt},
        {"multipart without boundary: its body is the text", "Hallo =C3=BCber alles", "multipart/mixed",
         "quoted-printable",
         "Hallo \xC3\xBC"
         "ber alles"},
        {"multipart with an empty boundary", "Hallo", "multipart/alternative; boundary=\"\"", std::nullopt, "Hallo"},
        // Charsets outside the fixed table are read with ICU, not taken for UTF-8 or Latin-1.
        {"iso-2022-jp", "\x1B$BEl5~%?%o!<\x1B(B", "text/plain; charset=\"ISO-2022-JP\"", "7bit",
         "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x82\xBF\xE3\x83\xAF\xE3\x83\xBC"},
        {"iso-8859-15 quoted-printable", "Preis 5 =A4, =BCuvre", "text/plain; charset=ISO-8859-15", "quoted-printable",
         "Preis 5 \xE2\x82\xAC, \xC5\x92uvre"},
        {"iso-8859-15 base64 HTML", "PHA+UHJlaXMgNSCkPC9wPg==", "text/html; charset=iso-8859-15", "base64",
         "Preis 5 \xE2\x82\xAC"},
        {"iso-8859-15 parts of a multipart",
         "--b\nContent-Type: text/plain; charset=iso-8859-15\nContent-Transfer-Encoding: 8bit\n\nPreis 5 \xA4\n--b--",
         "multipart/mixed; boundary=b", std::nullopt, "Preis 5 \xE2\x82\xAC"},
        {"iso-8859-13, not the table's Latin-1",
         "Sitzung \xFC"
         "ber \xC0\xFEuolas",
         "text/plain; charset=iso-8859-13", std::nullopt,
         "Sitzung \xC3\xBC"
         "ber \xC4\x84\xC5\xBEuolas"},
        {"a name ICU doesn't know: UTF-8", "\xC3\xBC", "text/plain; charset=x-unknown", std::nullopt, "\xC3\xBC"},
        {"a digest: every message's own text, not its header lines",
         "--d\n\nFrom: a@x\nSubject: eins\n\nApfelbaum\n--d\nContent-Type: message/rfc822\n\nFrom: b@x\n"
         "Content-Type: text/html; charset=iso-8859-15\nContent-Transfer-Encoding: quoted-printable\n\n"
         "<p>Birnbaum =A4</p>\n--d\nContent-Type: text/plain\n\nKirschbaum\n--d--",
         "multipart/digest; boundary=d", std::nullopt, "Apfelbaum\n\nBirnbaum \xE2\x82\xAC\n\nKirschbaum"},
        {"a digest inside a mixed message",
         "--o\nContent-Type: text/plain\n\nThemen\n--o\nContent-Type: Multipart/Digest; boundary=d\n\n"
         "--d\n\nSubject: eins\n\nApfelbaum\n--d\n\nSubject: zwei\n\nBirnbaum\n--d--\n--o--",
         "multipart/mixed; boundary=o", std::nullopt, "Themen\n\nApfelbaum\n\nBirnbaum"},
        {"iso-2022-jp parts of a multipart",
         "--b\nContent-Type: text/plain; charset=iso-2022-jp\n\n\x1B$BEl5~\x1B(B\n--b--", "multipart/mixed; boundary=b",
         std::nullopt, "\xE6\x9D\xB1\xE4\xBA\xAC"},
    };
    // In a multipart the plain parts are joined with a blank line between them, and HTML is used
    // only where they are all blank. Without a usable boundary the body itself is the text. Parts
    // of a digest are messages by default, so their header lines must not show up, while a part
    // marked text/plain is still read as such.
    for (const auto& c : cases) EXPECT_EQ(Extractor::text(c.body, c.contentType, c.transferEncoding), c.text) << c.name;
}

TEST(MailTextDecodingTest, hostileHtmlCostsLinearTime) {
    // Openings without their closings: a backtracking search would rescan the
    // rest of the text from each of them.
    std::string html;
    // 22 characters a hundred thousand times over, so about 2.2 million, without a single >. No
    // time is asserted; a search that starts anew at each opening would show as a test that hardly
    // ends.
    for (int i = 0; i < 100000; ++i) html += "<script <!-- <style <a";
    html += "</script>";
    const auto text = Extractor::htmlToText(html);
    // The only > is the last character, so everything from the first < up to it is one tag and
    // becomes one space.
    EXPECT_EQ(text, " ");
    std::string brackets(300000, '<');
    // Without any > none of these is a tag, and the text must come back unchanged.
    EXPECT_EQ(Extractor::htmlToText(brackets), brackets);
    std::string references;
    // Each decoded & stands right before the next reference. It must be taken as finished text and
    // not as the start of another reference, or the result would be more than A& repeated.
    for (int i = 0; i < 200000; ++i) references += "&#65;&amp;";
    std::string decoded;
    for (int i = 0; i < 200000; ++i) decoded += "A&";
    EXPECT_EQ(Extractor::htmlToText(references), decoded);
}

TEST(MailTextKindsTest, textKind) {
    // Combines the file name and the MIME type of a part; no kind means that the part isn't read
    // as a text attachment.
    struct Case {
        std::optional<std::string> fileName;
        const char* mimeType;
        std::optional<MailAttachmentTextKind> kind;
    };
    // The extension decides where the type says nothing, in any case of letters, and a text-like
    // type still counts with another extension: report.pdf sent as application/json is plain.
    // Unnamed text/plain and text/html have no kind, as such parts are what text() reads as the
    // body, and an empty name counts as none. Other types such as text/csv or message/rfc822 need
    // no name.
    const Case cases[] = {
        {"notes.TXT", "application/octet-stream", MailAttachmentTextKind::plain},
        {"data.yml", "application/octet-stream", MailAttachmentTextKind::plain},
        {"brief.rtf", "application/octet-stream", MailAttachmentTextKind::rtf},
        {"seite.HTM", "application/octet-stream", MailAttachmentTextKind::html},
        {"nachricht.eml", "application/octet-stream", MailAttachmentTextKind::eml},
        {std::nullopt, "text/plain", std::nullopt},
        {"a.bin", "text/plain", MailAttachmentTextKind::plain},
        {"report.pdf", "application/json", MailAttachmentTextKind::plain},
        {std::nullopt, "message/rfc822", MailAttachmentTextKind::eml},
        {std::nullopt, "text/html", std::nullopt},
        {"", "text/html", std::nullopt},
        {"x", "TEXT/HTML", MailAttachmentTextKind::html},
        {std::nullopt, "text/rtf", MailAttachmentTextKind::rtf},
        {std::nullopt, "text/csv", MailAttachmentTextKind::plain},
        {"bild.png", "image/png", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Extractor::textKind(c.fileName, c.mimeType), c.kind) << c.fileName.value_or("-") << " " << c.mimeType;
}

TEST(MailTextKindsTest, utf16TextFilesAreReadByByteOrderMarkOrByTheirZeroBytes) {
    // Writes UTF-16 bytes without a mark, in the order asked for: the euro sign U+20AC is AC 20 in
    // little-endian and 20 AC in big-endian order.
    const auto utf16 = [](std::u16string_view text, bool littleEndian) {
        std::string bytes;
        for (const char16_t unit : text) {
            const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
            // The braces build a string of these two characters, zero bytes included; a C string
            // would end at the zero that each Latin letter has as its high byte.
            bytes += littleEndian ? std::string{low, high} : std::string{high, low};
        }
        return bytes;
    };
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE2\x82\xAC";
    const std::u16string units = u"Grüße aus Köln €";
    // Without a mark the zero bytes give the order away: Latin letters have theirs second in
    // little-endian text and first in big-endian. The last row needs its length of 7, since it
    // holds zeros. After the mark come A, the half pair D800 and a single byte B, and the last two
    // each become U+FFFD.
    const std::pair<std::string, std::string> cases[] = {
        {"\xFF\xFE" + utf16(units, true), text},  // Windows' "Unicode"
        {"\xFE\xFF" + utf16(units, false), text}, // big-endian with mark
        {utf16(units, true), text},                 // no mark: the zero bytes tell
        {utf16(units, false), text},
        {"\xEF\xBB\xBF" + text, text},           // UTF-8 with mark
        {std::string("\xFF\xFE" "A\x00\x00\xD8" "B", 7), "A\xEF\xBF\xBD\xEF\xBF\xBD"}, // a lone surrogate, a cut unit
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(Extractor::plainText(bytes), expected);
    // HTML goes through the same detection, so the tags are found only after the UTF-16 has been
    // decoded.
    EXPECT_EQ(Extractor::htmlText("\xFF\xFE" + utf16(u"<p>Hallo</p>", true)), "Hallo");
    // A body whose label says otherwise.
    EXPECT_EQ(Extractor::decodeText("\xFF\xFE" + utf16(units, true), "text/plain; charset=windows-1252"), text);
}

TEST(MailTextKindsTest, readers) {
    testsupport::TempHome home; // the RTF failure is logged
    // An empty file gives no value, while white space alone is kept as text, as further down
    // nothing is trimmed.
    EXPECT_EQ(Extractor::plainText(""), std::nullopt);
    EXPECT_EQ(Extractor::plainText("caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(Extractor::plainText("Gr\xFC\xDF"
                                   "e \xC3\xBC"),
              "Gr\xC3\xBC\xC3\x9F"
              "e \xC3\xBC")
        << "UTF-8 with a few 8-bit bytes keeps its UTF-8";
    EXPECT_EQ(Extractor::plainText(" a \n"), " a \n") << "not trimmed";
    // \'fc is a byte in the code page that \ansicpg names, here 1252, so it becomes ü. The font
    // table isn't text and must not leave Helvetica in the result, and the line break from \par at
    // the end is trimmed.
    EXPECT_EQ(Extractor::rtfText("{\\rtf1\\ansi\\ansicpg1252 {\\fonttbl\\f0 Helvetica;} Gr\\'fc\\'dfe\\par}"),
              "Gr\xC3\xBC\xC3\x9F"
              "e");
    EXPECT_EQ(Extractor::rtfText("no rtf at all"), "no rtf at all") << "read as plain text";
    // Valid RTF without any text gives no value, and isn't read as plain text the way a file that
    // is no RTF at all is.
    EXPECT_EQ(Extractor::rtfText("{\\rtf1 {\\fonttbl\\f0 Helvetica;}}"), std::nullopt);
    // Here the ends are trimmed, unlike in plainText, and the two 8-bit bytes are read as Latin-1
    // since no charset is declared.
    EXPECT_EQ(Extractor::htmlText("<p> Hallo &amp; tsch\xFC\xDF </p>"), "Hallo & tsch\xC3\xBC\xC3\x9F");
    EXPECT_EQ(Extractor::htmlText("<br>"), std::nullopt);
    // The charset the part declares, any that ICU knows, and no byte-order mark.
    EXPECT_EQ(Extractor::plainText("\xCF\xF0\xE8\xE2\xE5\xF2", "text/plain; charset=windows-1251"),
              "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
    // The charset is found behind other parameters too. The escape sequences belong to
    // ISO-2022-JP; read as UTF-8 they would pass as plain ASCII and give nonsense without any
    // error.
    EXPECT_EQ(Extractor::plainText("\x1B$BEl5~\x1B(B", "text/plain; name=a.txt; charset=iso-2022-jp"),
              "\xE6\x9D\xB1\xE4\xBA\xAC");
    // The mark is part of the encoding and not of the text; left in, it would stick to the first
    // word and keep a search from matching it.
    EXPECT_EQ(Extractor::plainText("\xEF\xBB\xBFWort", "text/plain; charset=utf-8"), "Wort");
    EXPECT_EQ(Extractor::htmlText("<p>\xCF\xF0\xE8\xE2\xE5\xF2</p>", "text/html; charset=windows-1251"),
              "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
}

// Builds a message whose subject also serves as sender name and as multipart boundary. Nested
// messages therefore need different subjects: with the same one, the inner boundary would end the
// outer message too early.
std::string forwarded(const std::string& subject, const std::string& body, const std::string& attachment = "") {
    std::string message = "Subject: " + subject + "\nFrom: " + subject + " Sender <s@example.org>\n";
    // Without an attachment the message is one plain part, with no boundary at all.
    if (attachment.empty()) return message + "Content-Type: text/plain\n\n" + body;
    return message + "Content-Type: multipart/mixed; boundary=\"" + subject + "\"\n\n--" + subject +
           "\nContent-Type: text/plain\n\n" + body + "\n--" + subject +
           "\nContent-Type: message/rfc822; name=\"inner.eml\"\n\n" + attachment + "\n--" + subject + "--";
}

TEST(MailTextKindsTest, forwardedMessages) {
    // The result opens with the subject and the sender, each followed by a blank line, so words
    // from the header can be found as well as the body.
    EXPECT_EQ(Extractor::forwardedText(forwarded("S", "B"), 0), "[Forwarded] S\n\nFrom: S Sender <s@example.org>\n\nB");
    // The second argument is the depth the message lies at. Depths 0 to 2 are read and 3 isn't,
    // which makes three levels.
    EXPECT_EQ(Extractor::forwardedText(forwarded("S", "B"), 3), std::nullopt) << "beyond the nesting limit";
    EXPECT_EQ(Extractor::forwardedText("", 0), std::nullopt);

    // An attached message inside an attached message, read one level down.
    const auto text = Extractor::forwardedText(forwarded("Outer", "outer body", forwarded("Inner", "inner body")), 0);
    // Must hold before the text is used below; an outer message that gave nothing would otherwise
    // be read through an empty optional.
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->starts_with("[Forwarded] Outer\n\nFrom: Outer Sender <s@example.org>\n\nouter body"));
    // The inner message stands in the outer one's text under its own heading, so one call returns
    // both levels.
    EXPECT_NE(text->find("[Forwarded] Inner\n\nFrom: Inner Sender <s@example.org>"), std::string::npos);
    // At depth 2 the outer message is still read, so there is a text to search, but the one
    // attached to it would lie at depth 3 and is left out.
    EXPECT_EQ(Extractor::forwardedText(forwarded("Outer", "outer body", forwarded("Inner", "inner body")), 2)
                  ->find("[Forwarded] Inner"),
              std::string::npos)
        << "at depth 2 the attached message would be the fourth level";
}

} // namespace
} // namespace trovix::mail
