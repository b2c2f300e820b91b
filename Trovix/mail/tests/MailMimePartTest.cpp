// The MIME parser: part ids, delimiters, file names, declared sizes and the
// decoded head of a part.
#include "Trovix/mail/MailMimePart.hpp"

#include <gtest/gtest.h>

namespace trovix::mail {
namespace {

// One string per part, such as "1.2 text/html", lets a single comparison check number, type and
// order.
std::vector<std::string> partIds(const std::vector<MailMimePart>& parts) {
    std::vector<std::string> ids;
    for (const auto& part : parts) ids.push_back(part.partId + " " + part.mimeType);
    return ids;
}

// The parts view `body`: callers pass a literal or a text that outlives them.
std::vector<MailMimePart> parse(const std::string& contentType, std::string_view body) {
    return parseMimeParts({{"content-type", contentType}}, body);
}

// A message of `levels` multiparts, each the only part of the one around it,
// with `innermost` (headers and body) in the deepest.
std::string nestedMultiparts(int levels, const std::string& innermost) {
    std::string nested = innermost;
    // Works from the inside out, so b1 ends up outermost. With two levels, b2 wraps `innermost`
    // and b1 wraps the result. Each round puts its Content-Type header in front, which makes the
    // text both a valid part for the next round and a complete message at the end.
    for (int level = levels; level >= 1; --level) {
        const auto boundary = "b" + std::to_string(level);
        nested = "Content-Type: multipart/mixed; boundary=" + boundary + "\n\n--" + boundary + "\n" + nested + "\n--" +
                 boundary + "--";
    }
    return nested;
}

TEST(MailMimePartTest, aMessageWithoutContentTypeIsOnePlainPart) {
    // The subject keeps the header list from being empty; type and encoding are still missing, so
    // text/plain and 7bit are the defaults. The message itself becomes part "1" and keeps its
    // headers.
    const MailHeaders headers{{"subject", "s"}};
    const auto parts = parseMimeParts(headers, "body");
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].partId, "1");
    EXPECT_EQ(parts[0].mimeType, "text/plain");
    EXPECT_EQ(parts[0].transferEncoding, "7bit");
    EXPECT_EQ(parts[0].headers, headers);
    EXPECT_EQ(parts[0].body, "body");
}

TEST(MailMimePartTest, partIdsFollowTheTree) {
    // The inner boundary contains a semicolon, which must not end the parameter while it is in
    // quotes. One inner delimiter has trailing blanks, the line ends change from CR LF to LF on
    // the way, and the text before the first and after the last outer delimiter belongs to no
    // part.
    const std::string body = "preamble\r\n"
                             "--outer\r\n"
                             "Content-Type: multipart/alternative; boundary=\"in; ner\"\r\n\r\n"
                             "--in; ner\r\n"
                             "Content-Type: text/plain\r\n\r\nplain\r\n"
                             "--in; ner  \r\n"
                             "Content-Type: text/html\r\n\r\n<p>html</p>\r\n"
                             "--in; ner--\r\n"
                             "--outer\n"
                             "Content-Type: application/pdf\n\n%PDF\n\n"
                             "--outer--\n"
                             "epilogue\n";
    const auto parts = parse("multipart/mixed; boundary=outer", body);
    // The inner multipart is not listed itself but passes its number on, hence 1.1 and 1.2 and
    // then 2.
    EXPECT_EQ(partIds(parts), (std::vector<std::string>{"1.1 text/plain", "1.2 text/html", "2 application/pdf"}));
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].body, "plain");
    EXPECT_EQ(parts[2].body, "%PDF\n") << "only the line break before the delimiter is dropped";
}

