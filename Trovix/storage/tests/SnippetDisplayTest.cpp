// Display snippets: markers, name tails and enrichment appendix words.

#include "Trovix/storage/SnippetDisplay.hpp"

#include "CaseLabel.hpp"

#include <gtest/gtest.h>

namespace {

using namespace trovix::storage;

constexpr const char* path = "/Users/ann/Docs/A.pdf";
constexpr const char* name = "A.pdf";

struct SnippetCase {
    const char* raw;
    std::optional<std::string> shown;
};

void PrintTo(const SnippetCase& c, std::ostream* os) {
    storagetest::printCaseLabel(c.raw, os);
}

class DisplaySnippet : public ::testing::TestWithParam<SnippetCase> {};

TEST_P(DisplaySnippet, Shows) {
    const auto& c = GetParam();
    EXPECT_EQ(displaySnippet(c.raw, path, name), c.shown) << c.raw;
}

INSTANTIATE_TEST_SUITE_P(Table, DisplaySnippet,
                         ::testing::Values(
                             // name tail cut, leading ellipsis kept
                             SnippetCase{"...the \x02invoice\x03 total 1.234 /users/ann/docs/a.pdf a.pdf",
                                         "...the invoice total 1.234"},
                             // only the tail
                             SnippetCase{" /users/ann/docs/\x02"
                                         "a.pdf\x03 a.pdf",
                                         std::nullopt},
                             // cut inside the path: the partial path and the trailing ellipsis go
                             SnippetCase{"total \x02sum\x03 /users/ann...", "total sum"},
                             // no tail, no appendix: markers removed only
                             SnippetCase{"...plain \x02hit\x03 text...", "...plain hit text..."},
                             // hits only in the appendix: the hit words, runs and groups apart
                             SnippetCase{"body text \x1E\xEE\x80\x80\x1E\x02"
                                         "alpha\x03 \x1E\x02"
                                         "beta\x03 \x1E"
                                         "gamma \x1E\x02"
                                         "delta\x03 "
                                         "\x1E\xEE\x80\x80\x1E\x02"
                                         "eps\x03 /users/ann/docs/a.pdf a.pdf",
                                         "alpha beta ... delta ... eps"},
                             // hits in the text win over the appendix
                             SnippetCase{"\x02"
                                         "body\x03 text \x1E\xEE\x80\x80\x1E\x02"
                                         "alpha\x03 /users/ann/docs/a.pdf a.pdf",
                                         "body text"},
                             // appendix without hits: the lead, or nothing when only an ellipsis leads
                             SnippetCase{"... \x1E\xEE\x80\x80\x1E"
                                         "alpha \x1E"
                                         "beta",
                                         std::nullopt}));

TEST(SnippetDisplayTest, LegacyTailFormIsCutToo) {
    // A row written before the refold carries the legacy tail (è kept).
    EXPECT_EQ(displaySnippet("\x02note\x03 here /d/crème.pdf crème.pdf", "/d/Crème.pdf", "Crème.pdf"), "note here");
    EXPECT_EQ(displaySnippet("\x02note\x03 here /d/creme.pdf creme.pdf", "/d/Crème.pdf", "Crème.pdf"), "note here");
}

TEST(SnippetDisplayTest, NameTailRest) {
    const std::vector<std::string> tails = {"/a/b.pdf b.pdf"};
    EXPECT_TRUE(isNameTailRest("b.pdf", false, tails));
    EXPECT_FALSE(isNameTailRest("/a/b.pdf", false, tails));
    EXPECT_TRUE(isNameTailRest("/a/b", true, tails));
    EXPECT_FALSE(isNameTailRest("b.p", true, tails)); // a cut rest must hold "/"
    EXPECT_EQ(removingMatchMarkers("\x02x\x03 y"), "x y");
}

} // namespace
