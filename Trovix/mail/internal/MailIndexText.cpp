/*
 * Folds punctuation beyond ASCII to blanks for the index and restores it from marks. Control
 * characters are removed first, then punctuationToBlanks walks the UTF-8 text and, for
 * indexedColumn, records each blanked character. shownColumn replays those marks over the column
 * and falls back to the unchanged column when one doesn't fit.
 */
#include "Trovix/mail/internal/MailIndexText.hpp"

#include "UlaTools/TextHelpers.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace trovix::mail::internal {

namespace {

constexpr std::string_view keptControls = "\t\n\r";
constexpr std::string_view keptInColumn = "\t\n\r\x1E";

// ASCII punctuation stays, since the tokenizer already splits there. U8_NEXT yields a negative
// value for malformed bytes, which fails the first test, so they are kept too.
bool folds(UChar32 c) {
    return c > 0x7F && u_ispunct(c);
}

// Step 2 on a text without control characters; with `marks`, the entries of
// what it blanked, their offsets counted from `offset`.
std::string punctuationToBlanks(std::string_view text, std::string* marks = nullptr, std::size_t offset = 0) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t at = 0; at < length;) {
        const auto start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        const auto character = text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
        if (folds(c)) {
            // The offset is taken from the output before the blank is added, because a character
            // of several bytes shrinks to one. "«Hallo»" gives " Hallo " and "0«6»", or "10«16»"
            // with offset 10.
            if (marks) {
                *marks += std::to_string(offset + out.size());
                marks->append(character);
            }
            out.push_back(' ');
        } else {
            out.append(character);
        }
    }
    return out;
}

} // namespace

std::string indexedMailText(std::string_view text) {
    return punctuationToBlanks(ula::removingControlCharacters(text, keptControls));
}

std::string refoldedContentColumn(std::string_view column) {
    return punctuationToBlanks(ula::removingControlCharacters(column, keptInColumn));
}

std::string storedMailText(std::string_view text) {
    return ula::removingControlCharacters(text, keptControls);
}

IndexedColumn indexedColumn(std::string_view shown, std::size_t offset) {
    IndexedColumn column;
    column.text = punctuationToBlanks(ula::removingControlCharacters(shown, keptInColumn), &column.marks, offset);
    return column;
}

std::string shownColumn(std::string_view column, std::string_view marks) {
    std::string shown;
    std::size_t copied = 0; // column bytes up to here are in `shown`
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(marks.data());
    const auto length = static_cast<std::int32_t>(marks.size());
    for (std::int32_t at = 0; at < length;) {
        std::size_t place = 0;
        const auto digits = at;
        for (; at < length && marks[static_cast<std::size_t>(at)] >= '0' && marks[static_cast<std::size_t>(at)] <= '9';
             ++at)
            place = place * 10 + static_cast<std::size_t>(marks[static_cast<std::size_t>(at)] - '0');
        // Rejects an entry without digits or without a character after them. At most 19 digits fit
        // an unsigned 64-bit number for certain; a longer run may wrap in the loop above but is
        // discarded here.
        if (at == digits || at - digits > 19 || at >= length) return std::string(column);
        const auto start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        // Places must ascend: one before `copied` would lie in bytes already emitted.
        if (!folds(c) || place < copied) return std::string(column);
        // The column may be only the start of the stored one, so later marks are dropped and what
        // was restored so far is kept.
        if (place >= column.size()) break;
        if (column[place] != ' ') return std::string(column);
        shown.append(column.substr(copied, place - copied));
        shown.append(marks.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
        // Skips the blank that the character replaced. For " Hallo " with "0«6»", `copied` goes to
        // 1, then "Hallo" and "»" follow and it ends at 7.
        copied = place + 1;
    }
    shown.append(column.substr(std::min(copied, column.size())));
    return shown;
}

} // namespace trovix::mail::internal
