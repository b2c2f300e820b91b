// Snippets and hit counts made from a row's text, held against what the
// full-text index itself gives for the same rows and queries.

#include "Trovix/storage/internal/FtsRowMatch.hpp"

#include "Trovix/storage/FtsQuery.hpp"
#include "Trovix/storage/ShardLayout.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace trovix::storage;

// Holds the row matcher against SQLite's own full-text index. GeneratedIndex fills an in-memory
// FTS4 table with fixed and random texts and collects MATCH texts; indexAnswers asks the table for
// snippets and counts, and the tests expect parseMatch with matchRow or HeldTexts to give the
// same. The docid ties both sides together: it is the text's position in the list. The last test
// needs no table and checks only which MATCH texts the parser accepts.
struct IndexAnswer {
    std::string snippet;
    std::int64_t count = 0;
};

// The index's snippet and count for each row matching `match`, by docid.
std::map<std::int64_t, IndexAnswer> indexAnswers(SQLite::Database& db, const std::string& match) {
    // Characters 2 and 3 mark the matched words; no generated text contains them, so a mark can't
    // be mistaken for content. The letters pcy ask for the number of phrases, the number of
    // columns and the hits per phrase and column, the layout matchCountFromMatchInfo reads.
    SQLite::Statement rows(db, "SELECT docid, snippet(ftsVirtualTable, char(2), char(3), '...', 0, 80), "
                               "matchinfo(ftsVirtualTable, 'pcy') FROM ftsVirtualTable WHERE content MATCH ?");
    rows.bind(1, match);
    // The map hands out the docids in ascending order, which the test of the held texts relies on.
    std::map<std::int64_t, IndexAnswer> answers;
    while (rows.executeStep()) {
        // The blob belongs to the current row, so its count is taken before the next step.
        const auto info = rows.getColumn(2);
        answers[rows.getColumn(0).getInt64()] = {
            rows.getColumn(1).getString(),
            matchCountFromMatchInfo(info.getBlob(), static_cast<std::size_t>(info.getBytes()))};
    }
    return answers;
}

// Words of mixed case, prefixes of each other, non-ASCII and digits; the
// separators include non-ASCII punctuation (a word byte to the tokenizer),
// control characters and line breaks.
const std::vector<std::string> words = {"rechnung", "Rechnung", "RECHNUNGEN", "rech", "angebot", "vertrag", "der",
                                        "die",      "und",      "über",       "Straße", "2019", "19", "2019x",
                                        "a",        "ab",       "ü",          "zeit", "zeitung", "rechnungs"};
// A plain blank is listed three times among the 16 entries to make it the most frequent separator.
const std::vector<std::string> separators = {" ", " ", " ", ", ", ". ", "-", "\n", "  ", "/", "(", ")", "'",
                                             "\t", "…", "\x01", " -- "};

std::string randomText(std::mt19937& random) {
    std::uniform_int_distribution<int> lengthKind(0, 9);
    // 0 gives no words and 1 gives five; 2 to 7 give 50 to 150, and 8 and 9 give 540 and 570.
    // Empty, ordinary and long texts are thus all among the rows.
    const int kind = lengthKind(random);
    const int count = kind < 2 ? kind * 5 : kind < 8 ? 10 + kind * 20 : 300 + kind * 30;
    std::string text;
    if (random() % 4 == 0) text += separators[random() % separators.size()];
    for (int i = 0; i < count; ++i) {
        // Common words are frequent, so that far-apart hits need several fragments.
        const std::size_t pick = random() % 5 == 0 ? random() % words.size() : 4 + random() % 3;
        // Four times out of five the index is 4, 5 or 6: angebot, vertrag or der. Inserting a word
        // before these would change which ones are frequent.
        text += words[pick];
        text += separators[random() % separators.size()];
    }
    // This drops one byte, not one character. After most separators the text then ends in a word;
    // after the ellipsis it ends in a cut UTF-8 sequence.
    if (!text.empty() && random() % 4 == 0) text.pop_back();
    // The length is given because a plain literal would end at the NUL. The middle is counted in
    // bytes, so the insertion can also split a multi-byte character.
    if (random() % 20 == 0) text.insert(text.size() / 2, std::string("\0x", 2));
    return text;
}

// "nothere" is in no generated row, so some queries hold a word that matches nothing.
std::string randomWord(std::mt19937& random) {
    static const std::vector<std::string> forms = {"rechnung", "rech", "rechnungen", "angebot", "vertrag", "der",
                                                   "und", "über", "straße", "2019", "19", "a", "ab", "zeit",
                                                   "zeitung", "ü", "nothere"};
    return forms[random() % forms.size()];
}

