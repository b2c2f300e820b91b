// FtsTools: the text folding of stored full text and queries (rules in the header).
//
// Implementation notes:
// - Texts are decoded to scalars once; pure ASCII input takes a byte-wise path
//   (only lower-casing and steps 7 to 9 can change it, and it is never rejected).
// - "Characters" of the replacement steps are grapheme clusters built from the
//   Grapheme_Cluster_Break property: a base scalar (with any Prepend scalars
//   before it) followed by its Extend, ZWJ and SpacingMark scalars. Every
//   replaced character is a letter or punctuation mark, so the cluster rules for
//   Hangul, regional indicators and emoji sequences never decide a match. A
//   cluster of several scalars matches when its canonical composition is the
//   single scalar looked for.
// - The character count of the ASCII-share rule uses ICU's character break
//   iterator and runs only for texts with more than 1000 scalars.

#include "Trovix/storage/FtsTools.hpp"

#include "UlaTools/IcuStrings.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace trovix::storage::FtsTools {
namespace {

// Above this many characters the ASCII-share rule may reject a text.
constexpr std::size_t asciiRuleMinimumLength = 1000;

using Scalars = std::u32string;

bool isAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

Scalars decode(std::string_view text) {
    Scalars out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode(const Scalars& scalars) {
    std::string out;
    out.reserve(scalars.size() + scalars.size() / 4);
    for (char32_t c : scalars) appendUtf8(out, c);
    return out;
}

icu::UnicodeString toIcu(const Scalars& scalars) {
    return icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(scalars.data()),
                                         static_cast<std::int32_t>(scalars.size()));
}

Scalars fromIcu(const icu::UnicodeString& text) {
    Scalars out;
    out.reserve(static_cast<std::size_t>(text.length()));
    for (std::int32_t i = 0; i < text.length();) {
        UChar32 c = text.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        i += U16_LENGTH(c);
    }
    return out;
}

// Step 1: the default full lower-case mapping without context rules. The only
// unconditional full mapping that differs from the simple one is U+0130.
Scalars lowercased(const Scalars& scalars) {
    Scalars out;
    out.reserve(scalars.size() + 2);
    for (char32_t c : scalars) {
        if (c < 0x80) {
            out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
        } else if (c == 0x0130) {
            out.push_back(U'i');
            out.push_back(0x0307);
        } else {
            out.push_back(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
        }
    }
    return out;
}

// Step 2: true when the ASCII-share rule rejects the (lower-cased) text.
bool rejectedByAsciiShare(const Scalars& scalars) {
    if (scalars.size() <= asciiRuleMinimumLength) return false; // never more characters than scalars
    bool allAscii = true;
    for (char32_t c : scalars)
        if (c >= 0x80) {
            allAscii = false;
            break;
        }
    if (allAscii) return false; // every character is ASCII (CR LF counts as one)

    // Quick accept: ASCII scalars that surely form a character of their own
    // (no mark can follow them, no Prepend scalar precedes them, a CR before
    // LF left to the LF) are at most the ASCII characters, and the scalars
    // are at least the characters. When even these bounds pass, the text does.
    std::size_t surelyAscii = 0;
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t c = scalars[i];
        if (c >= 0x80) continue;
        const bool nextSafe = i + 1 == scalars.size() || scalars[i + 1] < 0x300;
        const bool previousSafe = i == 0 || scalars[i - 1] < 0x600;
        const bool crBeforeLf = c == U'\r' && i + 1 < scalars.size() && scalars[i + 1] == U'\n';
        if (nextSafe && previousSafe && !crBeforeLf) ++surelyAscii;
    }
    if (static_cast<long long>(std::trunc(static_cast<double>(surelyAscii) * 1.2)) >=
        static_cast<long long>(scalars.size()))
        return false;

    icu::BreakIterator& iterator = ula::threadCharacterIterator();
    const icu::UnicodeString text = toIcu(scalars);
    iterator.setText(text);
    std::size_t characters = 0;
    std::size_t ascii = 0;
    std::int32_t start = iterator.first();
    for (std::int32_t end = iterator.next(); end != icu::BreakIterator::DONE; start = end, end = iterator.next()) {
        ++characters;
        const std::int32_t units = end - start;
        if ((units == 1 && text.charAt(start) < 0x80) ||
            (units == 2 && text.charAt(start) == u'\r' && text.charAt(start + 1) == u'\n'))
            ++ascii;
    }
    thread_local const icu::UnicodeString nothing; // outlives the iterator's hold on it
    iterator.setText(nothing);                     // let go of the text before it is freed
    if (characters <= asciiRuleMinimumLength) return false;
    const auto weighted = static_cast<long long>(std::trunc(static_cast<double>(ascii) * 1.2));
    return weighted < static_cast<long long>(characters);
}

bool extendsCluster(char32_t c) {
    const auto gcb = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
    return gcb == U_GCB_EXTEND || gcb == U_GCB_ZWJ || gcb == U_GCB_SPACING_MARK;
}

bool isPrepend(char32_t c) {
    if (c < 0x600) return false; // the first Prepend scalar is U+0600
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_PREPEND;
}

// One character replacement: the scalar looked for (a composed form) and what
// replaces it (possibly nothing).
struct Replacement {
    char32_t from;
    std::u32string_view to;
};

// Replaces every character whose composed form is one of `table`'s scalars.
// The table entries never produce a scalar that another entry looks for, so
// one pass equals the sequence of whole-text replacements in table order.
Scalars replaceCharacters(const Scalars& s, std::span<const Replacement> table) {
    std::array<bool, 128> asciiInTable{};
    for (const auto& entry : table)
        if (entry.from < 0x80) asciiInTable[entry.from] = true;
    auto lookup = [&](char32_t c) -> const Replacement* {
        if (c < 0x80 && !asciiInTable[c]) return nullptr;
        for (const auto& entry : table)
            if (entry.from == c) return &entry;
        return nullptr;
    };
    const icu::Normalizer2* nfc = nullptr;
    Scalars out;
    out.reserve(s.size() + 8);
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        std::size_t j = i + 1;
        if (s[i] == U'\r' && j < n && s[j] == U'\n') {
            ++j;
        } else {
            while (j < n && isPrepend(s[j - 1]) && s[j] != U'\r' && s[j] != U'\n' && s[j] >= 0x20) ++j;
            while (j < n && s[j] >= 0x300 && extendsCluster(s[j])) ++j;
        }
        const Replacement* hit = nullptr;
        if (j == i + 1) {
            hit = lookup(s[i]);
        } else if (!isPrepend(s[i])) {
            UErrorCode status = U_ZERO_ERROR;
            if (!nfc) nfc = icu::Normalizer2::getNFCInstance(status);
            if (nfc && U_SUCCESS(status)) {
                const icu::UnicodeString composed = nfc->normalize(toIcu(s.substr(i, j - i)), status);
                if (U_SUCCESS(status) && composed.countChar32() == 1)
                    hit = lookup(static_cast<char32_t>(composed.char32At(0)));
            }
        }
        if (hit)
            out.append(hit->to);
        else
            out.append(s, i, j - i);
        i = j;
    }
    return out;
}

