// The identifier check as a user meets it on a sample invoice (lengths,
// letter case, one letter off, tokens that must not be mangled), the fuzzy
// search over characters, the target names of items dropped into an AI
// folder, and the record count.
#include "Trovix/aifolders/AiFolderProcessingHelpers.hpp"

#include "TestSupport/TempHome.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/Uuid.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <vector>

namespace fs = std::filesystem;
namespace ai = trovix::aifolders;

namespace {

/// Lines "AI context check" in the application log so far.
int contextCheckLogLines() {
    auto& logger = ula::FileLogger::shared();
    // Lines still waiting to be written would otherwise be missing from the count.
    logger.waitForPendingLines();
    std::ifstream in(logger.logFileURL());
    int count = 0;
    // The match is on the end of the line, so a message that continues after these words is not
    // counted.
    for (std::string line; std::getline(in, line);)
        if (line.ends_with("] AI context check")) ++count;
    return count;
}

/// A page of about `characters` characters of another script that holds
/// `text`, as a Greek, Russian or Japanese invoice does.
std::string pageIn(const std::string& script, const std::string& text, std::size_t characters = 1200) {
    std::string page = text + "\n";
    // Each piece counts as 8 characters whatever its real length, so 1200 gives 150 repeats. Even
    // a piece of 7 characters then yields 1050, past the 1000 that the long-page cases need.
    for (std::size_t counted = 0; counted < characters; counted += 8) page += script;
    return page;
}

/// An invoice page of at least `characters` characters holding `text`.
std::string invoice(const std::string& text, std::size_t characters = 300) {
    std::string page = "Rechnung Nr. 2024-117\nLeistungszeitraum Mai\n" + text + "\nBetrag 1.190,00 EUR\n";
    while (page.size() < characters) page += "Zahlbar ohne Abzug innerhalb von 14 Tagen. ";
    // The cut never goes through `text`: the page grows beyond `characters` if the text ends
    // later. For "Acme GmbH" and 100, the text ends at 53, one filler sentence brings the page to
    // 117, and the cut leaves exactly 100.
    return page.substr(0, std::max(characters, page.find(text) + text.size()));
}

} // namespace

