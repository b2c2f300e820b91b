// Text helpers: hashes, digit groups, search preparation, packing and
// character-based substrings. Unicode work goes through ICU.
#include "UlaTools/TextHelpers.hpp"

#include "UlaTools/IcuStrings.hpp"
#include "UlaTools/Utf8.hpp"
#include "UlaTools/internal/Shared.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace ula {

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// One iterator per thread, cloned from one made once: creating one is costly
// (locale and rule lookups), cloning is cheap. ICU publishes what it sets up on
// first use (its locale cache, the rules) with atomics of its own; made inside
// a function-local static, that setup is finished before any thread clones, in
// an order every thread sees. The prototype never walks a text, so threads may
// clone it at the same time.
icu::BreakIterator& threadCharacterIterator() {
    thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
        static const std::unique_ptr<const icu::BreakIterator> prototype = [] {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<const icu::BreakIterator> made(
                icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            if (U_FAILURE(status) || !made) throw std::runtime_error("ICU character break iterator unavailable");
            return made;
        }();
        std::unique_ptr<icu::BreakIterator> clone(prototype->clone());
        if (!clone) throw std::runtime_error("ICU character break iterator unavailable");
        return clone;
    }();
    return *iterator;
}

namespace {

constexpr UChar32 replacementCharacter = 0xFFFD;

/// Calls `visit(scalar, byteStart, byteEnd)` for each scalar; invalid
/// sequences read as U+FFFD.
template <typename Visit> void forEachScalar(std::string_view text, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        visit(c < 0 ? replacementCharacter : c, static_cast<std::size_t>(start), static_cast<std::size_t>(i));
    }
}

/// Calls `visit(byteEnd)` at the end of each character, in order, until it
/// returns false.
template <typename Visit> void forEachCharacterEnd(std::string_view text, Visit&& visit) {
    icu::BreakIterator& iterator = threadCharacterIterator();
    thread_local const icu::UnicodeString nothing;
    if (text.empty()) return;
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    std::unique_ptr<UText, decltype(&utext_close)> guard(ut, &utext_close);
    iterator.setText(ut, status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU could not walk the characters of a text");
    iterator.first();
    for (std::int32_t b = iterator.next(); b != icu::BreakIterator::DONE; b = iterator.next())
        if (!visit(static_cast<std::size_t>(b))) break;
    iterator.setText(nothing); // let go of the text before it is freed
}

/// Number of characters, counting no further than `limit`.
std::size_t countCharacters(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    forEachCharacterEnd(text, [&](std::size_t) { return ++count < limit; });
    return count;
}

/// The ICU `pattern` compiled, or null when it does not compile. Callers keep
/// it in a function-local static: compiling costs far more than a match, and a
/// compiled pattern is immutable, so every thread may share it.
std::unique_ptr<const icu::RegexPattern> compiledPattern(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<const icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status));
    if (U_FAILURE(status)) return nullptr;
    return compiled;
}

/// Every match of `pattern` replaced by `replacement`; nullopt when there is no
/// pattern or it cannot be matched. The matcher holds the state of one walk,
/// so each call makes its own from the shared pattern.
std::optional<std::string> replaceAllMatches(std::string_view text, const icu::RegexPattern* pattern,
                                             const char* replacement) {
    if (!pattern) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = toUnicode(text); // the matcher keeps a reference to it
    const std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status) || !matcher) return std::nullopt;
    icu::UnicodeString result = matcher->replaceAll(icu::UnicodeString::fromUTF8(replacement), status);
    if (U_FAILURE(status)) return std::nullopt;
    return toUtf8(result);
}

bool isDecimalDigit(UChar32 c) {
    return u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
}

} // namespace

// --- Hashes -----------------------------------------------------------------

std::string lettersAndSpaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    forEachCharacterEnd(text, [&](std::size_t end) {
        // A character is a letter when each of its scalars is a letter or a
        // mark: "e" with a combining accent stays, CRLF and a skin-toned emoji
        // are one separator each.
        const std::string_view character = text.substr(start, end - start);
        bool letter = true;
        forEachScalar(character, [&](UChar32 c, std::size_t, std::size_t) {
            letter = letter && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
        });
        if (letter)
            out.append(character);
        else
            out.push_back(' ');
        start = end;
        return true;
    });
    return out;
}

