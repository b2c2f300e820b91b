// The manual store and the two manual tools: folded matching, ranking,
// snippets, the language fallback and the answers' JSON form.
#include "Trovix/mcp/McpManualStore.hpp"

#include "Trovix/mcp/McpToolExecutor.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace trovix::mcp {
namespace {

using nlohmann::json;
using Files = std::map<std::string, std::string_view>;

// Builds the text of one manual in the form the store reads: language, version and a list of
// sections. The version is the string "1" here, while one test further down hands in a number
// instead. `Files` holds string_views, so the returned string has to stay alive at least while a
// store is being constructed from it.
std::string manualFile(const std::string& language, const json& sections) {
    return json{{"language", language}, {"version", "1"}, {"sections", sections}}.dump();
}

// The chapter is the same for every section, so the search answer checked further down can expect
// "Kapitel" without the test naming it. The double braces make a JSON object, because each inner
// pair begins with a string.
json section(const std::string& id, const std::string& title, const std::string& body) {
    return {{"id", id}, {"chapter", "Kapitel"}, {"title", title}, {"body", body}};
}

TEST(McpManualStoreTest, foldingSpellsOutSharpSAndUmlautsAndDropsOtherMarks) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Straße", "strasse"}, {"ÄRGER", "aerger"}, {"Über", "ueber"}, {"Größe", "groesse"},
        {"Café Crème", "cafe creme"}, {"A\u0308pfel", "aepfel"}, {"ÅNGSTRÖM", "angstroem"},
    };
    for (const auto& [text, folded] : cases) EXPECT_EQ(McpManualStore::normalize(text), folded) << text;
}

TEST(McpManualStoreTest, searchCountsRanksAndFindsFoldedSpellings) {
    // The counts follow from the folded texts. Section a has six hits in its body. Section b has
    // two in the title, worth three each, and one in the body: 2 * 3 + 1 = 7. Sections d and e
    // have one each, because "mass" is found inside "masse". Section c has none and must not be
    // listed.
    const auto de = manualFile("de", json::array({
                                         section("a", "Sechs", "maß maß maß maß maß maß"),
                                         section("b", "Maß und Maß", "ein Maß"),
                                         section("c", "Nichts", "Kaffee"),
                                         section("d", "Gleich", "Masse"),
                                         section("e", "Auch gleich", "MASSE"),
                                         section("f", "Muster", "aaa"),
                                         section("f", "Zweite", "doppelte Kennung"),
                                     }));
    // The map takes a view of `de`, which is why the text is kept in a named variable.
    const McpManualStore store(Files{{"de", de}});
    const auto hits = store.search("Mass", "de", 10);
    std::vector<std::pair<std::string, std::int64_t>> ranked;
    for (const auto& hit : hits) ranked.emplace_back(hit.section.id, hit.matchCount);
    EXPECT_EQ(ranked, (std::vector<std::pair<std::string, std::int64_t>>{{"b", 7}, {"a", 6}, {"d", 1}, {"e", 1}}))
        << "a title counts three times; equal counts keep the file order";
    // In "aaa" a hit at offset 0 uses up two letters and the search goes on at offset 2, where one
    // "a" is left.
    EXPECT_EQ(store.search("aa", "de", 10).at(0).matchCount, 1) << "occurrences don't overlap";
    // The limit cuts the ranked list of four hits down to two.
    EXPECT_EQ(store.search("Mass", "de", 2).size(), 2u);
    // The store takes a limit of 0 at its word. Raising it to 1 is done by the search_manual tool,
    // not here.
    EXPECT_TRUE(store.search("Mass", "de", 0).empty());
    // The query is a lone combining acute accent, so folding leaves an empty string. An empty
    // needle would otherwise be found at every position of every section.
    EXPECT_TRUE(store.search("\u0301", "de", 5).empty()) << "a query that folds to nothing";
    EXPECT_EQ(store.search("ueber", "de", 5).size(), 0u);
    EXPECT_EQ(store.section("f", "de")->title, "Muster") << "the first of equal identifiers";
}

