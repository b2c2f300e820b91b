/*
 * Measures the text in whole characters, not bytes, narrows it past white space at both ends, then
 * looks up the two end characters in one table.
 */
#include "TrovixGlobal/QuotedSearchText.hpp"

#include "UlaTools/TextHelpers.hpp"

#include <algorithm>
#include <array>

namespace trovix {

namespace {

constexpr std::array<std::string_view, 12> enclosingQuotes = {
    "\"", "'", "\u2018", "\u2019", "\u201A", "\u201B", "\u201C", "\u201D", "\u201E", "\u201F", "\u00AB", "\u00BB"};

bool isQuote(std::string_view character) {
    return std::find(enclosingQuotes.begin(), enclosingQuotes.end(), character) != enclosingQuotes.end();
}

} // namespace

bool isQuotedSearchText(std::string_view text) {
    const auto bounds = ula::characterBoundaries(text);
    // Characters [first, last) of `bounds` remain once white space is trimmed.
    std::size_t first = 0;
    // The bounds hold one more entry than there are characters; without an entry for empty text
    // this subtraction would wrap.
    std::size_t last = bounds.size() - 1;
    const auto character = [&](std::size_t i) { return text.substr(bounds[i], bounds[i + 1] - bounds[i]); };
    while (first < last && ula::isWhitespaceCharacter(character(first))) ++first;
    while (last > first && ula::isWhitespaceCharacter(character(last - 1))) --last;
    // Blank, space, quote, a, quote, space: first 1, last 4, so 3 characters pass; a bare pair of
    // quotes leaves 2 and fails.
    if (last - first < 3) return false;
    return isQuote(character(first)) && isQuote(character(last - 1));
}

} // namespace trovix
