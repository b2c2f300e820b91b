#pragma once
// Which pages of one document hold the words of a search: the pages to jump
// to when a document is opened from a result.
//
// A page's text is all its lines joined with blanks. A term is held by a page
// when every word of one of its forms occurs in that text as a substring (the
// forms and the lines are folded the same way by the caller). Pure, any thread.

#include "Trovix/storage/OcrTextLine.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace trovix::indexing::SearchHitPages {

/// One query term: its alternative folded word sequences (words separated by blanks).
struct Term {
    std::vector<std::string> forms;

    friend bool operator==(const Term&, const Term&) = default;
};

/// Ascending zero-based indexes of the pages that hold every term; when no
/// page holds them all, those that hold at least one. Empty without lines or
/// without terms.
std::vector<std::int64_t> pages(const std::vector<storage::OcrTextLine>& lines, const std::vector<Term>& terms);

} // namespace trovix::indexing::SearchHitPages