// Steps 3 and 4: the four German letters, then foldReplacements().
constexpr std::size_t germanLetterCount = 4;
constexpr Replacement currentLetters[] = {
    {U'ß', U"ss"}, {U'ä', U"ae"}, {U'ü', U"ue"}, {U'ö', U"oe"}, {U'æ', U"ae"}, {U'œ', U"oe"}, {U'ø', U"o"},
    {U'ł', U"l"},  {U'đ', U"d"},  {U'ð', U"d"},  {U'þ', U"th"}, {U'ħ', U"h"},  {U'ı', U"i"},  {U'ς', U"σ"},
};

constexpr Replacement legacyLetters[] = {
    {U'ß', U"ss"}, {U'ä', U"ae"}, {U'ü', U"ue"}, {U'ö', U"oe"}, {U'å', U"a"}, {U'á', U"a"}, {U'é', U"e"}, {U'í', U"i"},
};

// Steps 7 to 9.
constexpr Replacement punctuation[] = {
    {U'"', U""},  {U'\'', U""}, {U'`', U""},    {0x00B4, U""}, {0x201E, U""},  {0x201C, U""},  {0x201D, U""},
    {U',', U"."}, {U';', U"."}, {0x20AC, U" "}, {U'$', U" "},  {0x00A3, U" "}, {0x00A5, U" "},
};

// Step 5: canonical decomposition, nonspacing marks dropped, recomposition.
// NFD, nonspacing marks dropped, NFC: applied to the pieces between ASCII
// scalars. Every ASCII scalar is a normalisation boundary (nothing before it
// combines with it), so this equals the whole-text result, and a piece made of
// one ASCII scalar followed by another one or the end never changes.
Scalars foldDiacritics(const Scalars& s) {
    bool decomposable = false;
    for (char32_t c : s)
        if (c >= 0xC0) {
            decomposable = true;
            break;
        }
    if (!decomposable) return s; // nothing below U+00C0 decomposes or is a mark
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return s;

    Scalars out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] < 0x80 && (i + 1 == s.size() || s[i + 1] < 0x80)) {
            out.push_back(s[i++]);
            continue;
        }
        std::size_t end = i + 1;
        while (end < s.size() && s[end] >= 0x80) ++end;
        const icu::UnicodeString decomposed = nfd->normalize(toIcu(s.substr(i, end - i)), status);
        if (U_FAILURE(status)) return s;
        icu::UnicodeString kept;
        for (std::int32_t k = 0; k < decomposed.length();) {
            const UChar32 c = decomposed.char32At(k);
            if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
            k += U16_LENGTH(c);
        }
        const icu::UnicodeString composed = nfc->normalize(kept, status);
        if (U_FAILURE(status)) return s;
        out += fromIcu(composed);
        i = end;
    }
    return out;
}

bool isCyrillic(char32_t c) {
    return c >= 0x0400 && c <= 0x052F;
}

