// A folder of few documents is held whole in memory, shard by shard, and
// answered from there (FtsSqlite.hpp, SqliteFtsDatabaseBalancer.hpp). These
// tests put every form of query the query language makes to a folder held
// whole and to the same files read by SQLite's own statements (a balancer
// whose stores have not read the shards yet, made again for each call), and
// check that both give the same hits in the same order of each shard, the
// same snippets and match counts and the same hashes; then that each way of
// writing or replacing a shard is answered from the file at once.

#include "Trovix/storage/SqliteFtsDatabaseBalancer.hpp"

#include "TestSupport/TempHome.hpp"
#include "TestSupport/WallTimes.hpp"
#include "Trovix/storage/CancellationToken.hpp"
#include "Trovix/storage/FtsQuery.hpp"
#include "Trovix/storage/FtsTools.hpp"
#include "Trovix/storage/ShardLayout.hpp"
#include "TrovixGlobal/SearchParameters.hpp"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace trovix::storage;
using testsupport::at;
using trovix::SortOrders;

// A hit of searchKeys with everything the list gives of it.
using KeysHit = std::tuple<std::uint32_t, std::int64_t, std::int64_t, std::string, std::string, double>;

// Both sides of a comparison pass through this same conversion, so equal dates give equal doubles.
double sinceEpoch(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Each shard's rows in the order the shard gave them: the balancer joins the
// shards in the order they end.
std::map<std::uint32_t, std::vector<KeysHit>> rowsByShard(const FtsHitList& list) {
    // Keyed by shard, the map forgets the order in which the shards arrived and keeps the order
    // inside each, so two maps are equal only when each shard gave the same rows in the same
    // order.
    std::map<std::uint32_t, std::vector<KeysHit>> shards;
    // Path and name are copied into the tuples, so the map outlives the list it was built from,
    // which is a temporary in the comparisons below.
    for (const auto& hit : list.hits)
        shards[balancerIdFor(hit.combinedHash)].emplace_back(hit.combinedHash, hit.rowid, hit.matchCount,
                                                             std::string(list.path(hit)), std::string(list.name(hit)),
                                                             sinceEpoch(hit.modificationDate));
    return shards;
}

// The same grouping for full results. The rows are kept as they are, so comparing two maps uses
// the equality of FtsSearchResult itself.
std::map<std::uint32_t, std::vector<FtsSearchResult>> rowsByShard(const std::vector<FtsSearchResult>& rows) {
    std::map<std::uint32_t, std::vector<FtsSearchResult>> shards;
    for (const auto& row : rows) shards[balancerIdFor(row.combinedHash)].push_back(row);
    return shards;
}

// numberedWords("w", 3) gives "w0 w1 w2", with no blank at either end; 0 times gives an empty
// text. The words are all different, so a phrase made of them has one place where it can match.
std::string numberedWords(const std::string& word, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += (i > 0 ? " " : "") + word + std::to_string(i);
    return text;
}

// Holds one folder of shards and one balancer on it, held, which lives for the whole test and so
// can keep shards in memory. fresh() opens the same files with a balancer that has read nothing,
// and expectSameAnswers() compares the two. A test calls holdWhole() first; otherwise SQLite's
// statements may answer on both sides and the comparison shows nothing about the held copy.
class FtsHeldAnswersTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    std::filesystem::path storage = home.scratch() / "storage";
    // Declared after home and storage because it is built from storage; being last, it is also
    // destroyed before home.
    SqliteFtsDatabaseBalancer held{shardCount, "/root", storage};

    void SetUp() override {
        // Two documents or more in every shard: names that tie or differ in
        // case, dates that tie, texts of one word to hundreds, the words of
        // each form of query below, and texts that hold none of them.
        const std::vector<std::string> texts = {
            "Rechnung Zahlung Konto",
            "Rechnung Mahnung",
            "Rechnung Vertrag",
            "Vertrag Kunde Rechnungen",
            "Rechnung m\xc3\xa4hnen",                   // mähnen
            "Rechnung Mahnungen und zahlung konto zahlung",
            "Zahlung Konto Rechnung",
            "rechnung rechnung rechnung",
            numberedWords("wort", 60) + " rechnung " + numberedWords("mehr", 60) + " zahlung konto " + numberedWords("ende", 40),
            "Rechnung vom 7,3,2019 \xc3\xbc" "ber 123456,00 \xe2\x82\xac Nummer 4711",
            "Stra\xc3\x9f" "e und Strasse, \xc3\x86r\xc3\xb8 und \xc5\x81\xc3\xb3" "d\xc5\xba",
            "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xce\xb1\xce\xb2\xce\xb3 \xc5\x92uvre \xc4\xb0stanbul",
            "E-Mail an den Zahlungs-Konto Kunden, x-ray",
            "rechnung or konto and zahlung not near",
            "konto " + numberedWords("f\xc3\xbcllung", 30) + " zahlung " + numberedWords("weiter", 30) + " rechnung",
            "nur f\xc3\xbcllung hier",
            "",
            "zeta",
            "Rechnung \"zitiert\" (geklammert) stern* und dach^ spalte:wert",
            "aaaa " + std::string(3000, 'a') + " rechnung",
        };
        std::vector<DocumentTextRow> rows;
        std::vector<std::string> keep; // the texts and paths the rows point into
        // The rows point into these strings, so the vector must not reallocate while it fills.
        // Each row adds three strings and there are 2 * shardCount rows; with 20 texts this
        // reserves 20 * 2 * 3 = 120 places, enough as long as shardCount is at most 20.
        keep.reserve(texts.size() * 2 * 3);
        for (std::uint32_t hash = 1; hash <= 2 * shardCount; ++hash) {
            // The texts are dealt out in turn: hash 1 takes the first, hash 20 the last, and hash
            // 21 would start over.
            const std::string& text = texts[(hash - 1) % texts.size()];
            const std::string folder = hash % 3 == 0 ? "/root/\xc3\xa4/" : hash % 3 == 1 ? "/root/a/" : "/root/b/";
            // Hash 6 becomes /root/ä/6/beleg.txt, hash 10 becomes /root/a/10/Beleg.txt and hash 2
            // becomes /root/b/2/b2.txt, which gives names that are equal, names that differ only
            // in case and names of their own.
            const std::string name = hash % 5 == 0 ? "Beleg.txt" : hash % 5 == 1 ? "beleg.txt" : "b" + std::to_string(hash) + ".txt";
            keep.push_back(FtsTools::normalize(text, false));
            const std::string& folded = keep.back();
            keep.push_back(folder + std::to_string(hash) + "/" + name);
            const std::string& path = keep.back();
            keep.push_back(name);
            // The middle date takes just four values, at(100), at(150), at(200) and at(250), so
            // sorting by it meets ties; the other two dates are the same in every row.
            rows.push_back({hash, path, keep.back(), folded, at(10), at(100 + static_cast<int>(hash % 4) * 50), at(20)});
        }
        // A row that failed to go in would be absent from both sides, and the comparisons would
        // pass without testing it.
        ASSERT_EQ(held.insertOrUpdateAll(rows), std::vector<bool>(rows.size(), true));
    }

    // A balancer whose stores have read nothing: SQLite's statements answer.
    std::unique_ptr<SqliteFtsDatabaseBalancer> fresh() const {
        // Searching makes a balancer hold its shards, so one kept across calls would soon answer
        // from memory as well and stop being a reference.
        return std::make_unique<SqliteFtsDatabaseBalancer>(shardCount, "/root", storage);
    }

    // Two plain searches of one data version read every shard whole.
    void holdWhole() {
        // The word occurs in no document: the searches are made for what they do to the stores,
        // and their hits are dropped.
        for (int run = 0; run < 2; ++run) held.searchKeys(query("nirgendwo", SortOrders::relevance), 10, false);
        // A failed assertion leaves only this helper; the calling test goes on with the failure
        // recorded.
        ASSERT_TRUE(held.searchIsLight()) << "every shard is held whole";
    }

    static trovix::SearchParameters parameters(const std::string& text, SortOrders order) {
        trovix::SearchParameters parameters({"/root"}, order);
        parameters.searchText = text;
        parameters.minSearchCharCount = 3;
        return parameters;
    }
    // The searches get an input built from sanitized parameters, whereas combinedHashes() below is
    // given the parameters as typed and so covers that way in too.
    static FtsQueryInput query(const std::string& text, SortOrders order) {
        return queryInput(parameters(text, order).sanitized());
    }

    // Every way of asking, held against fresh, for one query.
    void expectSameAnswers(const std::string& text, SortOrders order, std::int64_t limit) {
        // One input serves both sides, so they can differ only in where the answer comes from.
        const auto input = query(text, order);
        for (const bool matchInfo : {false, true})
            EXPECT_EQ(rowsByShard(held.searchKeys(input, limit, matchInfo)), rowsByShard(fresh()->searchKeys(input, limit, matchInfo)))
                << "searchKeys, match counts " << matchInfo;
        EXPECT_EQ(rowsByShard(held.search(input, limit, false, false)), rowsByShard(fresh()->search(input, limit, false, false)))
            << "search without snippets";
        // Kept in a variable because its rows are used twice more: to ask held for their details,
        // and as the values those details must match.
        const auto expected = fresh()->search(input, limit, true, true);
        EXPECT_EQ(rowsByShard(held.search(input, limit, true, true)), rowsByShard(expected)) << "search with snippets";
        // The shown rows' details, asked for afterwards, are SQLite's snippet() and matchinfo().
        const auto details = held.rowDetails(input, expected, true, true);
        for (const auto& row : expected) {
            const auto shown = details.find(row.combinedHash);
            // Details may be missing only for a row that has no snippet either; a missing entry
            // for a row with a snippet is a failure.
            if (shown == details.end()) {
                EXPECT_FALSE(row.snippet) << "details of " << row.combinedHash;
                continue;
            }
            EXPECT_EQ(shown->second.snippet, row.snippet) << "details of " << row.combinedHash;
            EXPECT_EQ(shown->second.matchCount, row.matchCount) << "details of " << row.combinedHash;
        }
        const auto typed = parameters(text, order);
        EXPECT_EQ(held.combinedHashes(typed, limit), fresh()->combinedHashes(typed, limit)) << "typed query";
    }
};

