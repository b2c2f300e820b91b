/*
 * Trims, searches, splits and decodes the raw text of mails. Bytes with a named charset go through
 * decodeNamedCharset, which tries a strict reading, then one with replacements, then plain UTF-8
 * or Latin-1. Bytes without a name go through textFromUnknownBytes, which looks for UTF-16 first
 * and then reads UTF-8 sequence by sequence. Strict decoders report failure as an empty optional,
 * and the callers use that to pick the next reading. The functions share no mutable state, and
 * those that return a string_view point into their argument.
 */
#include "Trovix/mail/internal/MailText.hpp"

#include "Trovix/mail/internal/SingleByteCharsets.hpp"

#include "UlaTools/Utf8.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>
#include <memory>

namespace trovix::mail::internal {

bool isWhitespaceOrNewline(UChar32 c) {
    // These controls have general category Cc, so the category test below would miss them.
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    const auto category = u_charType(c);
    return category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR;
}

namespace {

// `text` without the scalars of `trimmed` at both ends; stops at invalid UTF-8.
template <typename Predicate> std::string_view trimmingScalars(std::string_view text, Predicate trimmed) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(s, next, length, c);
        // U8_NEXT gives a negative value for ill-formed bytes. Since it advanced only the copy
        // `next`, the scalar that ends the loop stays in the text.
        if (c < 0 || !trimmed(c)) break;
        start = next;
    }
    int32_t end = length;
    // The backward scan stops at `start`, so a text trimmed away completely gives an empty view
    // and no negative length.
    while (end > start) {
        int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(s, start, previous, c);
        if (c < 0 || !trimmed(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

} // namespace

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
    return std::string(trimmingScalars(text, isWhitespaceOrNewline));
}

std::string_view trimmingCharacters(std::string_view text, std::string_view set) {
    const auto first = text.find_first_not_of(set);
    // Past this check some character outside the set exists, so find_last_not_of below can't
    // return npos.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(set) - first + 1);
}

std::string_view trimmingSpacesAndTabs(std::string_view text) {
    // Line breaks are kept, unlike in trimmingWhitespaceAndNewlines: "\t a\n" becomes "a\n".
    return trimmingScalars(text, [](UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; });
}

bool isBlank(std::string_view text) {
    // Trimming stops at ill-formed UTF-8, so a text with such bytes doesn't count as blank.
    return trimmingWhitespaceAndNewlines(text).empty();
}

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    // Bytes of multi-byte UTF-8 sequences are all 0x80 or above, so this can't damage them.
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

icu::UnicodeString unicode(std::string_view text) {
    // ICU turns ill-formed UTF-8 into U+FFFD here, so a round trip through unicode() and utf8()
    // keeps only valid text unchanged.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string lowercased(std::string_view text) {
    // For pure ASCII the root locale changes only A to Z, so the shortcut gives the same result
    // without the detour through UTF-16.
    if (isAscii(text)) return asciiLowercased(text);
    auto u = unicode(text);
    return utf8(u.toLower(icu::Locale::getRoot()));
}

std::string uppercased(std::string_view text) {
    auto u = unicode(text);
    // The full mapping can change the length, as "ß" becomes "SS"; positions in the input don't
    // hold in the result.
    return utf8(u.toUpper(icu::Locale::getRoot()));
}

bool isAscii(std::string_view bytes) {
    // Plain char may be signed, and a byte such as 0xE9 would then be negative and pass the
    // comparison without the cast.
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            // Code points 0x80 to 0xFF take two bytes: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29
            // = 0xA9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Reduces a charset name to lower-case ASCII letters, digits and dots, with one underscore for
// each run of other characters between them: "ISO_8859-16" and "iso 8859 16" both give
// "iso_8859_16".
std::string normalisedCharsetName(std::string_view name) {
    std::string out;
    bool gap = false;
    for (const char c : name) {
        const bool kept = std::isalnum(static_cast<unsigned char>(c)) || c == '.';
        if (!kept || static_cast<unsigned char>(c) >= 0x80) {
            // A byte above ASCII that the C locale counts as alphanumeric is dropped without
            // opening a gap; any other rejected character opens one.
            gap = kept ? gap : true;
            continue;
        }
        // The underscore is written only once another kept character follows, so runs at either
        // end of the name leave nothing behind.
        if (gap && !out.empty()) out.push_back('_');
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        gap = false;
    }
    return out;
}

// Decides per sequence: the bytes C3 A9 E9 give "éé", the first two copied as valid UTF-8 and the
// lone E9 converted.
std::string utf8SequencesOrLatin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
        const auto start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c >= 0) {
            out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        } else {
            // One byte of the sequence that failed, read as Latin-1; the
            // bytes after it are read afresh.
            out += latin1ToUtf8(bytes.substr(static_cast<std::size_t>(start), 1));
            i = start + 1;
        }
    }
    return out;
}