// Runs the complete check on one table of identifiers and pages, and watches the application log
// to tell a tolerated misspelling from an exact match.
TEST(AiContextCheckTest, IdentifiersAreFoundAsAUserExpects) {
    const std::string hundred = invoice("Acme GmbH", 100);
    // The case with 99 characters cuts one off this page, so both sides of the limit are tested
    // only if the length is exact. The page is plain ASCII, so bytes and characters agree.
    ASSERT_EQ(hundred.size(), 100u);
    struct Case {
        std::string name;
        std::string identifier;
        std::string document;
        ai::AiContextCheckResult expected;
        // Set for the three cases that match only through the one-letter tolerance; these must add
        // one log line, the others none.
        bool logged = false;
    };
    // The second part of a result names the token that was not found, in folded form. It stays
    // empty on a match, and also when the check ends before looking for tokens: identifier or page
    // too short, or no token at all. Where both tokens are absent, as with "Backend Systems" on a
    // page with "Back Sys", just one is named.
    const Case cases[] = {
        {"4 characters never match", "ACME", invoice("ACME"), {false, std::nullopt}},
        {"99 characters of document never match", "Acme GmbH", hundred.substr(0, 99), {false, std::nullopt}},
        {"100 characters can", "Acme GmbH", hundred, {true, std::nullopt}},
        {"no token", " ,.\t\n", invoice("x"), {false, std::nullopt}},
        {"letter case and tokens apart", "ACME GmbH", invoice("Rechnungssteller: Acme GmbH"), {true, std::nullopt}},
        {"line breaks split tokens too", "Acme\nGmbH\r\nKöln", invoice("Acme GmbH, Koeln"), {true, std::nullopt}},
        {"one wrong letter", "Mustar GmbH", invoice("Muster GmbH"), {true, std::nullopt}, true},
        {"one letter missing", "Muter GmbH", invoice("Muster GmbH"), {true, std::nullopt}, true},
        {"one letter extra", "Musster GmbH", invoice("Muster GmbH"), {true, std::nullopt}, true},
        {"two wrong letters", "Mxstxr GmbH", invoice("Muster GmbH"), {false, "mxstxr"}},
        {"the failed token as folded", "Straße", invoice("Gasse"), {false, "strasse"}},
        {"Backend is not looked for as back", "Backend Systems", invoice("Back Sys"), {false, "backend"}},
        {"Backend is found whole", "Backend Systems", invoice("Backend Systems AG"), {true, std::nullopt}},
        {"table is a token like any other", "table", invoice("nothing of that kind"), {false, "table"}},
        {"AT&T", "AT&T Inc", invoice("Kunde: AT&T Inc."), {true, std::nullopt}},
        // Over 1000 characters in another script: the identifier is looked
        // for all the same.
        {"a Greek page",
         "ACME GmbH",
         pageIn("\xCF\x84\xCE\xB9\xCE\xBC\xCE\xBF\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xB9\xCE\xBF ", "ACME GmbH"),
         {true, std::nullopt}},
        {"a Russian page",
         "ACME GmbH",
         pageIn("\xD1\x81\xD1\x87\xD1\x91\xD1\x82 \xD0\xBE\xD0\xBF\xD0\xBB ", "ACME GmbH"),
         {true, std::nullopt}},
        {"a Japanese page",
         "ACME GmbH",
         pageIn("\xE8\xAB\x8B\xE6\xB1\x82\xE6\x9B\xB8\xE3\x81\xAE\xE9\x87\x91\xE9\xA1\x8D\xE3\x80\x82", "ACME GmbH"),
         {true, std::nullopt}},
        {"a Greek name on a Greek page",
         "\xCE\x91\xCE\xA1\xCE\x93\xCE\xA9 \xCE\x91\xCE\x95",
         pageIn("\xCF\x84\xCE\xB9\xCE\xBC\xCE\xBF\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xB9\xCE\xBF ",
                "\xCE\x91\xCF\x81\xCE\xB3\xCF\x8E \xCE\x91\xCE\x95"),
         {true, std::nullopt}},
        {"and not found where it isn't",
         "ACME GmbH",
         pageIn("\xCF\x84\xCE\xB9\xCE\xBC\xCE\xBF\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xB9\xCE\xBF ", "Beta AG"),
         {false, "acme"}},
    };
    for (const auto& c : cases) {
        // All cases share the same expectation lines, so a failure could not be assigned to its
        // case without this name.
        SCOPED_TRACE(c.name);
        // The log keeps growing across cases, so only the difference around this one call says
        // whether it logged.
        const int before = contextCheckLogLines();
        EXPECT_EQ(ai::aiContextCheck(c.identifier, c.document), c.expected);
        EXPECT_EQ(contextCheckLogLines() - before, c.logged ? 1 : 0);
    }
}