std::uint32_t contentHash(std::string_view text) {
    constexpr std::size_t enough = 100;
    if (!isValidUtf8(text)) return 0;
    // Whether a boundary between two characters lies at a place depends only
    // on what comes before it and the one character after it. So the form of
    // the text's first characters is the start of the whole text's form, and
    // that start holds no more characters than the whole: when the start has
    // enough, the rest of a long text needs no walk. Only a start that falls
    // short (a short text, marks that join the spaces before them) is
    // decided on the whole text.
    std::size_t startEnd = 0, counted = 0;
    forEachCharacterEnd(text, [&](std::size_t end) {
        startEnd = end;
        return ++counted < enough;
    });
    if (startEnd < text.size() && countCharacters(lettersAndSpaces(text.substr(0, startEnd)), enough) >= enough)
        return fnv1aHash(text);
    if (countCharacters(lettersAndSpaces(text), enough) < enough) return 0;
    return fnv1aHash(text);
}

std::uint32_t fnv1aHash(std::string_view text) {
    std::uint32_t h = 0x811C9DC5u;
    for (unsigned char b : text) {
        h ^= b;
        h *= 0x01000193u;
    }
    return h;
}

std::uint32_t djb2Hash(std::string_view text) {
    std::uint32_t h = 5381;
    forEachScalar(text, [&](UChar32 c, std::size_t, std::size_t) { h = h * 33u + static_cast<std::uint32_t>(c); });
    return h;
}

std::uint32_t djb2Hash(std::string_view text, std::uint32_t modulo) {
    if (modulo == 0) throw std::invalid_argument("djb2Hash modulo must be greater than 0");
    return djb2Hash(text) % modulo;
}

std::vector<std::uint32_t> unicodeScalarValues(std::string_view text) {
    std::vector<std::uint32_t> values;
    forEachScalar(text, [&](UChar32 c, std::size_t, std::size_t) { values.push_back(static_cast<std::uint32_t>(c)); });
    return values;
}

// --- Numbers, digits and search preparation ----------------------------------

std::vector<std::string> digitGroups(std::string_view text) {
    std::vector<std::string> groups;
    std::string current;
    forEachScalar(text, [&](UChar32 c, std::size_t start, std::size_t end) {
        if (isDecimalDigit(c)) {
            current.append(text.substr(start, end - start));
        } else if (!current.empty()) {
            groups.push_back(std::move(current));
            current.clear();
        }
    });
    if (!current.empty()) groups.push_back(std::move(current));
    return groups;
}

std::string digitGroups(std::string_view text, std::string_view joinedBy) {
    std::string out;
    bool first = true;
    for (const auto& group : digitGroups(text)) {
        if (!first) out.append(joinedBy);
        out.append(group);
        first = false;
    }
    return out;
}

std::string digitsOnly(std::string_view text) {
    return digitGroups(text, "");
}

std::string removingNumbers(std::string_view text) {
    // Kept for the life of the process (never destroyed): a thread may still
    // prepare a text while static objects are torn down at exit.
    static const icu::RegexPattern* const numbers = compiledPattern(R"(\b\d+(?:[.,]\d+)?\b)").release();
    std::string stripped = replaceAllMatches(text, numbers, "").value_or(std::string(text));
    // One pass over double spaces: a run of three or four becomes two.
    std::string folded;
    folded.reserve(stripped.size());
    for (std::size_t i = 0; i < stripped.size();) {
        if (stripped[i] == ' ' && i + 1 < stripped.size() && stripped[i + 1] == ' ') {
            folded.push_back(' ');
            i += 2;
        } else {
            folded.push_back(stripped[i++]);
        }
    }
    // Trim white space and line ends (Unicode White_Space) at both ends.
    std::size_t begin = folded.size(), end = 0;
    forEachScalar(folded, [&](UChar32 c, std::size_t start, std::size_t stop) {
        if (u_isUWhiteSpace(c)) return;
        if (begin == folded.size()) begin = start;
        end = stop;
    });
    return begin < end ? folded.substr(begin, end - begin) : std::string();
}

