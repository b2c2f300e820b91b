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
//
// HeldTexts holds the texts of a shard's rows with the index's words of
// each, so that a MATCH of those forms is answered from memory: the rows it
// selects are those whose words hold every token of every phrase that must
// occur (a word equal to it, or starting with it after a star) and none of a
// one-token phrase that must not; where a phrase has several tokens, each
// such row is then matched whole (matchRow).
// Pure functions, any thread; a HeldTexts is read by any number of threads
// once it is built.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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

/// Distinct words in byte order, found by a word or by a prefix. The search
/// looks among the words' first eight bytes first (kept side by side, they
/// sort as the words do), and at a word's bytes only where those are equal.
class SortedWords {
public:
    /// Appends `word`, which must sort after every word appended before.
    void append(std::string_view word);
    /// Gives back the room appended words left over.
    void shrink();

    std::size_t size() const { return keys.size(); }
    std::string_view operator[](std::size_t i) const {
        return std::string_view(wordBytes).substr(starts[i], starts[i + 1] - starts[i]);
    }
    /// The words that `token` matches: equal to it, or starting with it when
    /// `prefix`; indexes [first, second).
    std::pair<std::size_t, std::size_t> matching(std::string_view token, bool prefix) const;
    /// The bytes they take.
    std::size_t bytes() const;

private:
    /// The first word not before `token`.
    std::size_t firstFrom(std::string_view token) const;

    std::string wordBytes;            // word i from starts[i] to starts[i + 1]
    std::vector<std::uint64_t> keys;  // each word's first eight bytes (keyOf)
    std::vector<std::uint32_t> starts{0};
};

class HeldTexts {
public:
    /// Adds the next row (rows are numbered 0, 1, ... in the order added);
    /// absent for a row whose text is NULL.
    void add(std::optional<std::string_view> text);
    /// Sorts the words of the rows added; no row is added afterwards.
    void finish();

    std::size_t size() const { return texts.size(); }
    /// The text of row `row`, absent when it is NULL.
    const std::optional<std::string>& text(std::size_t row) const { return texts[row]; }
    /// The bytes the texts and their words take.
    std::size_t bytes() const { return heldBytes; }

    /// The rows that `phrases` (of parseMatch) match, ascending.
    std::vector<std::uint32_t> matching(const std::vector<MatchPhrase>& phrases) const;
    /// False when no row can match `phrases`: a token of a phrase that must
    /// occur is in no row's words.
    bool mayMatch(const std::vector<MatchPhrase>& phrases) const;
    /// The distinct words of all rows.
    const SortedWords& words() const { return distinct; }

private:
    /// The rows holding a word that `token` matches, one bit each.
    void rowsWithToken(const std::string& token, bool prefix, std::span<std::uint64_t> bits) const;

    std::vector<std::optional<std::string>> texts;
    // The distinct words of all rows, and the rows holding word i:
    // rows[rowStarts[i]] to rows[rowStarts[i + 1]], ascending.
    SortedWords distinct;
    std::vector<std::uint32_t> rowStarts;
    std::vector<std::uint32_t> rows;
    // While rows are added: each row's words, as (word, row) pairs.
    std::vector<std::pair<std::string, std::uint32_t>> pending;
    std::size_t heldBytes = 0;
};

} // namespace trovix::storage::internal