// Runs each form in each order with a limit of 1 and of 250, making sure before each round that
// the shards are held whole. The forms include ones that are empty, too short, unclosed or full of
// query syntax: for these too the test fixes no expected result, only that both ways of answering
// agree.
TEST_F(FtsHeldAnswersTest, EveryFormOfQueryIsAnsweredAsSQLiteAnswersIt) {
    const std::string seventyWords = numberedWords("w", 70);
    // 60 words, which the long text of the fixture contains as they stand at its start.
    const std::string longPhrase = "\"" + numberedWords("wort", 60) + "\"";
    // 60 + 1 + 4 = 65 words, one more than the 64 tokens that FTS4's snippet() can show. The same
    // long text goes on with "rechnung mehr0 mehr1" and so on, so this phrase has a match as well.
    const std::string tooLongPhrase = "\"" + numberedWords("wort", 60) + " rechnung " + numberedWords("mehr", 4) + "\"";
    const std::vector<std::pair<const char*, std::string>> forms = {
        {"a word", "rechnung"},
        {"a word in capitals", "RECHNUNG"},
        {"a word twice", "rechnung rechnung"},
        {"two words", "zahlung konto"},
        {"three words", "konto zahlung Rechnung"},
        {"a prefix", "rech"},
        {"a prefix and its word", "rech rechnung"},
        {"a non-ASCII prefix", "m\xc3\xa4h"},
        {"a phrase", "\"zahlung konto\""},
        {"a phrase the other way round", "\"konto zahlung\""},
        {"a phrase in German quotes", "\xe2\x80\x9ezahlung konto\xe2\x80\x9c"},
        {"a phrase in guillemets", "\xc2\xabzahlung konto\xc2\xbb"},
        {"a phrase of one word twice", "\"rechnung rechnung\""},
        {"a phrase and a word", "\"zahlung konto\" rechnung"},
        {"a phrase of short words", "\"an den\""},
        {"an empty phrase", "\"\""},
        {"a phrase not closed", "\"zahlung konto"},
        {"a phrase as long as a snippet", longPhrase},
        {"a phrase longer than a snippet", tooLongPhrase},
        {"an excluded word", "rechnung -mahnung"},
        {"an excluded non-ASCII word", "rechnung -m\xc3\xa4hn"},
        {"an excluded piece of a word", "rechnung -ahnung"},
        {"an excluded word of other letters", "rechnung -\xce\xb1\xce\xb2\xce\xb3"},
        {"an excluded word with LIKE's own characters", "rechnung -spalte:wert -dach^ -stern*"},
        {"an excluded word longer than the patterns held", "rechnung -" + std::string(1500, 'a')},
        {"an excluded word alone", "-mahnung"},
        {"a word excluded as included", "rechnung -rechnung"},
        {"composed umlaut", "m\xc3\xa4hnen"},
        {"decomposed umlaut", "ma\xcc\x88hnen"},
        {"sharp s", "stra\xc3\x9f" "e"},
        {"sharp s spelt out", "STRASSE"},
        {"folded letters", "\xc3\x86r\xc3\xb8 \xc5\x81\xc3\xb3" "d\xc5\xba"},
        {"CJK", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
        {"Greek", "\xce\xb1\xce\xb2\xce\xb3"},
        {"ligature and dotted I", "\xc5\x92uvre \xc4\xb0stanbul"},
        {"a number", "4711"},
        {"a date", "7.3.2019"},
        {"an amount", "123456,00"},
        {"an amount with a currency", "123456,00 \xe2\x82\xac"},
        {"a year", "2019"},
        {"hyphenated", "e-mail"},
        {"hyphenated with long parts", "zahlungs-konto"},
        {"hyphenated with a short part", "x-ray"},
        {"OR as a word", "rechnung OR konto"},
        {"AND as a word", "rechnung AND konto"},
        {"NOT as a word", "rechnung NOT konto"},
        {"NEAR as a word", "rechnung NEAR konto"},
        {"NEAR with a distance", "rechnung NEAR/3 konto"},
        {"a column filter", "content:rechnung"},
        {"parentheses", "(rechnung)"},
        {"a star", "rechnung*"},
        {"a caret", "^rechnung"},
        {"a backslash", "rech\\nung"},
        {"quotes inside a word", "zit\"iert\""},
        {"a word in the name", "beleg"},
        {"a word in the path", "root"},
        {"no match", "nirgendwo"},
        {"a longer word than any", "rechnungx"},
        {"a long word", std::string(3000, 'a')},
        {"seventy words", seventyWords},
        {"empty", ""},
        {"blanks", "   "},
        {"too short", "ab"},
    };
    // The name orders meet the fixture's tied names and names differing in case, the date orders
    // its tied dates. Since the order inside a shard is compared, both sides must break ties
    // alike.
    const std::vector<SortOrders> orders = {SortOrders::a2z,      SortOrders::z2a,       SortOrders::new2Old,
                                            SortOrders::old2New,  SortOrders::relevance, SortOrders::recentlyAdded};
    for (const auto& [label, text] : forms)
        for (const auto order : orders)
            for (const std::int64_t limit : {1, 250}) {
                // The checks sit in a shared helper, so without this trace a failure would not say
                // which form, order and limit it belongs to.
                SCOPED_TRACE(std::string(label) + ", order " + std::string(trovix::rawValue(order)) + ", limit " +
                             std::to_string(limit));
                // Repeated for each combination, so that none depends on the state the one before
                // it left behind.
                holdWhole();
                expectSameAnswers(text, order, limit);
            }
    EXPECT_TRUE(held.searchIsLight()) << "the searches left every shard held whole";
}

// Applies the writes one after another, each on top of what the earlier ones left, and compares
// held with a fresh balancer before and after each. Their order matters: row 63 can be removed
// only because the entry before wrote it, and both use the same word.
TEST_F(FtsHeldAnswersTest, EveryWriteIsAnsweredFromTheFileAtOnce) {
    // Folds a text as the fixture does before storing it. The refold and repair entries pass their
    // text without it, because they need a stored text that still has to be changed.
    const auto text = [](const std::string& words) { return FtsTools::normalize(words, false); };
    // Each write changes what the word finds in a shard held whole.
    const std::vector<std::tuple<const char*, std::string, std::function<void()>>> writes = {
        {"a row written through the shard's store", "pflaume",
         [&] {
             // Goes straight to the store of shard 3, past the balancer's own insert calls, so a
             // held copy has to give way without their help.
             ASSERT_TRUE(held.sqliteManager(3)->insertOrUpdate("/root/a/3/b3.txt", "b3.txt", 3, text("Pflaume"),
                                                               at(10), at(100), at(20)));
         }},
        {"a row written alone", "zwetschge",
         [&] { ASSERT_TRUE(held.insertOrUpdate("/root/b/4/b4.txt", "b4.txt", 4, text("Zwetschge"), at(1), at(2), at(3))); }},
        {"rows written together", "mirabelle",
         [&] {
             // The rows point to their text, so it is kept in a local that lives until the call
             // has returned.
             const std::string folded = text("Mirabelle rechnung");
             ASSERT_EQ(held.insertOrUpdateAll({{63, "/root/c/63.txt", "63.txt", folded, at(1), at(2), at(3)},
                                               {64, "/root/c/64.txt", "64.txt", folded, at(1), at(2), at(3)}}),
                       (std::vector<bool>{true, true}));
         }},
        {"rows removed", "mirabelle", [&] { ASSERT_TRUE(held.deleteCombinedHashes({63})); }},
        {"a row refolded", "oeuvre",
         [&] {
             // A text stored before the current folding, as an older index holds it.
             ASSERT_TRUE(held.sqliteManager(5)->insertOrUpdate("/root/b/5/b5.txt", "b5.txt", 5, "\xc5\x93uvre",
                                                               at(10), at(100), at(20)));
             // Held whole again after the insert, so that the refold itself, and not the insert
             // before it, is what must make the copy give way.
             holdWhole();
             // No result counts as 0 and so fails like a refold that changed nothing. More than
             // one row may be refolded, hence at least 1.
             ASSERT_GE(held.refoldAll(CancellationToken()).value_or(0), 1);
         }},
        {"a text layer's tail repaired", "repariert",
         [&] {
             ASSERT_TRUE(held.sqliteManager(6)->insertOrUpdate("/root/b/6/b6.pdf", "b6.pdf", 6, "kaputt\nzeile",
                                                               at(10), at(100), at(20)));
             // As with the refold: the insert has already outdated the copy, so the shards are
             // held again before the repair is put to the test.
             holdWhole();
             // The callback answers each candidate with its row id, the content it was given and
             // the content to store instead.
             const auto repaired = held.repairTextLayerTails(CancellationToken(), [](const auto& candidates) {
                 std::vector<RefoldedRow> rows;
                 for (const auto& candidate : candidates) {
                     std::string content = candidate.content;
                     // Swaps the first 12 bytes, the length of "kaputt\nzeile", for "repariert
                     // zeile" and leaves what follows. The start is not checked, so this relies on
                     // a candidate beginning with that text.
                     content.replace(0, std::string_view("kaputt\nzeile").size(), "repariert zeile");
                     rows.push_back({candidate.rowId, candidate.content, content});
                 }
                 return rows;
             });
             ASSERT_GE(repaired.value_or(0), 1);
         }},
        {"the index segments merged", "rechnung", [&] { ASSERT_TRUE(held.compact([] { return false; })); }},
    };
    for (const auto& [label, word, write] : writes) {
        SCOPED_TRACE(label);
        holdWhole();
        expectSameAnswers(word, SortOrders::a2z, 250); // what the held copy found before
        // After this a copy that was kept by mistake gives itself away: it would still find
        // nothing for pflaume once the file has a row, or still find row 63 for mirabelle once it
        // is removed.
        write();
        // holdWhole() is not called between the runs: the searches themselves take the stores from
        // the file back to a held copy, and the answers must agree at each stage.
        for (int run = 0; run < 3; ++run) { // the statements, the shard read whole, the copy
            SCOPED_TRACE("run " + std::to_string(run));
            expectSameAnswers(word, SortOrders::a2z, 250);
            // A second word in another order also compares the rows that the write was not about.
            expectSameAnswers("rechnung", SortOrders::new2Old, 250);
        }
    }
}

// One thread writes rows while three others search for the newest row known to be written. The
// counter written links them: it is raised only after an insert has returned, so a reader that
// loads it may demand that row from a search it starts afterwards.
TEST_F(FtsHeldAnswersTest, ASearchThatStartsAfterAWriteFindsItWhileOthersSearch) {
    // Searches on other threads hold the shards whole again between the
    // writes; each search that starts after a write has returned finds its row.
    holdWhole();
    constexpr int writeCount = 40;
    std::atomic<int> written{0};
    std::atomic<int> missed{0};
    // The width is fixed so that no word is the beginning of another: with plain numbers neu1
    // would also begin neu10 to neu19, and such hits could fill the limit of 10.
    const auto wordOf = [](int k) {
        char word[16];
        std::snprintf(word, sizeof word, "neu%04d", k);
        return std::string(word);
    };
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            // Loaded once per pass and kept in seen, so the whole pass looks for one row, whose
            // insert had returned before the first search began.
            for (int seen; (seen = written.load()) < writeCount;) {
                // No row is written yet, so a word of the fixture keeps the readers searching
                // until there is one.
                if (seen == 0) {
                    held.searchKeys(query("rechnung", SortOrders::relevance), 10, false);
                    continue;
                }
                // seen is a count, so the newest row has index seen - 1: with seen at 5 it is hash
                // 1004 and word neu0004.
                const auto hash = static_cast<std::uint32_t>(1000 + seen - 1);
                const auto input = query(wordOf(seen - 1), SortOrders::relevance);
                bool found = false;
                for (const auto& hit : held.searchKeys(input, 10, false).hits) found = found || hit.combinedHash == hash;
                // The row must turn up in the key search, in the full search and in the details of
                // that search's rows. A miss in one of them is enough, and a pass counts as one
                // miss at most.
                const auto rows = held.search(input, 10, true, true);
                found = found && std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.combinedHash == hash; });
                found = found && held.rowDetails(input, rows, true, true).contains(hash);
                if (!found) ++missed;
            }
        });
    for (int k = 0; k < writeCount; ++k) {
        const std::string path = "/root/neu/" + std::to_string(k) + ".txt";
        const std::string name = std::to_string(k) + ".txt";
        ASSERT_TRUE(held.insertOrUpdate(path, name, static_cast<std::uint32_t>(1000 + k), wordOf(k) + " rechnung", at(1),
                                        at(2), at(3)));
        // Raised after the insert, not before: otherwise a reader could look for a row that is not
        // yet committed and count a false miss. Reaching 40 ends the readers' loops, so they never
        // look for the last row.
        written = k + 1;
        // The readers find it over a few held searches before the next write.
        for (int run = 0; run < 3; ++run) held.searchKeys(query(wordOf(k), SortOrders::relevance), 10, false);
    }
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(missed.load(), 0) << "searches that started after a write missed its row";
}

} // namespace
