// The part walker that finds parts by their content-type headers, and the
// one body decoder.
#include "Trovix/mail/MimePartWalker.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace trovix::mail {
namespace {

// Five parts carry a type that starts with text/plain, yet two come back. The third has a body
// with no base64 character in it, the fourth has an empty body, and the last writes its header
// with no blank after the colon, which this search needs.
TEST(MimePartWalkerTest, partsOfATypeInTextOrder) {
    const std::string message = "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                                "--b\r\n"
                                "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                                "first\r\n"
                                "--b\r\n"
                                "Content-Type: TEXT/PLAINISH\r\n"
                                "Content-Transfer-Encoding: BASE64\r\n\r\n"
                                "c2Vjb25k\r\n"
                                "--b\r\n"
                                "Content-Type: text/plain\r\n"
                                "Content-Transfer-Encoding: base64\r\n\r\n"
                                "***\r\n"
                                "--b\r\n"
                                "Content-Type: text/plain\r\n\r\n"
                                "\r\n"
                                "--b\r\n"
                                "Content-type:text/plain\r\n\r\n"
                                "no blank after the colon\r\n"
                                "--b--\r\n";
    const auto parts = extractParts(message, "Text/Plain");
    ASSERT_EQ(parts.size(), 2u) << "invalid base64 and empty bodies give no part; the type is a prefix";
    EXPECT_EQ(parts[0].decoded, "first");
    EXPECT_EQ(parts[0].info.contentType, "text/plain; charset=utf-8");
    EXPECT_FALSE(parts[0].info.transferEncoding.has_value());
    EXPECT_EQ(parts[1].decoded, "second") << "the encoding is lower-cased before decoding";
    EXPECT_EQ(parts[1].info.contentType, "TEXT/PLAINISH");
    // The info keeps the header value as it was written. The lower-casing is applied just for the
    // choice of decoder, because decodeMimeBody itself treats "BASE64" as plain text.
    EXPECT_EQ(parts[1].info.transferEncoding, "BASE64");
    // Counts the encoded text without its line break: "c2Vjb25k" is 8 characters, two base64
    // groups of 4, and each group gives 3 bytes, hence the 6 below.
    EXPECT_EQ(parts[1].info.bodyByteCount, 8);
    EXPECT_EQ(parts[1].info.decodedByteCount, 6);
}

TEST(MimePartWalkerTest, aSinglePartRunsFromTheMessageStartToASignatureLine) {
    // The literal is split before "e" because a hex escape takes in every hex digit that follows,
    // so "\xDFe" would be read as one escape that is too large for a char.
    const std::string message = "Subject: s\nContent-Type: text/plain\n\nHallo\nGr\xFC\xDF"
                                "e\n-- \nSignatur\n";
    // There is no boundary here, so the "-- " line ends the body. Neither that line, the break
    // before it nor "Signatur" may show up in the decoded text.
    const auto parts = extractParts(message, "text/plain");
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].decoded, "Hallo\nGr\xFC\xDF"
                                "e")
        << "plain bodies come back as the bytes they were";
    // The body holds 11 raw bytes, 5 for "Hallo", 1 for the break and 5 for the last word. The
    // bytes FC and DF count twice, which gives 13, so this count can exceed decoded.size().
    EXPECT_EQ(parts[0].info.bodyByteCount, 13) << "counted in UTF-8: two Latin-1 letters take two bytes each";
}

TEST(MimePartWalkerTest, aMessageInsideAPartIsReadWithoutItsHeaderLines) {
    // The inner text/plain header sits in the body of the message/rfc822 part and is still found,
    // and the From and Subject lines ahead of it stay out of the decoded text. The byte A4 is the
    // euro sign in ISO-8859-15 and must come back as that one byte, not converted to UTF-8.
    const std::string message = "--b\r\n"
                                "Content-Type: message/rfc822\r\n\r\n"
                                "From: a@x\r\nSubject: weiter\r\n"
                                "Content-Type: text/plain; charset=iso-8859-15\r\n\r\n"
                                "Preis 5 \xA4\r\n"
                                "--b--\r\n";
    const auto parts = extractParts(message, "text/plain");
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].decoded, "Preis 5 \xA4");
    EXPECT_EQ(parts[0].info.contentType, "text/plain; charset=iso-8859-15");
}

