// Finding message files by name (never through a link), links that open a
// message in Mail, and the comparable form of a Message-ID.
#include "Trovix/mail/MailFileScan.hpp"
#include "Trovix/mail/NormalizedMessageId.hpp"

#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace trovix::mail {
namespace {

// Builds small mail folders on disk and checks which message files a folder scan and a
// single-number lookup pick out of them. The fixture's helper writes files below one Mail folder
// and returns their full paths, which the tests compare with the results. The tests after these
// need no files: they run tables of Message-IDs through the link builder and the normalizer.
class MailFileScanTest : public ::testing::Test {
protected:
    std::filesystem::path touch(const std::filesystem::path& relative) {
        const auto file = home.scratch() / "Mail" / relative;
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before the path is returned.
        std::ofstream(file) << "1\nx";
        return file;
    }
    testsupport::TempHome home;
};

TEST_F(MailFileScanTest, theScanNeverFollowsALinkOutOfTheFolder) {
    const auto inside = touch("A/21.emlx");
    const auto outside = home.scratch() / "elsewhere";
    std::filesystem::create_directories(outside / "B");
    std::ofstream(outside / "B" / "22.emlx") << "1\nx";
    std::ofstream(outside / "secret") << "1\nx";
    std::filesystem::create_directory_symlink(outside, home.scratch() / "Mail" / "out");
    // The name 23.emlx would count as a message, so only its being a link keeps it out of the
    // result.
    std::filesystem::create_symlink(outside / "secret", home.scratch() / "Mail" / "A" / "23.emlx");
    // A link back up would make an endless walk if it were followed.
    std::filesystem::create_directory_symlink(home.scratch() / "Mail", home.scratch() / "Mail" / "A" / "loop");
    EXPECT_EQ(scanEmlxFiles(home.scratch() / "Mail"), (std::map<std::int64_t, std::filesystem::path>{{21, inside}}));
}

TEST_F(MailFileScanTest, completeFilesWinWhateverTheOrder) {
    touch("A/17.partial.emlx");
    const auto complete = touch("B/C/17.emlx");
    // Partial copies of 17 stand in folders on both sides of the complete one, so neither
    // first-wins nor last-wins passes in a name-ordered walk.
    touch("D/17.partial.emlx");
    const auto onlyPartial = touch("E/18.partial.emlx");
    touch("E/notes.emlx");
    touch("E/18.emlx.bak");
    touch(".hidden/19.emlx");
    touch("E/.20.emlx");
    const auto scanned = scanEmlxFiles(home.scratch() / "Mail");
    EXPECT_EQ(scanned, (std::map<std::int64_t, std::filesystem::path>{{17, complete}, {18, onlyPartial}}));
    // A missing root gives an empty map, not an exception.
    EXPECT_TRUE(scanEmlxFiles(home.scratch() / "nowhere").empty());

    EXPECT_EQ(findEmlxFile(18, home.scratch() / "Mail"), onlyPartial);
    EXPECT_FALSE(findEmlxFile(19, home.scratch() / "Mail").has_value());
    EXPECT_FALSE(findEmlxFile(20, home.scratch() / "Mail").has_value());
    const auto found17 = findEmlxFile(17, home.scratch() / "Mail");
    ASSERT_TRUE(found17.has_value());
    // Only the number is checked, so the lookup may return a partial copy of 17 where the scan
    // must return the complete one.
    EXPECT_EQ(found17->filename().string().substr(0, 3), "17.");
}

TEST(MessageUrlTest, anglesAndBlanksDoNotMatter) {
    // Outer blanks and brackets are dropped, then one encoded pair is put back, so <<x>> gives
    // %3Cx%3E. Non-ASCII bytes stay raw while + becomes %2B. A blank ID yields no link.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"<abc.123@mail.example.com>", "message://%3Cabc%2E123%40mail%2Eexample%2Ecom%3E"},
        {"  abc.123@mail.example.com \n", "message://%3Cabc%2E123%40mail%2Eexample%2Ecom%3E"},
        {"<<x>>", "message://%3Cx%3E"},
        {"caf\xC3\xA9+1@b", "message://%3Ccaf\xC3\xA9%2B1%40b%3E"},
        {"   ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [id, url] : cases) EXPECT_EQ(messageUrl(id), url) << id;
}

TEST(NormalizedMessageIdTest, bracketsAndWhitespaceGoWhereverTheyStand) {
    // The literal with \xA0 is split because a following b or c would be read as another hex
    // digit. Its no-break space and line separator must vanish like ASCII whitespace.
    const std::pair<const char*, const char*> cases[] = {
        {"<Abc@Example.com>", "Abc@Example.com"},
        {"  <a@b>  ", "a@b"},
        {"a@b", "a@b"},
        {"<part1@\r\n\tpart2>", "part1@part2"},
        {"<<a<b>c>>", "abc"},
        {"< >\n", ""},
        {"a\xC2\xA0"
         "b\xE2\x80\xA8"
         "c",
         "abc"},
        {"", ""},
    };
    for (const auto& [text, id] : cases) EXPECT_EQ(normalizedMessageId(text), id) << text;
}

} // namespace
} // namespace trovix::mail