std::string normalizeHyphenation(std::string_view text) {
    static const icu::RegexPattern* const hyphens = compiledPattern(R"((?<=[\p{L}])-(?=[\p{L}])|-(?=\d))").release();
    return replaceAllMatches(text, hyphens, " ").value_or(std::string(text));
}

std::string removingBackslashes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\\') out.push_back(c);
    return out;
}

std::string removingControlCharacters(std::string_view text, std::string_view kept) {
    // A C0 byte is never part of a multi-byte UTF-8 sequence: bytes suffice.
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 || kept.find(c) != std::string_view::npos) out.push_back(c);
    return out;
}

// --- Encoding, packing, counting and random text -----------------------------

namespace {
constexpr std::string_view base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/// The value of each byte as a base64 digit, -1 for every other byte.
constexpr std::array<std::int8_t, 256> base64Values = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < base64Alphabet.size(); ++i)
        values[static_cast<unsigned char>(base64Alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}();

/// Strict base64 (RFC 4648, "=" padding) in one pass over the bytes of
/// `text`. Where a byte is no digit and no "=", `skip(text, i)` gives the
/// number of bytes to step over there (white space), 0 to refuse the text.
/// Refused: a byte neither digit, "=" nor skipped; a count of digits and
/// pad signs that is no multiple of four; "=" other than as the last one or
/// two signs of a group; anything but skipped bytes after a pad sign.
template <class Skip> std::optional<std::string> decodeBase64(std::string_view text, Skip skip) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int held = 0;       // digits and pad signs of the group being read
    int padding = 0;    // pad signs of that group
    bool ended = false; // a group with pad signs was completed: only skipped bytes may follow
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (const int value = base64Values[byte]; value >= 0 || byte == '=') {
            if (ended || (value >= 0 && padding > 0) || (value < 0 && held < 2)) return std::nullopt;
            bits = bits << 6 | static_cast<std::uint32_t>(value >= 0 ? value : 0);
            padding += value < 0 ? 1 : 0;
            ++i;
            if (++held < 4) continue;
            out.push_back(static_cast<char>(bits >> 16));
            if (padding < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
            if (padding < 1) out.push_back(static_cast<char>(bits & 0xFF));
            ended = padding > 0;
            bits = 0;
            held = 0;
            continue;
        }
        const std::size_t skipped = skip(text, i);
        if (skipped == 0) return std::nullopt;
        i += skipped;
    }
    if (held != 0) return std::nullopt;
    return out;
}

/// The length of the white-space scalar (Unicode White_Space) at byte `i`, 0 when there is none.
std::size_t whitespaceLength(std::string_view text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) return (byte == ' ' || (byte >= '\t' && byte <= '\r')) ? 1 : 0;
    std::int32_t end = static_cast<std::int32_t>(i);
    UChar32 scalar = 0;
    U8_NEXT(text.data(), end, static_cast<std::int32_t>(text.size()), scalar);
    if (scalar < 0 || !u_hasBinaryProperty(scalar, UCHAR_WHITE_SPACE)) return 0;
    return static_cast<std::size_t>(end) - i;
}
} // namespace