std::string randomMatch(std::mt19937& random) {
    std::string match;
    const int phrases = 1 + static_cast<int>(random() % 5);
    // NOT is written only from the second phrase on, and its phrase follows in the same pass, so
    // the text neither begins nor ends with a bare NOT.
    for (int i = 0; i < phrases; ++i) {
        if (!match.empty()) match += ' ';
        // An excluded word may stand between the others, never first.
        if (i > 0 && random() % 6 == 0) match += "NOT ";
        if (random() % 3 == 0) {
            const int tokens = 2 + static_cast<int>(random() % 3);
            match += '"';
            for (int j = 0; j < tokens; ++j) match += (j > 0 ? " " : "") + randomWord(random);
            // A star before the closing quote makes only the phrase's last word a prefix.
            match += random() % 2 ? "*\"" : "\"";
        } else {
            match += randomWord(random) + (random() % 2 ? "*" : "");
        }
    }
    if (random() % 4 == 0) match += " NOT " + randomWord(random) + "*";
    return match;
}

// An index of generated rows (texts[i] is row i's) and MATCH texts of the
// forms the query builder makes.
struct GeneratedIndex {
    // An in-memory database lives as long as its connection, so this object has to outlive the
    // statements that read from it.
    SQLite::Database db{":memory:", SQLite::OPEN_READWRITE};
    std::vector<std::optional<std::string>> texts;
    std::vector<std::string> matches = {"a*", "rechnung*", "rech*", "der", "\"der die\"", "\"rechnung und*\"",
                                        "a ab* ü", "2019* zeit", "angebot vertrag der die und",
                                        "rechnung* NOT zeit*", "\"der der\""};

    GeneratedIndex() {
        configureSqlite();
        db.exec("CREATE VIRTUAL TABLE ftsVirtualTable USING fts4(content, urlPath)");
        // One generator with a fixed seed makes the rows first and then the queries, so changing
        // the number of rows changes the queries too.
        std::mt19937 random(20261218);
        // Words that end on and across the 64-byte blocks the tokenizer reads.
        for (const std::size_t size : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{127}, std::size_t{128}, std::size_t{129}}) {
            // The three shapes are one long word, a word after a run of dots, and a word before
            // one. With 64 the word ends on the block's last byte; with 65 it reaches into the
            // next block.
            texts.push_back(std::string(size, 'a'));
            texts.push_back(std::string(size - 1, '.') + "a");
            texts.push_back("a" + std::string(size - 1, '.'));
        }
        // Seven sizes with three texts each fill rows 0 to 20, so this is row 21. The test of the
        // held texts names that number; another size in the list above would move it.
        texts.emplace_back(); // a NULL text
        for (int i = 0; i < 400; ++i) texts.push_back(randomText(random));
        SQLite::Statement insert(db, "INSERT INTO ftsVirtualTable (docid, content, urlPath) VALUES (?, ?, '/x')");
        for (std::size_t i = 0; i < texts.size(); ++i) {
            insert.bind(1, static_cast<std::int64_t>(i));
            // Bindings survive a reset, so a missing text has to be bound as NULL explicitly or
            // the row would get the text of the one before. An empty text is still bound as text.
            if (texts[i]) insert.bind(2, *texts[i]);
            else insert.bind(2);
            insert.exec();
            insert.reset();
        }
        for (int i = 0; i < 300; ++i) matches.push_back(randomMatch(random));
    }
};

TEST(FtsRowMatchTest, SnippetsAndCountsAreTheIndexOwn) {
    GeneratedIndex index;
    auto& db = index.db;
    const auto& matches = index.matches;
    int compared = 0;
    for (const auto& match : matches) {
        const auto phrases = internal::parseMatch(match);
        ASSERT_TRUE(phrases) << match;
        const auto expected = indexAnswers(db, match);
        for (std::size_t docid = 0; docid < index.texts.size(); ++docid) {
            const auto& text = index.texts[docid];
            const auto row = text ? internal::matchRow(*text, *phrases, true) : std::nullopt;
            const auto answer = expected.find(static_cast<std::int64_t>(docid));
            // Compared in both directions: a row the index leaves out must not match here either.
            ASSERT_EQ(row.has_value(), answer != expected.end()) << match << " / row " << docid;
            if (!row) continue;
            EXPECT_EQ(row->snippet, answer->second.snippet) << match << " / row " << docid;
            // The index's count comes from matchCountFromMatchInfo, which gives at least 1, so the
            // row's own count is raised to 1 before comparing.
            EXPECT_EQ(std::max<std::int64_t>(row->hits, 1), answer->second.count) << match << " / row " << docid;
            // Without a snippet the hits must stay the same, so a caller that needs only the
            // number can leave the snippet out.
            const auto countOnly = internal::matchRow(*text, *phrases, false);
            ASSERT_TRUE(countOnly);
            EXPECT_EQ(countOnly->hits, row->hits);
            EXPECT_TRUE(countOnly->snippet.empty());
            ++compared;
        }
    }
    // Without this the test would also pass if hardly any query matched and nothing had been
    // compared.
    EXPECT_GT(compared, 1000) << "the generated rows and queries must match often";
}