std::string utf8OrLatin1(std::string_view bytes) {
    // Decides for the whole text: one bad byte makes all of it Latin-1, so C3 A9 E9 gives "Ã©é"
    // here.
    return ula::isValidUtf8(bytes) ? std::string(bytes) : latin1ToUtf8(bytes);
}

namespace {

// How many leading bytes the UTF-16 guess looks at.
constexpr std::size_t utf16SampleBytes = 4096;

enum class Utf16Order { none, littleEndian, bigEndian };

// Text in the Latin scripts, stored as UTF-16 without a byte-order mark, has
// a zero byte in nearly every code unit, always on the same side.
Utf16Order guessedUtf16Order(std::string_view bytes) {
    const auto sample = bytes.substr(0, std::min(bytes.size(), utf16SampleBytes));
    const std::size_t units = sample.size() / 2;
    // One unit or none is too little to guess from.
    if (units < 2) return Utf16Order::none;
    std::size_t zeroLow = 0;  // zero in the first byte of a unit
    std::size_t zeroHigh = 0; // zero in the second byte
    for (std::size_t i = 0; i < units; ++i) {
        if (sample[2 * i] == '\0') ++zeroLow;
        if (sample[2 * i + 1] == '\0') ++zeroHigh;
    }
    // Of 100 units at least 30 must have a zero second byte and at most 5 a zero first byte. The
    // two conditions exclude the reverse order, and multiplying avoids rounding from integer
    // division.
    if (zeroHigh * 10 >= units * 3 && zeroLow * 20 <= units) return Utf16Order::littleEndian;
    if (zeroLow * 10 >= units * 3 && zeroHigh * 20 <= units) return Utf16Order::bigEndian;
    return Utf16Order::none;
}

// UTF-16 to UTF-8; malformed units become U+FFFD.
std::string utf16ToUtf8(std::string_view bytes, Utf16Order order) {
    // Integer division leaves out an odd last byte, which is accounted for after the loop.
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto first = static_cast<unsigned char>(bytes[2 * i]);
        const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        // The bytes 41 00 give 0x0041 in little-endian order and 0x4100 in big-endian order.
        units[i] = static_cast<char16_t>(order == Utf16Order::littleEndian ? first | second << 8 : first << 8 | second);
    }
    std::string out;
    out.reserve(units.size());
    const auto count = static_cast<std::int32_t>(units.size());
    for (std::int32_t i = 0; i < count;) {
        UChar32 c = 0;
        U16_NEXT(units.data(), i, count, c);
        // U16_NEXT hands back an unpaired surrogate as it is; written unchanged, it would make the
        // output invalid UTF-8.
        if (U_IS_SURROGATE(c)) c = 0xFFFD;
        char buffer[U8_MAX_LENGTH];
        std::int32_t length = 0;
        U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buffer), length, c);
        out.append(buffer, static_cast<std::size_t>(length));
    }
    if (bytes.size() % 2 != 0) out += "\xEF\xBF\xBD"; // a unit cut in half
    return out;
}

} // namespace

std::optional<std::string> utf16Text(std::string_view bytes) {
    using namespace std::string_view_literals;
    // UTF-32's byte-order marks begin like UTF-16's.
    if (bytes.starts_with("\xFF\xFE\x00\x00"sv) || bytes.starts_with("\x00\x00\xFE\xFF"sv)) return std::nullopt;
    // The mark is cut off, so it doesn't turn up as U+FEFF at the start of the text.
    if (bytes.starts_with("\xFF\xFE"sv)) return utf16ToUtf8(bytes.substr(2), Utf16Order::littleEndian);
    if (bytes.starts_with("\xFE\xFF"sv)) return utf16ToUtf8(bytes.substr(2), Utf16Order::bigEndian);
    // The guess comes last, because a byte-order mark settles the question whatever the zero bytes
    // look like.
    if (const auto order = guessedUtf16Order(bytes); order != Utf16Order::none) return utf16ToUtf8(bytes, order);
    return std::nullopt;
}

std::string textFromUnknownBytes(std::string_view bytes) {
    using namespace std::string_view_literals;
    // UTF-16 has to be tried first: zero bytes are valid UTF-8, so "a" stored as 61 00 would
    // otherwise pass as an "a" followed by a NUL.
    if (auto text = utf16Text(bytes)) return std::move(*text);
    if (bytes.starts_with("\xEF\xBB\xBF"sv)) return utf8SequencesOrLatin1(bytes.substr(3));
    return utf8SequencesOrLatin1(bytes);
}