TEST(AiContextCheckTest, IdentifierTextsSplitIntoTokens) {
    // Space, comma and full stop all separate, and letter case is kept at this stage.
    EXPECT_EQ(ai::splitIdentifierTokens("DE 123 456,Muster.GmbH"),
              (std::set<std::string>{"DE", "123", "456", "Muster", "GmbH"}));
    // The second "a" disappears in the set, and neighbouring separators such as "\r\n" or ",,"
    // produce no empty token.
    EXPECT_EQ(ai::splitIdentifierTokens("a\tb\nc\r\nd  a,,"), (std::set<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(ai::splitIdentifierTokens(" . , ").empty());
}

// The last argument is the number of edits allowed, where a replaced, missing or added character
// counts as one.
TEST(AiContextCheckTest, FuzzySearchCountsCharacters) {
    using H = ai::AiFolderProcessingHelpers;
    EXPECT_TRUE(H::fuzzyContains("muster", "firma mustar gmbh", 1));
    EXPECT_TRUE(H::fuzzyContains("muster", "firma muser gmbh", 1));   // a letter missing in the text
    EXPECT_TRUE(H::fuzzyContains("muter", "firma muster gmbh", 1));   // ... or in the needle
    EXPECT_TRUE(H::fuzzyContains("musster", "firma muster gmbh", 1)); // a letter added
    EXPECT_FALSE(H::fuzzyContains("muster", "firma mxstxr gmbh", 1));
    // The same pair as the line before: two replaced letters fail with one edit allowed and pass
    // with two.
    EXPECT_TRUE(H::fuzzyContains("muster", "firma mxstxr gmbh", 2));
    EXPECT_FALSE(H::fuzzyContains("muster", "must", 1)); // haystack shorter than the needle
    EXPECT_TRUE(H::fuzzyContains("", "", 0));
    // The match starts at the last possible position, so a search that stops one start too early
    // fails here.
    EXPECT_TRUE(H::fuzzyContains("ab", "xab", 0));
    // No edits are allowed, so this passes only if both spellings of the letter compare as one
    // equal character.
    EXPECT_TRUE(H::fuzzyContains("äb", "xa\u0308b", 0)); // a + combining diaeresis
}

TEST(AiFolderHelpersTest, DroppedItemsGetFreeNamesAwayFromTheFoldersOwnNames) {
    testsupport::TempHome home;
    const fs::path folder = home.scratch() / "Belege";
    fs::create_directories(folder);
    // "1900" is taken on purpose: it lies just outside the reserved years, so it must get a number
    // and not a UUID.
    for (const char* taken : {"report.pdf", "report 1.pdf", "1900"}) std::ofstream(folder / taken) << "x";

    struct Case {
        std::string name;
        std::string expected; // empty: a new UUID followed by a full stop
    };
    // Whole names from 1901 to 2499 and "Ohne Zuordnung" are reserved; 1900 and 2500 mark the
    // limits from outside. An extension or a leading zero makes a name ordinary again. For
    // "report.pdf" the number 1 is taken too, so 2 is used, placed before the extension.
    const Case cases[] = {
        {"2024", ""},
        {"1901", ""},
        {"2499", ""},
        {"Ohne Zuordnung", ""},
        {"1900", "1900 1"},
        {"2500", "2500"},
        {"02024", "02024"},
        {"2024.pdf", "2024.pdf"},
        {"Ohne Zuordnung.pdf", "Ohne Zuordnung.pdf"},
        {"report.pdf", "report 2.pdf"},
    };
    for (const auto& c : cases) {
        std::error_code error;
        const auto made = ai::AiFolderProcessingHelpers::uniqueFileUrl(folder / c.name, ula::makeNewFolder, error);
        // This must stop the test, because the result is dereferenced right after it.
        ASSERT_TRUE(made) << c.name << ": " << error.message();
        const fs::path target = *made;
        EXPECT_EQ(target.parent_path(), folder);
        const std::string name = target.filename().string();
        if (c.expected.empty()) {
            // 36 characters of UUID plus the full stop make 37. The length is asserted first
            // because the next checks take the name apart by position.
            ASSERT_EQ(name.size(), 37u) << c.name;
            EXPECT_TRUE(ula::Uuid::fromString(name.substr(0, 36))) << name;
            EXPECT_EQ(name.back(), '.');
        } else {
            EXPECT_EQ(name, c.expected);
        }
    }
}

// The empty array under "c" adds nothing, so 2 + 3 + 0 gives 5: the elements are counted, not the
// keys.
TEST(AiFolderHelpersTest, FlattenedCountAddsUpEveryArray) {
    EXPECT_EQ(ai::flattenedCount(std::map<std::string, std::vector<int>>{}), 0u);
    EXPECT_EQ(ai::flattenedCount(std::map<std::string, std::vector<int>>{{"a", {1, 2}}, {"b", {3, 4, 5}}, {"c", {}}}),
              5u);
}
