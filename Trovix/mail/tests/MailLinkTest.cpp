// Links of HTML bodies: which anchors count, their targets and texts, the
// de-duplicated list of at most 200, and which parts are scanned.
#include "Trovix/mail/MailLink.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace trovix::mail {
namespace {

using Links = std::vector<std::pair<std::string, std::string>>;

TEST(MailLinkTest, whichAnchorsCountAndWhatTheyCarry) {
    const std::string html =
        "<a name=\"top\">no href</a><a href=\"\">empty</a><a href=\"#top\">fragment</a><a href=\"/rel\">relative</a>"
        "<a href=\"javascript:alert(1)\">script</a><a href=\"data:text/html,x\">data</a><a href=\"tel:123\">tel</a>"
        "<a href=\"http://\">only the scheme</a>"
        "<A HREF='https://example.com/?a=1&amp;b=2&#38;c=3'>Single</A>"
        "<a class=x href=https://example.com/bare>Bare</a>"
        "<a href=\"HTTPS://EXAMPLE.COM/\n\tSplit\">Capitals</a>"
        "<a href=\"mailto:info@example.com\"><img alt=\"Mail &amp; more\" src=x></a>"
        "<a href=\"https://example.com/empty\"><img src=x></a>"
        "<a href=\"https://example.com/words\">  several\n words  <b>bold</b> </a>"
        "<!-- <a href=\"https://example.com/comment\">c</a> -->"
        "<SCRIPT>var s = '<a href=\"https://example.com/script\">s</a>';</SCRIPT>"
        "<style><a href=\"https://example.com/style\">st</a></style>";
    // Links come in document order. Entities in a target are decoded, so "&amp;b=2&#38;c=3"
    // becomes "&b=2&c=3", and the line break and tab inside an href vanish. An image's alt text
    // serves as link text; without one the text is empty and the link still counts.
    EXPECT_EQ(anchorLinks(html), (Links{{"Single", "https://example.com/?a=1&b=2&c=3"},
                                        {"Bare", "https://example.com/bare"},
                                        {"Capitals", "HTTPS://EXAMPLE.COM/Split"},
                                        {"Mail & more", "mailto:info@example.com"},
                                        {"", "https://example.com/empty"},
                                        {"several words bold", "https://example.com/words"}}));
}

TEST(MailLinkTest, anAnchorWithoutClosingTagEndsAtTheNextOneOrAfter8192Units) {
    EXPECT_EQ(anchorLinks("<a href=\"https://a.example/\">first <a href=\"https://b.example/\">second"),
              (Links{{"first", "https://a.example/"}, {"second", "https://b.example/"}}));
    // 9000 ASCII letters exceed the limit of 8192, and each is one unit in UTF-8 as well as in
    // UTF-16.
    const std::string filler(9000, 'x');
    const auto links = anchorLinks("<a href=\"https://a.example/\">" + filler);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].first, std::string(8192, 'x'));
}

TEST(MailLinkTest, theListIsDistinctAndCutAt200) {
    // The number goes into target and text, so one call yields `count` distinct links.
    auto anchors = [](int count) {
        std::string html;
        for (int n = 1; n <= count; ++n)
            html += "<a href=\"https://example.com/" + std::to_string(n) + "\">L" + std::to_string(n) + "</a>";
        return html;
    };
    // The second body repeats the 200 links of the first: repeats neither lengthen the full list
    // nor mark it truncated.
    const auto exactly = extractMailLinks({anchors(200), anchors(200)});
    EXPECT_EQ(exactly.links.size(), 200u);
    EXPECT_FALSE(exactly.truncated);
    const auto more = extractMailLinks({anchors(250)});
    EXPECT_EQ(more.links.size(), 200u);
    EXPECT_TRUE(more.truncated);
    EXPECT_EQ(more.links.back(), (MailLink{"L200", "https://example.com/200"}));
    const auto twoTexts =
        extractMailLinks({"<a href=\"https://x.example/\">a</a><a href=\"https://x.example/\">b</a>"});
    EXPECT_EQ(twoTexts.links.size(), 2u) << "the same target with two texts is two links";
    EXPECT_EQ(nlohmann::json(twoTexts.links[0]).dump(), R"({"text":"a","url":"https://x.example/"})");
}

TEST(MailLinkTest, onlyHtmlBodiesAreScanned) {
    // Of the three parts with an anchor, the first is plain text and the last has a file name,
    // which makes it an attachment. That leaves the HTML part inside the inner multipart.
    const std::string body =
        "--o\n"
        "Content-Type: multipart/alternative; boundary=i\n\n"
        "--i\nContent-Type: text/plain\n\n<a href=\"https://plain.example/\">p</a>\n"
        "--i\nContent-Type: text/html; charset=iso-8859-1\nContent-Transfer-Encoding: "
        "quoted-printable\n\n<a href=3D\"https://deep.example/\">Gr=FC=DFe</a>\n"
        "--i--\n"
        "--o\nContent-Type: text/html; name=\"anhang.html\"\n\n<a href=\"https://file.example/\">f</a>\n"
        "--o--\n";
    const auto texts = htmlBodyTexts({{"content-type", "multipart/mixed; boundary=o"}}, body);
    ASSERT_EQ(texts.size(), 1u);
    // The transfer encoding is undone first (=3D gives the "=" of the href), then the charset: FC
    // DF in ISO-8859-1 becomes C3 BC C3 9F in UTF-8. The literal is split because "e" is a hex
    // digit and would join the \x9F escape.
    EXPECT_EQ(anchorLinks(texts[0]), (Links{{"Gr\xC3\xBC\xC3\x9F"
                                             "e",
                                             "https://deep.example/"}}));

    EXPECT_TRUE(htmlBodyTexts({{"content-type", "text/plain"}}, "<a href=\"https://x.example/\">x</a>").empty());
    EXPECT_TRUE(htmlBodyTexts({}, "<a href=\"https://x.example/\">x</a>").empty());
    // Type and encoding names match in any letter case, and a message without multiparts is its
    // own HTML body.
    EXPECT_EQ(htmlBodyTexts({{"content-type", "TEXT/HTML"}, {"content-transfer-encoding", "Base64"}}, "PGI+aGk8L2I+"),
              std::vector<std::string>{"<b>hi</b>"});
}

TEST(MailLinkTest, hostileAnchorsCostLinearTime) {
    std::string html;
    // No ">" follows, so searching to the end of the text from each opening would read it 100000
    // times.
    for (int i = 0; i < 100000; ++i) html += "<a href=\"https://example.com/\" ";
    EXPECT_TRUE(anchorLinks(html).empty()) << "no tag is ever closed";
    html += ">x</a>";
    EXPECT_EQ(anchorLinks(html), (Links{{"x", "https://example.com/"}}));
}

} // namespace
} // namespace trovix::mail