TEST(McpManualStoreTest, languagesFallBackToEnglishThenToNothing) {
    const auto en = manualFile("en", json::array({section("x", "Search", "Searching")}));
    // The German text is well-formed JSON but lacks language, version and sections, so parsing
    // alone is not enough for a manual to count as loaded.
    const McpManualStore both(Files{{"de", "{\"broken\": true}"}, {"en", en}});
    EXPECT_EQ(both.sections("de").at(0).id, "x") << "a broken German manual falls back";
    // No French file was given at all, which ends in the same fallback as the broken German one.
    EXPECT_EQ(both.sections("fr").at(0).id, "x");
    EXPECT_EQ(both.sections("en").size(), 1u);
    // With a numeric version and an empty section list, this manual leaves nothing to fall back
    // on. Listing, searching and looking up must then give empty results and not fail.
    const McpManualStore none(Files{{"en", R"({"language": "en", "version": 1, "sections": []})"}});
    EXPECT_TRUE(none.sections("en").empty());
    EXPECT_TRUE(none.search("search", "en", 5).empty());
    EXPECT_FALSE(none.section("x", "en"));
}

TEST(McpManualStoreTest, snippetsCutAtWhitespaceAndMarkTheCuts) {
    // The second argument is an offset into the raw body, here the "u" of "und". The line break
    // and the run of blanks each shrink to one space, the trailing blank goes, and no ellipsis
    // appears since nothing was cut.
    EXPECT_EQ(McpManualStore::snippet("Kurz\nund   gut ", 5), "Kurz und gut") << "a short body whole, tidied";

    std::string body;
    // Ten words of six bytes and fifty of seven, blanks included, make 410 bytes. That is well
    // over the snippet length, and "wort30" at offset 200 has text to cut on both sides.
    for (int i = 0; i < 60; ++i) body += "wort" + std::to_string(i) + " ";
    const std::size_t middle = body.find("wort30");
    const auto snippet = McpManualStore::snippet(body, middle);
    // A whole "wort" right after the ellipsis shows that the cut was moved to a blank and did not
    // split a word.
    EXPECT_TRUE(snippet.starts_with("…wort")) << snippet;
    EXPECT_TRUE(snippet.ends_with("…")) << snippet;
    EXPECT_NE(snippet.find("wort30"), std::string::npos);
    // The limit of 180 bytes covers the text alone. Each ellipsis takes three more bytes in UTF-8,
    // so the whole may reach 186.
    EXPECT_LE(snippet.size(), 180u + 2 * std::string("…").size());

    // The query occurs in the title alone, so there is no body offset to centre on. The 300
    // letters without a blank also offer no place to cut near the start.
    const McpManualStore store(
        Files{{"en", manualFile("en", json::array({section("t", "Phrase search", std::string(300, 'x') + " end")}))}});
    EXPECT_TRUE(store.search("phrase", "en", 1).at(0).snippet.starts_with("xxx")) << "a title hit starts at the body";
}

// Runs the manual tools through a real executor over two small manuals. The members are built in
// the order they are declared, and the executor comes last because it is given the store and a
// callback that reads `language`.
class McpManualToolsTest : public ::testing::Test {
protected:
    // `arguments` must be the text of a JSON object, because the decoded object is dereferenced
    // without a check.
    McpToolResult run(const std::string& tool, const std::string& arguments) {
        return executor.execute(tool, *AnyCodableValue::decode(arguments).object());
    }
    // For calls that are expected to succeed. The manual tools answer in text alone, so structured
    // content counts as a failure here, and the JSON is read back from the first content item.
    json answer(const std::string& tool, const std::string& arguments) {
        const auto result = run(tool, arguments);
        EXPECT_FALSE(result.isError) << result.content.at(0).text.value_or("");
        EXPECT_FALSE(result.structuredContent);
        return json::parse(*result.content.at(0).text);
    }

    // Region and encoding are there on purpose: the tool has to reduce this value to "de" to find
    // the German manual. Tests may change it at any time, since the callback reads the member at
    // each call.
    std::string language = "de_AT.UTF-8";
    McpManualStore store{Files{{"de", manualFile("de", json::array({section("suche/phrasen", "Phrasensuche", "Wörter in "
                                                                                                         "Anführungszeichen"),
                                                               section("ende", "Schließen", "Fenster schließen")}))},
                          {"en", manualFile("en", json::array({section("search/basics", "Search", "Type a word")}))}}};
    // The route handler answers 500 to everything, so a manual tool that asked the API would not
    // get its answer from there.
    McpToolExecutor executor{[](const api::ApiRequest&) { return api::ApiResponse::json(500, {}); },
                             api::DocumentApiContext{}, store, [this] { return language; }};
};

