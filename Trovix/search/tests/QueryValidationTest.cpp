/*
 * Tests the message a query gets before it runs, when it cannot find anything or must be refused.
 * Each check fills SearchParameters with a text, dates or both and passes them to
 * validationMessage, where no message means that the query can run. A message either explains an
 * empty result or rejects the query, and the tests compare that flag along with the wording.
 */
#include "Trovix/search/QueryValidation.hpp"

#include <gtest/gtest.h>

using namespace trovix;
using namespace trovix::search;

namespace trovix::search {
// Has to be in the message's own namespace for GoogleTest to find it; it makes a wrong flag
// visible even when the texts agree.
void PrintTo(const QueryValidationMessage& message, std::ostream* os) {
    *os << message.message << (message.rejectsQuery ? " (rejects)" : "");
}
} // namespace trovix::search

namespace {

TEST(QueryValidationTest, MessagesOfQueriesThatCannotFindAnything) {
    const auto rejects = [](std::string text) { return QueryValidationMessage{std::move(text), true}; };
    const auto explains = [](std::string text) { return QueryValidationMessage{std::move(text), false}; };
    struct Case {
        const char* query;
        std::optional<QueryValidationMessage> message;
    };
    // A minus before digits is not an exclusion but part of a number: "-4711" searches for 4711,
    // and "-42" is reported as the short term 42. A short exclusion rejects the query even beside
    // a usable word, whereas short search terms get an explanation, and only if no term is long
    // enough.
    const Case cases[] = {
        {"rechnung", std::nullopt},
        {"\u201Eannual report\u201C 2023 -invoice", std::nullopt},
        {"ab cde", std::nullopt}, // one term is long enough
        {"", explains("The query only excludes terms; add a term to search for.")},
        {"-foo", explains("The query only excludes terms; add a term to search for.")},
        {"-4711 -foo", std::nullopt}, // read as the number 4711
        {"-42", explains("Every search term is shorter than 3 characters (42). Search them together as a phrase, "
                         "e.g. \"42\", or add a longer term.")},
        {"... ???", explains("The query contains no letters or digits to search for.")},
        {"-ab foo", rejects("Excluded terms need at least 3 characters: -ab")},
        {"-ab -c foo", rejects("Excluded terms need at least 3 characters: -ab, -c")},
        {"ab cd", explains("Every search term is shorter than 3 characters (ab, cd). Search them together as a "
                           "phrase, e.g. \"ab cd\", or add a longer term.")},
        {"ab ...", explains("Every search term is shorter than 3 characters (ab). Search them together as a phrase, "
                            "e.g. \"ab\", or add a longer term.")},
    };
    for (const auto& c : cases) {
        SearchParameters parameters({"/a"}, SortOrders::new2Old);
        parameters.searchText = c.query;
        EXPECT_EQ(validationMessage(parameters), c.message) << c.query;
    }
}

TEST(QueryValidationTest, DatesAloneMakeAQueryRunOnlyWhenBothAreSet) {
    SearchParameters parameters({"/a"}, SortOrders::new2Old);
    // The value is the clock's epoch, but what counts is that a date is set at all. A start
    // without an end still leaves the empty query with its message.
    parameters.startDate = platform::WallTime{};
    EXPECT_TRUE(validationMessage(parameters));
    parameters.endDate = platform::WallTime{};
    EXPECT_FALSE(validationMessage(parameters));
    // The two dates stand in for search words, but they do not excuse an exclusion that is too
    // short.
    parameters.searchText = "-ab";
    EXPECT_TRUE(validationMessage(parameters)->rejectsQuery); // short exclusions still refuse
}

TEST(QueryValidationTest, TooManyWordsAreRefused) {
    std::string words;
    // Every word is different and long enough, so neither dropped repeats nor short terms can
    // bring the number under 64. The trailing blank adds no term.
    for (int i = 0; i < 70; ++i) words += "wort" + std::to_string(i) + " ";
    SearchParameters parameters({"/a"}, SortOrders::new2Old);
    parameters.searchText = words;
    const auto message = validationMessage(parameters);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->message, "The query has 70 search terms; at most 64 can be searched at once.");
    EXPECT_TRUE(message->rejectsQuery);
}

} // namespace
