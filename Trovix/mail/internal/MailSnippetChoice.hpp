#pragma once
// Which matches of a mail search get their snippet while the search's
// full-text query runs, private to mail (MailFtsSearch.cpp).
//
// FTS4 makes a snippet only for the row its query stands on, so a snippet
// made after the query costs the whole query once more, and a frequent
// word's query is the larger part of its search. The query meets its matches
// from the highest docid down, before the newest matches (by dateReceived)
// are known; at each match this choice tells whether it may be among the
// newest `limit`:
//   - the first `limit` matches get a snippet: a search of at most `limit`
//     matches returns them all, and mails indexed last have the highest
//     docids and mostly the newest dates;
//   - at the match after them, when the share of matches among the docids
//     passed so far tells of many matches, the newest stored rows are ranked
//     by the date index, in the order of the hits (dateReceived, then docid,
//     descending), as many as hold `limit` matches twice over at that share,
//     within a bound; from then on a match gets a snippet when its rank is
//     in that window and better than the limit-th best rank given one so far
//     (a worse one can't be among the newest).
// A newest match without snippet gets it after the query; the hits are the
// same either way, only the work differs.
//
// The choice answers the SQL function mailFtsSnippetWanted(docid) of its
// connection while it lives; the function is registered once per connection
// (registering a function again expires every statement prepared on the
// connection, and the store keeps its statements prepared) and answers "no"
// while no choice lives. A failure to rank the window leaves it empty: the
// snippets then come after the query.

#include <cstdint>
#include <optional>
#include <queue>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace SQLite {
class Database;
} // namespace SQLite

namespace trovix::mail::internal {

class SnippetChoice {
public:
    /// Registers mailFtsSnippetWanted(docid) on the connection, answered by
    /// the choice `*current` points to. `current` must outlive the
    /// connection. Throws SQLite::Exception when SQLite refuses.
    static void registerFunction(SQLite::Database& connection, SnippetChoice** current);

    /// `limit` as the search's (negative: every match); `dateIndex` whether
    /// the stored rows have their index on dateReceived. Answers the
    /// function through `current` (the pointer given to registerFunction)
    /// while it lives.
    SnippetChoice(SQLite::Database& connection, SnippetChoice*& current, std::int64_t limit, bool dateIndex);
    ~SnippetChoice();
    SnippetChoice(const SnippetChoice&) = delete;
    SnippetChoice& operator=(const SnippetChoice&) = delete;

    /// The condition of a result column that holds a snippet for the rows
    /// the choice wants and NULL for the others.
    static constexpr const char* condition = "mailFtsSnippetWanted(docid)";

    /// Whether the match `docid`, met now, gets its snippet.
    bool wanted(std::int64_t docid);
    /// Whether wanted() said yes to `docid`.
    bool gave(std::int64_t docid) const { return given.contains(docid); }

private:
    void rankWindow(std::int64_t docid);
    bool offer(std::int64_t rank);

    SQLite::Database& connection;
    SnippetChoice*& current;
    const std::int64_t limit;
    const bool dateIndex;
    std::int64_t highestDocid = 0;
    std::vector<std::int64_t> first;                                      // the first `limit` matches
    std::optional<std::unordered_map<std::int64_t, std::int64_t>> rankOf; // the window, once ranked
    std::priority_queue<std::int64_t> best; // ranks given a snippet, at most `limit`, the worst on top
    std::unordered_set<std::int64_t> given;
};

} // namespace trovix::mail::internal
