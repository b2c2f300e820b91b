// Message files: the byte count line, header and body, encoded words, the
// body preview and the raw header field list.
#include "Trovix/mail/EmlxParser.hpp"

#include "TestSupport/TempHome.hpp"
#include "UlaTools/FileHelpers.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace trovix::mail {
namespace {

// One row of the byte count test. With error set, only errorPrefix is checked further; the
// remaining fields matter for files that parse. There count and trailing are compared with
// parseEmlx, message and truncated with emlxMessageData.
struct CountCase {
    const char* name;
    std::string file;
    std::optional<EmlxParserErrorCase> error;
    // Also compared for a missing line feed, where it must be empty. A count line that is not
    // ASCII leaves it empty too, so the error text then shows empty quotes.
    std::string errorPrefix;
    std::int64_t count = 0;
    std::string message;
    bool truncated = false;
    bool trailing = false;
};

TEST(EmlxParserTest, byteCountLine) {
    // The count covers the bytes after its own line feed. "Subject: x" and two line feeds make 12,
    // so in the row with blanks "body" is left over as trailing data. A count of 50 over 16
    // available bytes is no error: the count stays 50, the message is what is there, and truncated
    // is set.
    const CountCase cases[] = {
        {"no line feed", "Subject: x", EmlxParserErrorCase::missingPrefix, "", 0, "", false, false},
        {"letters", "abc\nSubject: x\n\n", EmlxParserErrorCase::invalidPrefix, "abc", 0, "", false, false},
        {"negative", "-5\nabcde", EmlxParserErrorCase::invalidPrefix, "-5", 0, "", false, false},
        {"CR before LF", "3\r\nabc", EmlxParserErrorCase::invalidPrefix, "3\r", 0, "", false, false},
        {"overflow", "99999999999999999999\nabc", EmlxParserErrorCase::invalidPrefix, "99999999999999999999", 0, "",
         false, false},
        {"not ASCII", "\xC3\xA4\nabc", EmlxParserErrorCase::invalidPrefix, "", 0, "", false, false},
        {"empty", "\nabc", EmlxParserErrorCase::invalidPrefix, "", 0, "", false, false},
        {"plus sign", "+3\nabcdef", std::nullopt, "", 3, "abc", false, true},
        {"blanks around", " \t12 \nSubject: x\n\nbody", std::nullopt, "", 12, "Subject: x\n\n", false, true},
        {"zero", "0\n<plist/>", std::nullopt, "", 0, "", false, true},
        {"past the end", "50\nSubject: x\n\nbody", std::nullopt, "", 50, "Subject: x\n\nbody", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error) {
            try {
                parseEmlx(c.file, 100);
                ADD_FAILURE() << "no error";
            } catch (const EmlxParserError& error) {
                EXPECT_EQ(error.errorCase, *c.error);
                EXPECT_EQ(error.prefix, c.errorPrefix);
                if (*c.error == EmlxParserErrorCase::invalidPrefix)
                    EXPECT_EQ(std::string(error.what()), "Ungueltiger Bytecount-Prefix: '" + c.errorPrefix + "'");
                else
                    EXPECT_EQ(std::string(error.what()),
                              "Kein Bytecount-Prefix gefunden \xE2\x80\x94 keine .emlx-Datei?");
            }
            // Every entry point has to refuse a bad count line, not just parseEmlx. The explicit
            // string_view below marks the argument as file content, because emlxHeaderFields also
            // has an overload that takes a path.
            EXPECT_THROW(emlxMessageData(c.file), EmlxParserError);
            EXPECT_THROW(emlxHeaderFields(std::string_view(c.file)), EmlxParserError);
            continue;
        }
        const auto parsed = parseEmlx(c.file, 100);
        EXPECT_EQ(parsed.bytecountPrefix, c.count);
        // The flag reports bytes left after the counted ones and not a recognised plist: "+3"
        // followed by "abcdef" sets it because of "def".
        EXPECT_EQ(parsed.hasTrailingPlist, c.trailing);
        const auto data = emlxMessageData(c.file);
        EXPECT_EQ(data.message, c.message);
        EXPECT_EQ(data.truncated, c.truncated);
    }
}

TEST(EmlxParserTest, headerAndBodySplitAtTheFirstCrlfBlankLineAnywhere) {
    // LF line ends, but the body holds a CR LF CR LF: that is where the split is.
    const std::string message = "Subject: a\n\nfirst\r\n\r\nrest";
    const auto [headers, body] = parseMessage(message);
    // The LF blank line does not end the header here, so "first" still belongs to the header part.
    // It has no colon and is dropped, which is why it shows up in neither result.
    EXPECT_EQ(headers, (MailHeaders{{"subject", "a"}}));
    EXPECT_EQ(body, "rest");
    // Without CR LF CR LF the first LF LF splits. With no blank line at all, everything is header
    // and the body is empty.
    EXPECT_EQ(parseMessage("Subject: a\n\nbody").second, "body");
    EXPECT_EQ(parseMessage("Subject: a\nFrom: b").second, "");

    // With a count of zero the XML lies outside the message. The raw body is then present but
    // empty, which differs from the missing value it has after a trip through JSON.
    const auto parsed = parseEmlx("0\n<?xml?>", 10);
    EXPECT_TRUE(parsed.headers.empty());
    EXPECT_EQ(parsed.rawBody, "");
    EXPECT_EQ(parsed.bodyByteCount, 0);
}

TEST(EmlxParserTest, encodedWords) {
    // Adjacent words of one charset must be joined as bytes before conversion: R3LD gives 47 72 C3
    // and vA== gives BC, and only C3 BC together form a character. With an unknown charset, valid
    // UTF-8 is kept and other bytes are read as ISO-8859-1. Malformed escapes such as "=z" stay
    // literal. Some expected strings are broken before "e" because a C++ hex escape would
    // otherwise take that letter as another digit.
    const std::pair<std::string, std::string> cases[] = {
        {"plain text", "plain text"},
        {"=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=", "Gr\xC3\xBC\xC3\x9F"
                                        "e"},
        {"=?utf-8?q?a_b?=", "a b"},
        // A character split between two words of one charset; the blank between them goes.
        {"=?UTF-8?B?R3LD?= =?UTF-8?B?vA==?=", "Gr\xC3\xBC"},
        {"=?UTF-8?B?R3LD?=\r\n\t=?UTF-8?B?vA?=", "Gr\xC3\xBC"},
        {"=?UTF-8?Q?a?= x =?UTF-8?Q?b?=", "a x b"},
        {"=?ISO-8859-1?Q?=E9?= =?UTF-8?Q?=C3=A9?=", "\xC3\xA9\xC3\xA9"},
        {"=?UTF-8*de?Q?Gr=C3=BC=C3=9Fe?=", "Gr\xC3\xBC\xC3\x9F"
                                           "e"},
        {"=?x-no-such-charset?Q?caf=E9?=", "caf\xC3\xA9"},
        {"=?x-no-such-charset?Q?caf=C3=A9?=", "caf\xC3\xA9"},
        {"=?KOI8-R?B?8NLJ18XU?=", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"=?UTF-8?Q?a=zb=4?=", "a=zb=4"},
        // Invalid base64 stays as written, and so does the gap before it.
        {"x =?UTF-8?B?***?= y", "x =?UTF-8?B?***?= y"},
        {"=?UTF-8?Q?a?= =?UTF-8?B?*?= =?UTF-8?Q?b?=", "a =?UTF-8?B?*?= b"},
        {"=? not a word ?=", "=? not a word ?="},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(decodeEncodedWords(input), expected) << input;
}

TEST(EmlxParserTest, headerBlock) {
    // Covers a folded line, a repeated name in different case, a line without a colon and one with
    // an empty name.
    const std::string block = "Received: from a\r\n"
                              "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?= aus\r\n"
                              "   K\xC3\xB6ln\r\n"
                              "Content-Type: application/pdf; name=\"=?UTF-8?Q?=E2=82=AC.pdf?=\"\r\n"
                              "Content-Disposition: attachment; filename=\"=?UTF-8?Q?=E2=82=AC.pdf?=\"\r\n"
                              "no colon here\r\n"
                              ": empty name\r\n"
                              "RECEIVED: from b\r\n";
    const auto headers = parseHeaderBlock(block);
    // Names are stored in lower case, so both spellings share one key and the later field replaces
    // the earlier.
    EXPECT_EQ(headers.at("received"), "from b");
    // The line break and the three blanks of the fold shrink to one blank, and the encoded word is
    // decoded.
    EXPECT_EQ(headers.at("subject"), "Gr\xC3\xBC\xC3\x9F"
                                     "e aus K\xC3\xB6ln");
    // Unlike the subject, these two fields keep their encoded words. Code that reads a file name
    // from them has to decode it itself.
    EXPECT_EQ(headers.at("content-type"), "application/pdf; name=\"=?UTF-8?Q?=E2=82=AC.pdf?=\"");
    EXPECT_EQ(headers.at("content-disposition"), "attachment; filename=\"=?UTF-8?Q?=E2=82=AC.pdf?=\"");
    // Received, subject, content type and disposition. The two malformed lines add no entry and do
    // not stop the parsing.
    EXPECT_EQ(headers.size(), 4u);

    // Bytes that are not UTF-8 are read as ISO-8859-1.
    EXPECT_EQ(parseHeaderBlock("X-Latin: caf\xE9").at("x-latin"), "caf\xC3\xA9");
}

// In contrast to the map from parseHeaderBlock, the list keeps order, spelling, duplicates and
// undecoded words. Only folding is undone.
TEST(EmlxParserTest, headerFieldListKeepsEveryFieldRaw) {
    // The count of 200 is larger than the file, so a truncated message must still give its fields.
    // The last line looks like a field but follows the blank line and must not be listed.
    const std::string file = "200\n"
                             "Received: from a\n"
                             "Subject: =?UTF-8?Q?a?=\n"
                             "\tcontinued\n"
                             "Received: from b\n"
                             "\n"
                             "Body: not a header\n";
    const std::vector<MailHeaderField> expected{
        {"Received", "from a"}, {"Subject", "=?UTF-8?Q?a?= continued"}, {"Received", "from b"}};
    EXPECT_EQ(emlxHeaderFields(std::string_view(file)), expected);
    EXPECT_EQ(emlxHeaderFields(std::string_view("99\nA: 1\r\nB: 2\r\n\r\nC: 3")),
              (std::vector<MailHeaderField>{{"A", "1"}, {"B", "2"}}));

    testsupport::TempHome home;
    std::filesystem::create_directories(home.scratch());
    const auto path = home.scratch() / "1.emlx";
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before it is read.
    std::ofstream(path, std::ios::binary) << file;
    // The second argument is the folder the file must lie in.
    EXPECT_EQ(emlxHeaderFields(path, home.scratch()), expected);
    EXPECT_THROW(emlxHeaderFields(home.scratch() / "missing.emlx", home.scratch()), ula::PosixError);
    // A message file that leads out of the Mail folder is not read.
    std::filesystem::create_directories(home.scratch() / "Mail");
    // The link itself sits inside Mail and its target is the file just read successfully, so the
    // error can only come from where the link leads.
    std::filesystem::create_symlink(path, home.scratch() / "Mail" / "2.emlx");
    EXPECT_THROW(emlxHeaderFields(home.scratch() / "Mail" / "2.emlx", home.scratch() / "Mail"), ula::PosixError);
}

TEST(EmlxParserTest, bodyPreview) {
    struct Case {
        const char* name;
        std::string encoding;
        std::string body;
        // Limits the encoded body before it is decoded. Six bytes of "=C3=BC=C3=BC" leave
        // "=C3=BC", and since each escape is one code point, the preview holds two characters,
        // written as four UTF-8 bytes.
        std::size_t length;
        std::string preview;
    };
    // A base64 body cut to "R3LDvM" still gives 47 72 C3 BC: the incomplete last group yields the
    // one whole byte it holds. The encoding name is matched without regard to case, and an empty
    // one leaves the body undecoded.
    const Case cases[] = {
        {"quoted-printable escape", "quoted-printable", "caf=E9", 100, "caf\xC3\xA9"},
        {"escapes are code points", "Quoted-Printable", "=C3=A4", 100, "\xC3\x83\xC2\xA4"},
        {"soft line breaks", "quoted-printable", "a=\nb=\r\nc", 100, "abc"},
        {"base64", "base64", "R3L\r\nDvA==", 100, "Gr\xC3\xBC"},
        {"base64 cut inside a group: what is there", "base64", "R3LDvMOfZQ==", 6, "Gr\xC3\xBC"},
        {"plain bytes", "", "caf\xE9", 100, "caf\xC3\xA9"},
        {"length counts encoded bytes", "quoted-printable", "=C3=BC=C3=BC", 6, "\xC3\x83\xC2\xBC"},
    };
    for (const auto& c : cases) {
        // 999 exceeds every row's length, so the whole rest is the message and no count has to be
        // worked out per row.
        const std::string file = "999\nContent-Transfer-Encoding: " + c.encoding + "\n\n" + c.body;
        EXPECT_EQ(parseEmlx(file, c.length).bodyPreview, c.preview) << c.name;
    }
}

TEST(EmlxParserTest, serialisedWithoutTheRawBody) {
    // "Subject: s" with its blank line takes 12 bytes and "body" 4, which makes the count 16 and
    // leaves the plist as trailing data.
    auto parsed = parseEmlx("16\nSubject: s\n\nbody<plist/>", 10);
    const nlohmann::json json = parsed;
    // The json type sorts its keys by name, so the exact text can be compared. The raw body must
    // not appear in it.
    EXPECT_EQ(json.dump(), R"({"bodyByteCount":4,"bodyPreview":"body","bytecountPrefix":16,"hasTrailingPlist":true,)"
                           R"("headers":{"subject":"s"}})");
    const auto back = json.get<ParsedEmlx>();
    EXPECT_FALSE(back.rawBody.has_value());
    EXPECT_EQ(back.headers, parsed.headers);
    EXPECT_EQ(back.bodyPreview, "body");
}

} // namespace
} // namespace trovix::mail