std::optional<std::string> utf8ToLatin1(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        // A negative value means ill-formed UTF-8. It fails the whole conversion, as does a
        // character such as "€" (U+20AC) that has no single byte here.
        if (c < 0 || c > 0xFF) return std::nullopt;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

namespace {

// Bytes in a single-byte charset of SingleByteCharsets.hpp; nothing when a
// byte is one the charset leaves undefined, unless `replacing`.
std::optional<std::string> singleByteText(std::string_view bytes, const std::array<char16_t, 128>& upperHalf,
                                          bool replacing) {
    icu::UnicodeString text;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // The table covers only 0x80 to 0xFF, hence the offset; lower bytes are read as ASCII.
        const char16_t unit = c < 0x80 ? static_cast<char16_t>(c) : upperHalf[c - 0x80];
        // U+FFFD in the table marks an undefined byte. When replacing, the same value simply goes
        // into the text as the replacement.
        if (unit == 0xFFFD && !replacing) return std::nullopt;
        text.append(unit);
    }
    return utf8(text);
}

// Every sequence the converter can't read becomes one U+FFFD (ICU's own
// substitution writes U+001A for bytes a code page leaves unassigned).
void replacementCharacter(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                          UConverterCallbackReason reason, UErrorCode* error) {
    // ICU also calls this for reset, close and clone, where there is no sequence to replace and
    // nothing may be written.
    if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
    static const UChar replacement = 0xFFFD;
    *error = U_ZERO_ERROR;
    // The status has to be cleared before this call, since ICU functions do nothing when handed a
    // failed one; it also lets the conversion go on.
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

std::optional<std::string> decodeWithIcu(std::string_view bytes, const char* name, bool replacing) {
    UErrorCode status = U_ZERO_ERROR;
    // The converter is closed on every return path below.
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(name, &status), &ucnv_close);
    if (U_FAILURE(status) || !converter) return std::nullopt;
    // The stop callback leaves the error in place, so the first unreadable sequence ends in a
    // failed status and an empty result; the replacing one clears it and goes on.
    if (replacing)
        ucnv_setToUCallBack(converter.get(), replacementCharacter, nullptr, nullptr, nullptr, &status);
    else
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // ICU takes the length as a 32-bit int, and the cast below would change a larger size.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter.get(), status);
    if (U_FAILURE(status)) return std::nullopt;
    return utf8(text);
}

// The charset a name is read as where mail means more than the name: EUC-KR
// and GB2312 as the Windows code pages that extend them (the euro sign of
// KS X 1001:1998, the characters of GBK), as mail programs write them.
const char* readAs(const char* name) {
    // The comparison ignores ASCII case. The result is either a literal or the argument itself, so
    // it must not outlive `name`.
    const auto lower = asciiLowercased(name);
    if (lower == "euc-kr" || lower == "x-euc-kr" || lower == "euckr") return "windows-949";
    if (lower == "gb2312" || lower == "x-gbk" || lower == "euc-cn") return "GB18030";
    return name;
}

} // namespace

std::optional<std::string> decodeCharset(std::string_view bytes, const char* name) {
    // An empty name must not reach ICU, which would open its default converter for it.
    if (name == nullptr || *name == '\0') return std::nullopt;
    // The built-in tables are asked before ICU. A byte they leave undefined fails here, with no
    // second attempt through ICU.
    if (const auto* upperHalf = singleByteUpperHalf(name)) return singleByteText(bytes, *upperHalf, false);
    return decodeWithIcu(bytes, readAs(name), false);
}

std::optional<std::string> decodeCharsetReplacing(std::string_view bytes, const char* name) {
    if (name == nullptr || *name == '\0') return std::nullopt;
    if (const auto* upperHalf = singleByteUpperHalf(name)) return singleByteText(bytes, *upperHalf, true);
    name = readAs(name);
    // Text under a UTF-8 or US-ASCII label that doesn't hold is 8-bit text
    // of another charset, mostly Latin-1: not replaced here.
    UErrorCode status = U_ZERO_ERROR;
    // This converter serves only to learn ICU's canonical name, so that aliases such as "utf8" are
    // caught by the check below too. The decoding opens its own.
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(name, &status), &ucnv_close);
    if (U_FAILURE(status) || !converter) return std::nullopt;
    const std::string_view canonical = ucnv_getName(converter.get(), &status);
    if (U_FAILURE(status) || canonical == "UTF-8" || canonical == "US-ASCII") return std::nullopt;
    return decodeWithIcu(bytes, name, true);
}

bool isKnownCharset(std::string_view name) {
    if (name.empty()) return false; // ICU would open its default converter for ""
    if (singleByteUpperHalf(name)) return true;
    const std::string copy(name);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(copy.c_str(), &status), &ucnv_close);
    return U_SUCCESS(status) && converter != nullptr;
}