TEST(MailMimePartTest, delimiters) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> bodies;
    };
    // A delimiter counts at the start of a line and with nothing but blanks behind the boundary,
    // so "--frontierX" is body text. A piece is kept only when another delimiter follows it, which
    // is why "b" is lost without the closing one. A multipart without pieces gives an empty list,
    // not one part with the whole text.
    const Case cases[] = {
        {"inside a line or with a longer token",
         "--frontier\n\na --frontier b\n--frontierX\n--frontier\n\nb\n--frontier--",
         {"a --frontier b\n--frontierX", "b"}},
        {"no closing delimiter loses the last part", "--frontier\n\na\n--frontier\n\nb\n", {"a"}},
        {"ends right after a delimiter line", "--frontier\n\na\n--frontier", {"a"}},
        {"a piece without a blank line is all header", "--frontier\nX-A: 1\n--frontier--", {""}},
        {"no pieces", "just text", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> bodies;
        for (const auto& part : parse("multipart/mixed; boundary=frontier", c.body)) bodies.emplace_back(part.body);
        EXPECT_EQ(bodies, c.bodies) << c.name;
    }
}

TEST(MailMimePartTest, unusableOrTooDeepMultipartsStayWhole) {
    // Without a boundary the multipart can't be divided, so it becomes a leaf under its own type
    // and keeps its delimiter lines.
    const auto noBoundary = parse("multipart/mixed", "--x\n\na\n--x--");
    EXPECT_EQ(partIds(noBoundary), std::vector<std::string>{"1 multipart/mixed"});
    EXPECT_EQ(noBoundary[0].body, "--x\n\na\n--x--");

    // Eleven nested multiparts: the one ten levels below the message is a leaf.
    const auto [topHeaders, topBody] = parseMessage(nestedMultiparts(11, "Content-Type: text/plain\n\ninnermost"));
    const auto parts = parseMimeParts(topHeaders, topBody);
    ASSERT_EQ(parts.size(), 1u);
    // The message is b1 and has no number of its own; b2 is "1" and each further level adds ".1",
    // so b11 has ten components. It is not opened, and its body keeps the delimiters and the inner
    // headers.
    EXPECT_EQ(parts[0].partId, "1.1.1.1.1.1.1.1.1.1");
    EXPECT_EQ(parts[0].mimeType, "multipart/mixed");
    EXPECT_EQ(parts[0].body, "--b11\nContent-Type: text/plain\n\ninnermost\n--b11--");
}

TEST(MailMimePartTest, partsNineLevelsDeepAreViewsIntoTheMessageNotCopies) {
    // A megabyte attachment in the ninth multipart level: every level would
    // otherwise hold its own copy of what lies below it.
    const std::string payload(1 << 20, 'Q');
    const auto [headers, body] = parseMessage(nestedMultiparts(
        9, "Content-Type: application/pdf; name=\"a.pdf\"\nContent-Transfer-Encoding: base64\n\n" + payload));
    const auto parts = parseMimeParts(headers, body);
    ASSERT_EQ(parts.size(), 1u);
    // Here b9 has eight components and the attachment inside it nine, one level short of the depth
    // at which parsing stops.
    EXPECT_EQ(parts[0].partId, "1.1.1.1.1.1.1.1.1");
    EXPECT_EQ(parts[0].fileName, "a.pdf");
    ASSERT_EQ(parts[0].body.size(), payload.size());
    // Start and end of the part lie within the memory of `body`, which a copy could not satisfy.
    // The view is therefore usable only while `body` exists.
    EXPECT_GE(parts[0].body.data(), body.data());
    EXPECT_LE(parts[0].body.data() + parts[0].body.size(), body.data() + body.size());
    // Q is 16, or 010000 in six bits. Four of them give 01000001 00000100 00010000, the bytes 41
    // 04 10.
    EXPECT_EQ(parts[0].decodedBody(3), "A\x04\x10");
}