TEST_F(McpManualToolsTest, searchChoosesTheLanguageAndClampsTheLimit) {
    const auto german = answer("search_manual", R"({"query": "schliessen"})");
    EXPECT_EQ(german["language"], "de") << "the first preferred language decides";
    EXPECT_EQ(german["query"], "schliessen");
    ASSERT_EQ(german["results"].size(), 1u);
    // "schließen" stands once in the title and once in the body, which gives 3 + 1 = 4. The
    // snippet keeps the original spelling although the match was made on folded text.
    EXPECT_EQ(german["results"][0], (json{{"id", "ende"}, {"chapter", "Kapitel"}, {"title", "Schließen"},
                                          {"snippet", "Fenster schließen"}, {"match_count", 4}}));

    // Without a language argument the answer names the manual really used, "en". With an explicit
    // "fr" it repeats the request, although the hits come from the same English manual.
    language = "fr_FR";
    EXPECT_EQ(answer("search_manual", R"({"query": "word"})")["language"], "en");
    const auto french = answer("search_manual", R"({"query": "word", "language": "fr"})");
    EXPECT_EQ(french["language"], "fr") << "reported as asked";
    EXPECT_EQ(french["results"][0]["id"], "search/basics") << "answered from the English manual";
    EXPECT_EQ(answer("search_manual", R"({"query": "zzz"})")["results"], json::array());
    // "en" occurs in both German sections, as in "Phrasensuche" and "Schließen", so a single
    // result shows the raised limit at work.
    EXPECT_EQ(answer("search_manual", R"({"query": "en", "limit": 0, "language": "de"})")["results"].size(), 1u)
        << "a limit below 1 becomes 1";

    // A one-letter query, a number and a missing query share one message. The number 12 is not
    // turned into the text "12", which would have been long enough.
    for (const auto* arguments : {R"({"query": "a"})", R"({"query": 12})", "{}"})
        EXPECT_EQ(*run("search_manual", arguments).content.at(0).text,
                  "Missing required parameter: query (min 2 characters)");
}

TEST_F(McpManualToolsTest, sectionsComeWholeWithTheirSolidusEscaped) {
    const auto result = run("get_manual_section", R"({"id": "suche/phrasen"})");
    const auto& text = *result.content.at(0).text;
    // The raw text is searched here because a JSON parser reads "\/" and "/" as the same
    // character, so the parsed value below could not show the escape.
    EXPECT_NE(text.find(R"("suche\/phrasen")"), std::string::npos) << text;
    EXPECT_NE(text.find("Anführungszeichen"), std::string::npos) << "non-ASCII as it is";
    EXPECT_LT(text.find("\"body\""), text.find("\"chapter\"")) << "keys sorted";
    EXPECT_EQ(json::parse(text)["id"], "suche/phrasen");
    EXPECT_EQ(json::parse(text)["language"], "de");

    const auto unknown = run("get_manual_section", R"({"id": "nix"})");
    EXPECT_TRUE(unknown.isError);
    // The known identifiers are listed in file order, not sorted: "suche/phrasen" stands before
    // "ende".
    EXPECT_EQ(*unknown.content.at(0).text, "Unknown section: nix. Available: suche/phrasen, ende");
    EXPECT_EQ(*run("get_manual_section", R"({"id": 3})").content.at(0).text, "Missing required parameter: id");
}

TEST(McpManualShippedTest, bothShippedManualsLoadAndFindFoldedSpellings) {
    const auto& store = McpManualStore::shared();
    EXPECT_FALSE(store.search("groesse", "de", 5).empty());
    EXPECT_FALSE(store.search("Strasse", "en", 5).empty());
    // Equal first identifiers would point to one manual standing in for both, as happens when a
    // language falls back to English.
    EXPECT_NE(store.sections("de").front().id, store.sections("en").front().id) << "each language has its own manual";
}

} // namespace
} // namespace trovix::mcp
