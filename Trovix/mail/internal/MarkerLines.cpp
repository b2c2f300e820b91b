#include "Trovix/mail/internal/MarkerLines.hpp"

#include <cstring>

namespace trovix::mail::internal {
namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::string_view pageWord = " page ";

bool isLineStart(std::string_view text, std::size_t at) {
    if (at == 0) return true;
    const auto previous = static_cast<unsigned char>(text[at - 1]);
    if (previous == '\n' || previous == '\v' || previous == '\f' || previous == '\r') return true;
    if (at >= 2 && previous == 0x85 && static_cast<unsigned char>(text[at - 2]) == 0xC2) return true; // U+0085
    return at >= 3 && (previous == 0xA8 || previous == 0xA9) && static_cast<unsigned char>(text[at - 2]) == 0x80 &&
           static_cast<unsigned char>(text[at - 3]) == 0xE2; // U+2028, U+2029
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Where " page " starts when the bytes from `lowest` up to `close` end in
// " page " and one or more digits; npos otherwise.
std::size_t pageSuffix(std::string_view text, std::size_t lowest, std::size_t close) {
    std::size_t digits = close;
    while (digits > lowest && isDigit(text[digits - 1])) --digits;
    if (digits == close || digits < lowest + pageWord.size()) return npos;
    const std::size_t start = digits - pageWord.size();
    return text.substr(start, pageWord.size()) == pageWord ? start : npos;
}

// One line [begin, lineFeed) that ends in "]" before its line feed, with what
// the two line-start patterns need to know about it.
struct ClosedLine {
    std::size_t begin;
    std::size_t close;     ///< the "]" before the line feed
    std::size_t suffix;    ///< start of a " page <digits>" that ends at close, or npos
    std::size_t lastClose; ///< the last "]" before close, or npos
};

// Calls visit(line, bracket) for every "[" at a line start of a closed line,
// left to right, until visit returns true (then the rest of that line is skipped).
template <typename Visit> void forEachBracketAtLineStart(std::string_view text, Visit&& visit) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t lineFeed = text.find('\n', begin);
        if (lineFeed == npos) return;
        if (lineFeed > begin && text[lineFeed - 1] == ']') {
            ClosedLine line{begin, lineFeed - 1, npos, npos};
            line.suffix = pageSuffix(text, begin, line.close);
            const std::size_t lastClose = line.close > begin ? text.rfind(']', line.close - 1) : npos;
            if (lastClose != npos && lastClose >= begin) line.lastClose = lastClose;
            for (std::size_t at = begin; at < line.close; ++at) {
                const void* found = std::memchr(text.data() + at, '[', line.close - at);
                if (!found) break;
                at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
                if (isLineStart(text, at) && visit(line, at)) break;
            }
        }
        begin = lineFeed + 1;
    }
}

// "[" + anything + " page <digits>]" + line feed, the page part after the bracket.
bool endsInPage(const ClosedLine& line, std::size_t bracket) {
    return line.suffix != npos && line.suffix >= bracket + 1;
}

// "[page <digits>" + anything but "]" + "]" + line feed.
bool startsWithPage(std::string_view text, const ClosedLine& line, std::size_t bracket) {
    constexpr std::string_view page = "page ";
    const std::size_t digits = bracket + 1 + page.size();
    if (digits > line.close || text.substr(bracket + 1, page.size()) != page) return false;
    std::size_t after = digits;
    while (after < line.close && isDigit(text[after])) ++after;
    return after > digits && (line.lastClose == npos || line.lastClose < after);
}

} // namespace

std::vector<MarkerLine> markerLines(std::string_view text) {
    std::vector<MarkerLine> found;
    forEachBracketAtLineStart(text, [&](const ClosedLine& line, std::size_t bracket) {
        if (!startsWithPage(text, line, bracket) && !endsInPage(line, bracket)) return false;
        found.push_back(MarkerLine{bracket, line.close + 2});
        return true;
    });
    return found;
}

bool hasLineStartMarker(std::string_view text) {
    bool found = false;
    forEachBracketAtLineStart(text, [&](const ClosedLine& line, std::size_t bracket) {
        found = found || endsInPage(line, bracket);
        return found;
    });
    return found;
}

bool hasLegacyMarker(std::string_view text) {
    // Each "]" + line feed: " page <digits>" before it, and before that a "["
    // with neither "]" nor a line feed in between. The backward walks end at
    // the previous "]" or line feed, so together they read the text once.
    for (std::size_t close = text.find("]\n"); close != npos; close = text.find("]\n", close + 1)) {
        const std::size_t suffix = pageSuffix(text, 0, close);
        for (std::size_t at = suffix; suffix != npos && at > 0;) {
            const char c = text[--at];
            if (c == '[') return true;
            if (c == ']' || c == '\n') break;
        }
    }
    return false;
}

} // namespace trovix::mail::internal