TEST(MailMimePartTest, fileNames) {
    // Each case pairs header lines with the expected name. Numbered pieces are joined by number,
    // not by position, so "t.pdf" before "repor" still gives "report.pdf". Percent escapes are
    // decoded in pieces marked with a trailing asterisk, using the charset of piece 0: K%F6ln in
    // ISO-8859-1 becomes C3 B6 for the umlaut. The name in Content-Disposition wins over the one
    // in Content-Type, and a name of just a quote mark and a blank counts as none.
    const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
        {{"Content-Type: application/pdf", "Content-Disposition: attachment; filename*=UTF-8''%E2%82%AC%20invoice.pdf"},
         "\xE2\x82\xAC invoice.pdf"},
        {{"Content-Type: application/pdf",
          "Content-Disposition: attachment; filename*1=\"t.pdf\"; filename*0=\"repor\""},
         "report.pdf"},
        {{"Content-Type: application/pdf", "Content-Disposition: attachment; filename*0*=iso-8859-1'de'K%F6ln; "
                                           "filename*1=\".pdf\""},
         "K\xC3\xB6ln.pdf"},
        // Any charset ICU knows; a name it doesn't know is read as UTF-8.
        {{"Content-Type: application/pdf",
          "Content-Disposition: attachment; filename*=windows-1251''%CF%F0%E8%E2%E5%F2.pdf"},
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.pdf"},
        {{"Content-Type: application/pdf",
          "Content-Disposition: attachment; filename*=ISO-2022-JP'ja'%1B%24BEl5~%1B%28B.pdf"},
         "\xE6\x9D\xB1\xE4\xBA\xAC.pdf"},
        {{"Content-Type: application/pdf", "Content-Disposition: attachment; filename*=cp1252''%80.pdf"},
         "\xE2\x82\xAC.pdf"},
        {{"Content-Type: application/pdf", "Content-Disposition: attachment; filename*=x-unknown''%C3%BC.pdf"},
         "\xC3\xBC.pdf"},
        {{"Content-Type: application/pdf; name=\"=?UTF-8?Q?Gr=C3=BC=C3=9Fe.pdf?=\""},
         "Gr\xC3\xBC\xC3\x9F"
         "e.pdf"},
        // "=?" in an RFC 2231 name is part of the name, as Python reads it.
        {{"Content-Type: application/pdf",
          "Content-Disposition: attachment; filename*=UTF-8''%3D%3Futf-8%3Fq%3Fx%3F%3D.pdf"},
         "=?utf-8?q?x?=.pdf"},
        {{"Content-Type: application/pdf", "Content-Disposition: attachment; filename=\"=?utf-8?q?x?=.pdf\""}, "x.pdf"},
        {{"Content-Type: application/pdf; name=type.pdf", "Content-Disposition: attachment; filename=disp.pdf"},
         "disp.pdf"},
        {{"Content-Type: application/pdf; name=type.pdf", "Content-Disposition: attachment"}, "type.pdf"},
        {{"Content-Type: application/pdf; name=\"a \\\"quoted\\\" name.pdf\""}, "a \"quoted\" name.pdf"},
        {{"Content-Type: application/pdf; name=\"' \"", "Content-Disposition: inline"}, std::nullopt},
    };
    for (const auto& [headerLines, name] : cases) {
        std::string part;
        for (const auto& line : headerLines) part += line + "\n";
        // The joined text lives until the end of this statement and part bodies are views into it,
        // so don't read a body below.
        const auto parts = parse("multipart/mixed; boundary=b", "--b\n" + part + "\nbody\n--b--");
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].fileName, name) << headerLines.back();
    }
}

TEST(MailMimePartTest, declaredAndEstimatedSizes) {
    // The first part declares its size with blanks around the number. The second declares "many",
    // which is no number, so its size has to be estimated from the encoded body.
    const auto parts =
        parse("multipart/mixed; boundary=b", "--b\nContent-Type: image/png\nX-Apple-Content-Length:  2048 \n\n\n"
                                             "--b\nContent-Type: image/png\nX-Apple-Content-Length: many\n"
                                             "Content-Transfer-Encoding: Base64\n\nAAAAAAAA\nAAA\n"
                                             "--b--");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].declaredSize, 2048);
    EXPECT_EQ(parts[0].estimatedSize(), 2048);
    EXPECT_FALSE(parts[1].declaredSize.has_value());
    EXPECT_EQ(parts[1].transferEncoding, "base64");
    // The body is 8 letters, a line break and 3 letters, 12 characters in all, which gives 9. The
    // break before the delimiter is not part of it.
    EXPECT_EQ(parts[1].estimatedSize(), 12 * 3 / 4) << "line breaks count";
}