std::string base64Utf8(std::string_view text) {
    std::string out;
    out.reserve((text.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(text[k])); };
    for (; i + 3 <= text.size(); i += 3) {
        std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(base64Alphabet[(v >> shift) & 63]);
    }
    if (std::size_t rest = text.size() - i; rest > 0) {
        std::uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
        out.push_back(base64Alphabet[(v >> 18) & 63]);
        out.push_back(base64Alphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? base64Alphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> base64DecodedUtf8(std::string_view base64) {
    auto out = base64Decoded(base64);
    if (!out || !isValidUtf8(*out)) return std::nullopt;
    return out;
}

std::optional<std::string> base64Decoded(std::string_view base64) {
    return decodeBase64(base64, [](std::string_view, std::size_t) { return std::size_t{0}; });
}

std::optional<std::string> base64DecodedSkippingWhitespace(std::string_view text) {
    return decodeBase64(text, whitespaceLength);
}

std::size_t occurrences(std::string_view text, std::string_view character) {
    // Characters compare by canonical equivalence: "é" precomposed equals "e" + U+0301.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU NFC normaliser unavailable");
    const icu::UnicodeString wanted = nfc->normalize(toUnicode(character), status);
    std::size_t count = 0;
    const auto bounds = characterBoundaries(text);
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        const icu::UnicodeString c =
            nfc->normalize(toUnicode(text.substr(bounds[k], bounds[k + 1] - bounds[k])), status);
        if (c == wanted) ++count;
    }
    return count;
}

std::string_view fieldSeparator() {
    static constexpr std::string_view token = "#_~\u00A3fs\u00A5~_#|^_!@*%_=";
    return token;
}

std::string_view listSeparator() {
    static constexpr std::string_view token = "=_%*@!_^|#_\u00A2lsp\u00A4_~#_";
    return token;
}

// --- Characters, substrings, trimming and replacing --------------------------

std::size_t characterCount(std::string_view text) {
    return countCharacters(text, static_cast<std::size_t>(-1));
}

std::size_t characterCount(std::string_view text, std::size_t limit) { return countCharacters(text, limit); }

std::vector<std::size_t> characterBoundaries(std::string_view text) {
    std::vector<std::size_t> bounds{0};
    forEachCharacterEnd(text, [&](std::size_t end) {
        bounds.push_back(end);
        return true;
    });
    return bounds;
}

namespace {
UChar32 firstScalar(std::string_view character) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(character.data());
    std::int32_t i = 0;
    UChar32 c = replacementCharacter;
    if (!character.empty()) U8_NEXT_OR_FFFD(bytes, i, static_cast<std::int32_t>(character.size()), c);
    return c;
}
} // namespace

bool isLetterCharacter(std::string_view character) {
    return u_hasBinaryProperty(firstScalar(character), UCHAR_ALPHABETIC);
}

bool isNumberCharacter(std::string_view character) {
    return u_getIntPropertyValue(firstScalar(character), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWhitespaceCharacter(std::string_view character) {
    return u_hasBinaryProperty(firstScalar(character), UCHAR_WHITE_SPACE);
}

bool containsAlphanumeric(std::string_view text) {
    constexpr std::uint32_t alphanumeric = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
    bool found = false;
    forEachScalar(text, [&](UChar32 c, std::size_t, std::size_t) { found = found || (U_GET_GC_MASK(c) & alphanumeric); });
    return found;
}

bool containsNonAsciiScalar(std::string_view text) {
    // Every byte of a scalar above 127 is above 127, and invalid bytes read as
    // U+FFFD. Eight bytes at a time: searches test the name of every hit.
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        if (word & 0x8080808080808080ull) return true;
    }
    return std::any_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) > 127; });
}

namespace {

// ASCII lowercases letter by letter under the default mapping, and stays
// ASCII (so composed too): no round trip through UTF-16. Searches lowercase
// a path, an extension or a name for every hit.
std::string asciiLowercased(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

} // namespace

std::string lowercasedComposed(std::string_view text) {
    if (!containsNonAsciiScalar(text)) return asciiLowercased(text);
    return composedIfUtf8(lowercased(text));
}

std::string lowercased(std::string_view text) {
    if (!containsNonAsciiScalar(text)) return asciiLowercased(text);
    icu::UnicodeString unicode = toUnicode(text);
    unicode.toLower(icu::Locale::getRoot());
    return toUtf8(unicode);
}

std::vector<std::string> splitIntoWords(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    std::size_t start = 0;
    forEachCharacterEnd(text, [&](std::size_t end) {
        const auto character = text.substr(start, end - start);
        start = end;
        if (isLetterCharacter(character) || isNumberCharacter(character)) {
            word += character;
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
        return true;
    });
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

std::string prefix(std::string_view text, std::size_t maxLength) {
    const auto bounds = characterBoundaries(text);
    if (bounds.size() - 1 <= maxLength) return std::string(text);
    return std::string(text.substr(0, bounds[maxLength]));
}

namespace {
std::string trimmingBytes(std::string_view text, std::string_view set) {
    const auto begin = text.find_first_not_of(set);
    if (begin == std::string_view::npos) return {};
    return std::string(text.substr(begin, text.find_last_not_of(set) - begin + 1));
}
} // namespace

std::string trimmingWhitespace(std::string_view text) {
    return trimmingBytes(text, " \t");
}

} // namespace ula