std::optional<char32_t> latinLookalike(char32_t c) {
    switch (c) {
    case 0x0430:
        return U'a';
    case 0x0432:
        return U'b';
    case 0x0435:
        return U'e';
    case 0x043A:
        return U'k';
    case 0x043C:
        return U'm';
    case 0x043D:
        return U'h';
    case 0x043E:
        return U'o';
    case 0x0440:
        return U'p';
    case 0x0441:
        return U'c';
    case 0x0442:
        return U't';
    case 0x0443:
        return U'y';
    case 0x0445:
        return U'x';
    case 0x0456:
        return U'i';
    case 0x0458:
        return U'j';
    case 0x0455:
        return U's';
    case 0x04BB:
        return U'h';
    case 0x0501:
        return U'd';
    case 0x051B:
        return U'q';
    case 0x051D:
        return U'w';
    default:
        return std::nullopt;
    }
}

bool isAlphanumeric(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// Step 6 on scalars: normalize runs it after the diacritics, the public
// replaceCyrillicLookalikes on its own.
Scalars replaceCyrillicLookalikes(const Scalars& s) {
    bool any = false;
    for (char32_t c : s)
        if (isCyrillic(c)) {
            any = true;
            break;
        }
    if (!any) return s;
    Scalars out;
    out.reserve(s.size());
    Scalars word;
    auto endWord = [&] {
        std::size_t latin = 0;
        std::size_t cyrillic = 0;
        bool allMapped = true;
        for (char32_t c : word) {
            if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'))
                ++latin;
            else if (isCyrillic(c)) {
                ++cyrillic;
                if (!latinLookalike(c)) allMapped = false;
            }
        }
        if (cyrillic >= 1 && cyrillic <= latin && allMapped) {
            for (char32_t c : word) out.push_back(isCyrillic(c) ? *latinLookalike(c) : c);
        } else {
            out.append(word);
        }
        word.clear();
    };
    for (char32_t c : s) {
        if (isAlphanumeric(c)) {
            word.push_back(c);
        } else {
            endWord();
            out.push_back(c);
        }
    }
    endWord();
    return out;
}

// Lower-casing and steps 7 to 9 of pure ASCII text, byte by byte.
std::string foldAscii(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '"':
        case '\'':
        case '`':
            break;
        case ',':
        case ';':
            out.push_back('.');
            break;
        case '$':
            out.push_back(' ');
            break;
        default:
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
        }
    }
    return out;
}

} // namespace

std::string normalize(std::string_view text, bool rejectMostlyNonAscii) {
    if (isAscii(text)) return foldAscii(text);
    Scalars s = lowercased(decode(text));
    if (rejectMostlyNonAscii && rejectedByAsciiShare(s)) return {};
    s = replaceCharacters(s, currentLetters);
    s = foldDiacritics(s);
    s = replaceCyrillicLookalikes(s);
    s = replaceCharacters(s, punctuation);
    return encode(s);
}

std::string legacyNormalize(std::string_view text) {
    if (isAscii(text)) return foldAscii(text);
    Scalars s = lowercased(decode(text));
    if (rejectedByAsciiShare(s)) return {};
    s = replaceCharacters(s, legacyLetters);
    s = replaceCharacters(s, punctuation);
    return encode(s);
}

std::vector<std::string> contentTailForms(std::string_view urlString, std::string_view fileName) {
    std::vector<std::string> forms;
    forms.push_back(normalize(urlString, true) + " " + normalize(fileName, true));
    std::string legacy = legacyNormalize(urlString) + " " + legacyNormalize(fileName);
    if (legacy != forms.front()) forms.push_back(std::move(legacy));
    return forms;
}

const std::array<bool, 128>& asciiChangedByNormalize() {
    static const std::array<bool, 128> table = [] {
        std::array<bool, 128> changed{};
        for (int code = 0; code < 128; ++code) {
            const std::string one(1, static_cast<char>(code));
            changed[static_cast<std::size_t>(code)] = normalize(one, true) != one;
        }
        return changed;
    }();
    return table;
}

bool needsRefold(std::string_view text) {
    const auto& table = asciiChangedByNormalize();
    for (unsigned char c : text)
        if (c >= 0x80 || table[c]) return true;
    return false;
}

const std::vector<std::pair<char32_t, std::string_view>>& foldReplacements() {
    static const std::vector<std::string> replacements = [] {
        std::vector<std::string> texts;
        for (const auto& entry : std::span(currentLetters).subspan(germanLetterCount))
            texts.push_back(encode(Scalars(entry.to)));
        return texts;
    }();
    static const std::vector<std::pair<char32_t, std::string_view>> table = [] {
        std::vector<std::pair<char32_t, std::string_view>> entries;
        const auto letters = std::span(currentLetters).subspan(germanLetterCount);
        for (std::size_t i = 0; i < letters.size(); ++i) entries.emplace_back(letters[i].from, replacements[i]);
        return entries;
    }();
    return table;
}

std::string replaceCyrillicLookalikes(std::string_view text) {
    return encode(replaceCyrillicLookalikes(decode(text)));
}

} // namespace trovix::storage::FtsTools