TEST(MailMimePartTest, decodedBodyGivesOnlyTheHead) {
    std::string bytes;
    // Up to 200 the byte values don't repeat, so a lost or shifted byte shows in the comparison.
    for (int i = 0; i < 200; ++i) bytes.push_back(static_cast<char>(i));
    std::string encoded;
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes form a group of 24 bits. 200 is 66 * 3 + 2, so the last group lacks a byte,
        // and zero bits fill its place.
        const std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16 |
                                    (i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0) |
                                    (i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0);
        // Takes six bits at a time from the top, with shifts of 18, 12, 6 and 0. No "=" is written
        // for the incomplete last group; the checks below read no further than byte 64.
        for (int k = 0; k < 4; ++k) encoded.push_back(alphabet[group >> (18 - 6 * k) & 63]);
        // True for i = 9, 21, 33 and so on: a line break after every fourth group, or 16 letters,
        // which the decoder has to skip.
        if (i % 12 == 9) encoded += "\r\n";
    }
    MailMimePart base64;
    base64.transferEncoding = "base64";
    base64.body = encoded;
    // 64 is 21 * 3 + 1, so the limit falls inside a group and the rest of that group must be cut
    // off.
    EXPECT_EQ(base64.decodedBody(64), bytes.substr(0, 64));
    EXPECT_EQ(base64.decodedBody(0), "");
    // A body cut inside a group gives the bytes it holds.
    const std::string cut = encoded.substr(0, 21);
    // 21 characters are 16 letters, CR LF and 3 more letters. Four groups give 12 bytes and the
    // three letters 2 more, hence 14.
    base64.body = cut;
    EXPECT_EQ(base64.decodedBody(64), bytes.substr(0, 14));

    std::string escaped;
    // Each escape takes three characters for one byte. The limit counts decoded bytes, so 64 of
    // them use up the 192 characters and "tail" stays out.
    for (int i = 0; i < 64; ++i) escaped += "=41";
    escaped += "tail";
    MailMimePart quoted;
    quoted.transferEncoding = "quoted-printable";
    quoted.body = escaped;
    EXPECT_EQ(quoted.decodedBody(64), std::string(64, 'A'));
    EXPECT_EQ(MailMimePart{}.decodedBody(64), "");
}

TEST(MailMimePartTest, piecesWithoutHeaders) {
    // The blank line right after the delimiter ends an empty header block, so the text is body and
    // the type falls back to text/plain. The second piece does the same with CR LF, whose two
    // characters are both dropped before the closing delimiter.
    const auto parts = parse("multipart/mixed; boundary=b", "--b\n\nno headers\n--b\r\n\r\ncrlf too\r\n--b--");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_TRUE(parts[0].headers.empty());
    EXPECT_EQ(parts[0].mimeType, "text/plain");
    EXPECT_EQ(parts[0].body, "no headers");
    EXPECT_EQ(parts[1].body, "crlf too");
}

TEST(MailMimePartTest, aDigestsPartsAreMessagesUnlessTheySayOtherwise) {
    // The blank line after the first "--d" leaves that part without headers, so "From: a@x" is
    // body text and the type is the digest's default, message/rfc822. "Topics" lies outside the
    // digest and gets text/plain.
    const auto parts = parse("multipart/mixed; boundary=o",
                             "--o\n\nTopics\n--o\nContent-Type: multipart/digest; boundary=d\n\n"
                             "--d\n\nFrom: a@x\n\none\n--d\nContent-Type: text/plain\n\ntwo\n--d--\n--o--");
    std::vector<std::string> types;
    for (const auto& part : parts) types.push_back(part.mimeType);
    EXPECT_EQ(types, (std::vector<std::string>{"text/plain", "message/rfc822", "text/plain"}));
    EXPECT_EQ(parts[1].partId, "2.1");
    // The enclosed message stays a leaf: its headers remain in the body and get no part numbers.
    EXPECT_EQ(parts[1].body, "From: a@x\n\none");
}

} // namespace
} // namespace trovix::mail
