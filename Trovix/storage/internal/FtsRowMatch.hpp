#pragma once
// What the full-text index's snippet() and matchinfo() give for one row,
// made here from the row's text. The index makes them only for a row of a
// MATCH statement, which reads the query terms' lists again whole; a search
// that shows a few rows of a shard reads just their texts this way instead.
//
// Only the MATCH texts the query builder makes are read: bare words and
// quoted phrases of tokens, a star after a token for a prefix, NOT before a
// word or phrase that must not occur, all of them joined by blanks (every
// one must match). parseMatch() refuses anything else, and the caller asks
// the index.
//
// The results are the index's own: tokens are cut and case-folded as by its
// simple tokenizer, a phrase's hits are where its last token stands, and
// the snippet is chosen, shifted and cut as snippet(t, char(2), char(3),
// '...', 0, 80) does (the index cuts the 80 tokens to its most, 64). The tests compare both on generated texts and queries.
// Pure functions, any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::storage::internal {

/// One word or quoted phrase of a MATCH text.
struct MatchPhrase {
    std::vector<std::string> tokens; ///< case-folded as the tokenizer folds them
    std::vector<bool> prefix;        ///< per token: a star followed it
    bool excluded = false;           ///< after NOT: the row must not hold it
};

/// The phrases of `match` in order, or nullopt for a text outside the forms
/// above (an operator other than NOT, parentheses, a column filter, an empty
/// phrase or one of more than 64 tokens, more than 64 distinct tokens).
std::optional<std::vector<MatchPhrase>> parseMatch(std::string_view match);

/// What a matching row gives.
struct RowMatch {
    std::string snippet;    ///< as snippet() gives it: hits between \x02 and \x03, "..." where cut
    std::int64_t hits = 0;  ///< hits of the phrases that must occur, as matchinfo 'y' counts them
};

/// The row's snippet (made only when `withSnippet`) and hits, or nullopt when
/// `text` does not match the phrases.
std::optional<RowMatch> matchRow(std::string_view text, const std::vector<MatchPhrase>& phrases, bool withSnippet);

} // namespace trovix::storage::internal
