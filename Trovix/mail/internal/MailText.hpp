#pragma once
// Small text and byte operations shared by the mail parsers, private to mail.
//
// Bytes travel in std::string. "Latin-1 text" means bytes read one character
// per byte (ISO-8859-1); every other text is UTF-8. These helpers use only
// ICU, the standard library and ula's UTF-8 check, so the fuzz targets build
// them as they are.

#include <unicode/umachine.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::mail::internal {

/// The whitespace-and-newline set: general category Z, U+0009, U+000A to
/// U+000D and U+0085.
bool isWhitespaceOrNewline(UChar32 c);
/// `text` (UTF-8) without whitespace and newlines at both ends.
std::string trimmingWhitespaceAndNewlines(std::string_view text);
/// `text` without the ASCII characters of `set` at both ends.
std::string_view trimmingCharacters(std::string_view text, std::string_view set);
/// `text` (UTF-8) without spaces (general category Zs) and tabs at both ends.
std::string_view trimmingSpacesAndTabs(std::string_view text);
/// True when `text` is empty or holds only whitespace and newlines.
bool isBlank(std::string_view text);

/// ASCII letters lower-cased, every other byte unchanged (positions stay).
std::string asciiLowercased(std::string_view text);
/// Full Unicode lower and upper case of UTF-8 text (root locale).
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

/// True when every byte is below 0x80.
bool isAscii(std::string_view bytes);
/// Each byte as the character of that code point, written as UTF-8.
std::string latin1ToUtf8(std::string_view bytes);
/// The valid UTF-8 sequences as they are and every other byte as its
/// Latin-1 character: text mixed of UTF-8 and 8-bit bytes keeps both.
std::string utf8SequencesOrLatin1(std::string_view bytes);
/// The bytes when they are valid UTF-8, else their Latin-1 reading.
std::string utf8OrLatin1(std::string_view bytes);
/// The text of UTF-16 bytes, or nothing when the bytes are no UTF-16: a
/// byte-order mark (FF FE, FE FF, but not UTF-32's FF FE 00 00) decides; without one, zero bytes in most odd
/// (even) positions and hardly any in the others mark UTF-16LE (BE), as
/// Windows' "Unicode" text files are. Units that don't decode give U+FFFD.
std::optional<std::string> utf16Text(std::string_view bytes);
/// Text from bytes that name no charset (a text file, an attachment):
/// utf16Text, else the bytes (after a UTF-8 byte-order mark) as
/// utf8SequencesOrLatin1 reads them.
std::string textFromUnknownBytes(std::string_view bytes);
/// UTF-8 text back to one byte per character when every character is at
/// most U+00FF; nothing otherwise.
std::optional<std::string> utf8ToLatin1(std::string_view text);

/// `bytes` decoded strictly in the charset `name` (an invalid or unmappable
/// sequence fails): ICU's converter of that name, or a single-byte charset
/// ICU's data lacks (SingleByteCharsets.hpp: ISO-8859-16, KOI8-T, PTCP154,
/// KZ-1048) under its names; EUC-KR and GB2312 are read as the code pages
/// that extend them (windows-949, GB18030). Nothing for a name neither knows.
std::optional<std::string> decodeCharset(std::string_view bytes, const char* name);
/// `bytes` in the charset `name` with every sequence it can't read replaced
/// by U+FFFD, so that a broken sequence costs only itself; nothing for a
/// name decodeCharset doesn't know, and for UTF-8 and US-ASCII (bytes that
/// don't hold to such a label are another charset's).
std::optional<std::string> decodeCharsetReplacing(std::string_view bytes, const char* name);
/// True when decodeCharset knows this (non-empty) name.
bool isKnownCharset(std::string_view name);
/// `bytes` in the charset a message names, when decodeCharset knows it:
/// strictly, else with its broken sequences replaced (decodeCharsetReplacing);
/// otherwise UTF-8 when they are valid UTF-8, else ISO-8859-1.
std::string decodeNamedCharset(std::string_view bytes, std::string_view charset);

/// The first occurrence of `needle` at or after `from`, in linear time
/// (glibc's memmem); npos when there is none.
std::size_t findBytes(std::string_view haystack, std::string_view needle, std::size_t from = 0);
/// Every start position of `needle` in `haystack`, overlapping ones included,
/// ascending.
std::vector<std::size_t> allOccurrences(std::string_view haystack, std::string_view needle);
/// The first position in `positions` (ascending) at or after `from`; npos
/// when there is none.
std::size_t firstAtOrAfter(const std::vector<std::size_t>& positions, std::size_t from);

/// Replaces every occurrence of `target` by `replacement`, left to right.
std::string replacingAll(std::string_view text, std::string_view target, std::string_view replacement);
/// Splits at every `separator`, keeping empty pieces.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator);

/// The value of an ASCII hexadecimal digit, or -1.
int hexValue(unsigned char c);
/// A decimal 64-bit integer with an optional leading "+" or "-" and nothing
/// else; nothing on anything else or on overflow.
std::optional<long long> parseDecimal(std::string_view text);

/// UTF-8 to ICU's UTF-16 and back.
icu::UnicodeString unicode(std::string_view text);
std::string utf8(const icu::UnicodeString& text);

/// The lines of a header block (UTF-8): CR LF read as LF, empty lines kept,
/// a line starting with a blank or tab joined to the one before after one
/// blank, itself trimmed of whitespace and newlines (a first line stays as
/// it is).
std::vector<std::string> unfoldedHeaderLines(std::string_view text);
/// The value of the header `name` in a parsed header map; nothing when the
/// map has no such header.
std::optional<std::string> headerValue(const std::map<std::string, std::string>& headers, const std::string& name);

} // namespace trovix::mail::internal
