#pragma once
// Marker lines of the mail content format, private to mail. A marker line
// heads each page of text that arrives for a mail later ("[page 3]",
// "[page 3 of 10]", "[invoice.pdf page 2]"). Three patterns are recognised,
// each the meaning of an ICU regular expression, evaluated here in one linear
// pass over the UTF-8 bytes (the expressions backtrack quadratically on long
// lines of "[", which mail bodies can hold):
//
//   marker line   ^\[(?:page [0-9]+[^\]\n]*|[^\n]* page [0-9]+)\]\n
//   line start    ^\[[^\n]* page [0-9]+\]\n
//   legacy        \[[^\]\n]* page [0-9]+\]\n       (anywhere, not only at a line start)
//
// "^" is a line start as ICU's multi-line mode has it: the text start, or
// after LF, VT, FF, CR, U+0085, U+2028 or U+2029. Pure; any thread.

#include <cstddef>
#include <string_view>
#include <vector>

namespace trovix::mail::internal {

struct MarkerLine {
    std::size_t start = 0; ///< the "["
    std::size_t end = 0;   ///< after the line feed
};

/// Every match of the marker-line pattern, left to right.
std::vector<MarkerLine> markerLines(std::string_view text);
/// True when the line-start pattern matches somewhere.
bool hasLineStartMarker(std::string_view text);
/// True when the legacy pattern matches somewhere.
bool hasLegacyMarker(std::string_view text);

} // namespace trovix::mail::internal
