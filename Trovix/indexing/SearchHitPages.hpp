#pragma once
// Which pages of one document hold the words of a search: the pages to jump
// to when a document is opened from a result, and the test of one text
// against a query.
//
// A term is one quoted phrase or included word of the query, as one or two
// forms: its words in the current folding and, where that differs, in the
// previous folding of the full-text index. A term is found in a text when
// every word of one of its forms occurs in it as a substring (canonically
// equivalent sequences are equal; no other folding, so the caller gives
// folded lines). A page's text is " " + line for each of its lines, in input
// order, so a word is never found across two lines. Pure, any thread.

#include "Trovix/storage/OcrFoldedLine.hpp"
#include "TrovixGlobal/SearchParameters.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::indexing::SearchHitPages {

/// One query term: its alternative word sequences, the current folding's first.
struct Term {
    std::vector<std::vector<std::string>> forms;

    friend bool operator==(const Term&, const Term&) = default;
};

/// The terms of a query: its phrases, then its included words, each with at
/// least minSearchCharCount characters as written; a candidate whose current
/// folding leaves no word gives no term. Excluded terms are not used.
std::vector<Term> terms(const SearchParameters& parameters);

/// Ascending zero-based indexes of the pages that hold every term; when no
/// page holds them all, those that hold at least one. Empty without lines or
/// without terms.
std::vector<std::int64_t> pages(const std::vector<storage::OcrFoldedLine>& lines, const std::vector<Term>& terms);

/// True when every term is found in `text`; false for no terms.
bool matches(std::string_view text, const std::vector<Term>& terms);

} // namespace trovix::indexing::SearchHitPages