TEST(FtsRowMatchTest, HeldTextsSelectTheIndexRows) {
    GeneratedIndex index;
    internal::HeldTexts held;
    // Missing texts are added too; skipping them would shift the later positions away from their
    // docids.
    for (const auto& text : index.texts) held.add(text ? std::optional<std::string_view>(*text) : std::nullopt);
    held.finish();
    ASSERT_EQ(held.size(), index.texts.size());
    EXPECT_FALSE(held.text(21)) << "a NULL text stays absent";
    for (const auto& match : index.matches) {
        const auto phrases = internal::parseMatch(match);
        ASSERT_TRUE(phrases) << match;
        std::vector<std::uint32_t> expected;
        // Only the docids are needed; they arrive in ascending order, and matching has to return
        // its rows in that order.
        for (const auto& [docid, answer] : indexAnswers(index.db, match)) expected.push_back(static_cast<std::uint32_t>(docid));
        EXPECT_EQ(held.matching(*phrases), expected) << match;
        // mayMatch is a quick test that can rule a query out. It must hold wherever rows match,
        // but nothing is asked of it when none do.
        if (!expected.empty()) {
            EXPECT_TRUE(held.mayMatch(*phrases)) << match;
        }
    }
    // A token in no row's words, bare, as a prefix or in a phrase, matches
    // nowhere; an excluded one doesn't count.
    for (const char* match : {"nothere", "rechnung nothere*", "\"der nothere\"", "zeitungx*"})
        EXPECT_FALSE(held.mayMatch(*internal::parseMatch(match))) << match;
    // The excluded word is in no row, yet the query can match, because only the words that are
    // required may rule it out.
    for (const char* match : {"rech*", "rechnung NOT nothere", "\"der die\""})
        EXPECT_TRUE(held.mayMatch(*internal::parseMatch(match))) << match;
    internal::HeldTexts none;
    none.finish();
    EXPECT_TRUE(none.matching(*internal::parseMatch("a*")).empty());
}

TEST(FtsRowMatchTest, ReadsOnlyTheFormsTheQueryBuilderMakes) {
    struct Case {
        const char* match;
        std::size_t phrases; // 0: refused
    };
    // Excluded phrases count as well, so "a NOT b c" has three: NOT applies to b alone, and c is
    // required again.
    const Case cases[] = {
        {"rechnung*", 1},
        {"rechnung* \"der die*\" 2019", 3},
        {"rechnung* NOT zeit* NOT \"a b\"", 3},
        {"über* straße", 2},
        {"a OR b", 0},
        {"a AND b", 0},
        {"a NEAR b", 0},
        {"a NEAR/3 b", 0},
        {"(a b)", 0},
        {"content:a", 0},
        {"-a b", 0},
        {"NOT a", 0},
        {"a NOT", 0},
        {"a NOT NOT b", 0},
        {"a NOT b c", 3},
        {"\"\"", 0},
        {"\"a b", 0},
        {"\"a\"b", 0},
        {"a**", 0},
        {"*", 0},
        {"a*b", 0},
        {"^a", 0},
        {"", 0},
    };
    for (const auto& entry : cases) {
        const auto phrases = internal::parseMatch(entry.match);
        // A refusal is an absent result and is compared as 0 phrases.
        EXPECT_EQ(phrases ? phrases->size() : 0, entry.phrases) << entry.match;
    }
    std::string longest = "\"";
    // This makes 65 tokens, one too many. Cutting the last two characters below removes one "w "
    // and leaves the 64 that are still accepted.
    for (int i = 0; i < 65; ++i) longest += "w ";
    EXPECT_FALSE(internal::parseMatch(longest + "\"")) << "a phrase of more than 64 tokens goes to the index";
    EXPECT_TRUE(internal::parseMatch(longest.substr(0, longest.size() - 2) + "\""));

    // The prefix flags run parallel to the tokens, so in the phrase only y is a prefix, while the
    // exclusion belongs to the phrase as a whole.
    const auto phrases = internal::parseMatch("ABC* NOT \"x Y*\"");
    ASSERT_TRUE(phrases);
    EXPECT_EQ((*phrases)[0].tokens, std::vector<std::string>{"abc"}) << "case-folded as the tokenizer folds";
    EXPECT_EQ((*phrases)[1].tokens, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ((*phrases)[1].prefix, (std::vector<bool>{false, true}));
    EXPECT_TRUE((*phrases)[1].excluded);
}

} // namespace