TEST(MimePartWalkerTest, namedPartsAndTheirFileNames) {
    // The parts cover the sources of a name in turn: a filename in the disposition wins over the
    // name in the type, the name in the type serves when the disposition has none, a value ends at
    // the first semicolon even within quotes, and the name* form is kept undecoded. The last part
    // has no name and is left out.
    const std::string message = "--b\n"
                                "Content-Type: application/pdf; name=other.pdf\n"
                                "Content-Disposition: attachment; filename=report.pdf\n\n"
                                "%PDF\n"
                                "--b\n"
                                "Content-Type:application/pdf; name=\"from type.pdf\"\n"
                                "Content-Disposition: inline\n\n"
                                "%PDF\n"
                                "--b\n"
                                "Content-Type: application/pdf; name=\"a;b.pdf\"\n\n"
                                "%PDF\n"
                                "--b\n"
                                "Content-Type: application/octet-stream; name*=utf-8''%E2%82%AC.bin\n\n"
                                "x\n"
                                "--b\n"
                                "Content-Type: text/plain\n\n"
                                "unnamed\n"
                                "--b--\n";
    std::vector<std::string> names;
    // value() throws on an absent name, so a part returned without one fails the test too.
    for (const auto& part : extractNamedParts(message)) names.push_back(part.info.filename.value());
    EXPECT_EQ(names, (std::vector<std::string>{"report.pdf", "from type.pdf", "a", "utf-8''%E2%82%AC.bin"}));
    // Three parts are PDFs, but the second has no blank after its colon. The search by type passes
    // over it, although extractNamedParts above did find it.
    EXPECT_TRUE(extractParts(message, "application/pdf").size() == 2) << "needs one blank after the colon";
}

TEST(MimePartWalkerTest, decodeMimeBody) {
    struct Case {
        const char* name;
        std::string body;
        std::string encoding;
        std::string decoded;
    };
    // Base64 rows follow from 6 bits a character: "R3Jl" gives "Gre" and "dA" holds 12 bits,
    // enough for the single byte "t". In "R3J=ldA==R3JldA==" the three characters before the first
    // pad sign hold 18 bits, so two bytes, "Gr", come out and the rest is ignored. A lone "Z" has
    // too few bits for a byte and is dropped.
    const Case cases[] = {
        {"base64 over lines", "R3Jl\r\ndA==\n", "base64", "Gret"},
        {"base64 skips strangers", "R3!Jl*dA==", "base64", "Gret"},
        {"base64 cut inside a group", "R3JldA=", "base64", "Gret"},
        {"base64 cut after three characters", "R3JldGN", "base64", "Gretc"},
        {"base64 cut after one character", "R3JldGNo\r\nZ", "base64", "Gretch"},
        {"base64 pad signs end the data", "R3J=ldA==R3JldA==", "base64", "Gr"},
        {"upper-case name is plain text", "R3JldA==", "BASE64", "R3JldA=="},
        {"escape", "=41", "quoted-printable", "A"},
        {"no escape", "=+A", "quoted-printable", "=+A"},
        {"soft breaks", "a=\nb=\r\nc=\n", "quoted-printable", "abc"},
        {"lone sign at the end", "a=", "quoted-printable", "a="},
        {"raw 8-bit bytes inside quoted-printable",
         "Gr=C3=BC\xC3\x9F"
         "e \xE9",
         "quoted-printable",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE9"},
        {"Latin-1 as plain text", "\xE9", "8bit", "\xE9"},
    };
    // All rows share this one check, so the row name in the output tells which of them failed.
    for (const auto& c : cases) EXPECT_EQ(decodeMimeBody(c.body, c.encoding), c.decoded) << c.name;
}

TEST(MimePartWalkerTest, overlappingPartsOfAHostileMessageStayBounded) {
    // Headers that each claim most of the message as their header block or
    // body: every part would read the text again.
    std::string bodies;
    // No boundary separates these blocks, so a body could run to the end of the text. With 20000
    // blocks in about 729 KB, that would decode some 7 GB.
    for (int i = 0; i < 20000; ++i) bodies += "Content-Type: text/plain\n\nline " + std::to_string(i) + "\n";
    std::string headers;
    // Here the header text repeats 100000 times within a single line of 2.5 MB, and all the copies
    // share the one blank line and the body "body".
    for (int i = 0; i < 100000; ++i) headers += "Content-Type: text/plain ";
    headers += "\n\nbody";
    for (const auto& message : {bodies, headers}) {
        const auto parts = extractParts(message, "text/plain");
        std::size_t decoded = 0;
        for (const auto& part : parts) decoded += part.decoded.size();
        // Without this check a walker that returned nothing would also meet the limit below.
        EXPECT_FALSE(parts.empty());
        // The limit grows in line with the message, not with its square: about 3 MB of decoded
        // text for the first message and 10 MB for the second.
        EXPECT_LE(decoded, 4 * message.size() + 65536);
    }
}

TEST(MimePartWalkerTest, serialisedWithoutAbsentFields) {
    ExtractedPart part;
    part.contentType = "text/plain";
    part.bodyByteCount = 3;
    part.decodedByteCount = 2;
    const nlohmann::json json = part;
    // Absent optionals leave out their key instead of writing null. Comparing the exact text works
    // because nlohmann::json keeps object keys sorted, whatever order they were set in.
    EXPECT_EQ(json.dump(), R"({"bodyByteCount":3,"contentType":"text/plain","decodedByteCount":2})");
    // Reading back must accept the missing key, as the writer leaves it out.
    EXPECT_FALSE(json.get<ExtractedPart>().filename.has_value());
}

} // namespace
} // namespace trovix::mail
