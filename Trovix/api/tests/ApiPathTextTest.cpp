// The API's text of paths and names: UTF-8 as it is, any other bytes in a
// UTF-8 form that reads back to them, and only that form read back.
#include "Trovix/api/documents/ApiPathText.hpp"

#include "UlaTools/Utf8.hpp"

#include <gtest/gtest.h>

namespace trovix::api {
namespace {

TEST(ApiPathTextTest, aPathThatIsNotUtf8IsGivenInAUtf8FormThatReadsBackToItsBytes) {
    struct Case {
        std::string path;
        std::string text;
    };
    const Case cases[] = {
        {"/home/anna/Belege/Ärger.txt", "/home/anna/Belege/Ärger.txt"},
        {"/home/anna/n\xE4me \xFF.txt", "/home/anna/n\uFFFDE4me \uFFFDFF.txt"},
        {"/home/anna/Caf\xC3\xA9 \xE9t\xE9", "/home/anna/Café \uFFFDE9t\uFFFDE9"},
        // A sequence cut short, and one that may never stand in UTF-8.
        {"/a/\xE2\x82", "/a/\uFFFDE2\uFFFD82"},
        {"/a/\xC0\xAF", "/a/\uFFFDC0\uFFFDAF"},
        // A U+FFFD the name holds itself is spelled by its bytes too.
        {"/a/\uFFFD\xE4", "/a/\uFFFDEF\uFFFDBF\uFFFDBD\uFFFDE4"},
    };
    for (const auto& c : cases) {
        const std::string text = apiPathText(c.path);
        EXPECT_EQ(text, c.text) << c.text;
        EXPECT_TRUE(ula::isValidUtf8(text)) << c.text;
        const bool utf8 = ula::isValidUtf8(c.path);
        EXPECT_EQ(pathOfApiText(text), utf8 ? std::nullopt : std::optional(c.path)) << c.text;
    }
}

TEST(ApiPathTextTest, onlyTheFormOfABytePathIsReadAsOne) {
    const char* const texts[] = {
        "/home/anna/n\uFFFDme.txt",    // what the name would read as without the form
        "/home/anna/n\uFFFDe4me.txt",  // lower-case digits
        "/home/anna/n\uFFFDE",         // one digit
        "/home/anna/\uFFFDC3\uFFFDA9", // bytes that are UTF-8 ("é"): never given in this form
        "/home/anna/plain.txt",
        "/home/anna/\xE4\uFFFDE4", // not UTF-8 itself
    };
    for (const char* text : texts) EXPECT_EQ(pathOfApiText(text), std::nullopt) << text;
}

} // namespace
} // namespace trovix::api