// For the byte E9 labelled "utf-8", the strict reading fails, the replacing one declines UTF-8,
// and the last line gives "é". A name that isn't known goes straight to that line.
std::string decodeNamedCharset(std::string_view bytes, std::string_view charset) {
    if (isKnownCharset(charset)) {
        // The decoders need a terminated string, which a string_view doesn't promise.
        const std::string name(charset);
        if (auto text = decodeCharset(bytes, name.c_str())) return std::move(*text);
        if (auto text = decodeCharsetReplacing(bytes, name.c_str())) return std::move(*text);
    }
    return utf8OrLatin1(bytes);
}

std::size_t findBytes(std::string_view haystack, std::string_view needle, std::size_t from) {
    // Must come before the subtractions below, which would wrap around for a `from` past the end.
    if (from > haystack.size()) return std::string_view::npos;
    // An empty needle is found at `from` itself, the end of the haystack included.
    if (needle.empty()) return from;
    if (haystack.size() - from < needle.size()) return std::string_view::npos; // also keeps a null pointer from memmem
    const void* found = memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
    if (found == nullptr) return std::string_view::npos;
    // memmem searched from the offset, but the position returned counts from the start of the
    // haystack.
    return static_cast<std::size_t>(static_cast<const char*>(found) - haystack.data());
}

std::vector<std::size_t> allOccurrences(std::string_view haystack, std::string_view needle) {
    std::vector<std::size_t> positions;
    // Stepping by one byte finds overlapping matches: "aa" in "aaa" gives 0 and 1. An empty needle
    // gives each position up to the size, after which findBytes returns npos and ends the loop.
    for (auto at = findBytes(haystack, needle); at != std::string_view::npos; at = findBytes(haystack, needle, at + 1))
        positions.push_back(at);
    return positions;
}

std::size_t firstAtOrAfter(const std::vector<std::size_t>& positions, std::size_t from) {
    // The binary search relies on ascending positions, as allOccurrences delivers them. With 3 and
    // 8, a `from` of 4 gives 8.
    const auto it = std::lower_bound(positions.begin(), positions.end(), from);
    return it == positions.end() ? std::string_view::npos : *it;
}

std::string replacingAll(std::string_view text, std::string_view target, std::string_view replacement) {
    // An empty target would match at `from` again and again without moving on.
    if (target.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (auto at = findBytes(text, target); at != std::string_view::npos; at = findBytes(text, target, from)) {
        out.append(text.substr(from, at - from));
        out.append(replacement);
        // The search resumes behind the match in the input, so replacements aren't searched
        // themselves: "aa" by "b" turns "aaa" into "ba".
        from = at + target.size();
    }
    out.append(text.substr(from));
    return out;
}

// The pieces point into `text`, which must outlive them. There is one piece more than there are
// separators: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    for (auto at = text.find(separator); at != std::string_view::npos; at = text.find(separator, from)) {
        pieces.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    pieces.push_back(text.substr(from));
    return pieces;
}

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<long long> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Rejects a lone sign as well as an empty text; a second sign fails below as a non-digit.
    if (text.empty()) return std::nullopt;
    unsigned long long magnitude = 0;
    // The negative range reaches one further than the positive one, so the limit depends on the
    // sign.
    const unsigned long long limit = negative
                                         ? static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1
                                         : static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<unsigned long long>(c - '0');
        // Checks before multiplying, so that the magnitude can't pass the limit. For
        // 9223372036854775807 and the last digit 7, (limit - 7) / 10 is 922337203685477580 and the
        // number passes; with the digit 8 the bound drops to 922337203685477579 and it fails.
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (negative) {
        // This magnitude doesn't fit a positive long long, so it can't be converted first and
        // negated after.
        if (magnitude == limit) return std::numeric_limits<long long>::min();
        return -static_cast<long long>(magnitude);
    }
    return static_cast<long long>(magnitude);
}

std::vector<std::string> unfoldedHeaderLines(std::string_view text) {
    // The views from the split point into this copy, so it has to live through the loop. A CR
    // without LF stays in its line.
    const auto lfText = replacingAll(text, "\r\n", "\n");
    std::vector<std::string> lines;
    for (const auto line : splitKeepingEmpty(lfText, '\n')) {
        // "Subject: a", CR LF, tab, "b" becomes "Subject: a b". A continuation holding only
        // whitespace adds just the blank, and without a line before it a folded line is kept
        // untrimmed.
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && !lines.empty()) {
            lines.back().push_back(' ');
            lines.back() += trimmingWhitespaceAndNewlines(line);
        } else {
            lines.emplace_back(line);
        }
    }
    return lines;
}

std::optional<std::string> headerValue(const std::map<std::string, std::string>& headers, const std::string& name) {
    // The lookup is exact, so `name` must be in the same letter case as the map's keys.
    const auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

} // namespace trovix::mail::internal
