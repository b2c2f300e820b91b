#include "Trovix/mail/internal/HtmlText.hpp"

#include "Trovix/mail/internal/HtmlEntities.hpp"
#include "Trovix/mail/internal/IcuRegex.hpp"
#include "Trovix/mail/internal/MailText.hpp"

#include <unicode/uchar.h>

#include <cstdint>
#include <limits>

namespace trovix::mail::internal {

namespace {

// What Python's html module reads as a name: at most 32 characters that are
// none of tab, line feed, form feed, blank, "<", "&", "#" and ";".
constexpr int32_t maxReferenceName = 32;

bool isNameCharacter(UChar32 c) {
    return c != '\t' && c != '\n' && c != '\f' && c != ' ' && c != '<' && c != '&' && c != '#' && c != ';';
}

void appendUtf8(icu::UnicodeString& out, std::string_view utf8) {
    out.append(icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size()))));
}

// The digits of a numeric reference from `at` (no sign, any length; values
// beyond Unicode all count as one), and where they end.
std::pair<std::uint32_t, int32_t> referenceNumber(const icu::UnicodeString& text, int32_t at, int radix) {
    std::uint32_t value = 0;
    for (; at < text.length(); ++at) {
        const char16_t c = text.charAt(at);
        const int digit = c < 0x80 ? hexValue(static_cast<unsigned char>(c)) : -1;
        if (digit < 0 || digit >= radix) break;
        value = std::min<std::uint32_t>(value * static_cast<std::uint32_t>(radix) + static_cast<std::uint32_t>(digit),
                                        0x110000);
    }
    return {value, at};
}

void appendNumericReference(icu::UnicodeString& out, std::uint32_t number) {
    if (const auto remapped = htmlRemappedReference(number)) return appendUtf8(out, *remapped);
    if ((number >= 0xD800 && number <= 0xDFFF) || number > 0x10FFFF) {
        out.append(static_cast<UChar32>(0xFFFD));
        return;
    }
    if (!htmlDroppedReference(number)) out.append(static_cast<UChar32>(number));
}

// The reference starting at the "&" at `at`, appended to `out`; the position
// after it, or nothing when no reference starts there.
std::optional<int32_t> decodeReference(const icu::UnicodeString& text, int32_t at, icu::UnicodeString& out) {
    const int32_t length = text.length();
    int32_t next = at + 1;
    if (next < length && text.charAt(next) == '#') {
        const bool hex = next + 1 < length && (text.charAt(next + 1) == 'x' || text.charAt(next + 1) == 'X');
        const int32_t digits = next + (hex ? 2 : 1);
        const auto [number, end] = referenceNumber(text, digits, hex ? 16 : 10);
        if (end == digits) return std::nullopt;
        appendNumericReference(out, number);
        return end < length && text.charAt(end) == ';' ? end + 1 : end;
    }
    int32_t end = next;
    for (int32_t counted = 0; end < length && counted < maxReferenceName; ++counted) {
        const UChar32 c = text.char32At(end);
        if (!isNameCharacter(c)) break;
        end += U16_LENGTH(c);
    }
    if (end == next) return std::nullopt;
    if (end < length && text.charAt(end) == ';') ++end;
    const auto name = utf8(text.tempSubStringBetween(next, end));
    if (const auto replacement = htmlNamedReference(name)) {
        appendUtf8(out, *replacement);
        return end;
    }
    // The longest listed prefix of two characters or more; names are ASCII,
    // so a prefix with any other character is never listed.
    for (std::size_t prefix = name.size() - 1; prefix >= 2; --prefix) {
        if (static_cast<unsigned char>(name[prefix - 1]) >= 0x80) continue;
        if (const auto replacement = htmlNamedReference(std::string_view(name).substr(0, prefix))) {
            appendUtf8(out, *replacement);
            return next + static_cast<int32_t>(prefix);
        }
    }
    out.append(text, at, end - at);
    return end;
}

} // namespace

// Once an opening finds no ">" or no closing after it, no later opening
// can, so the scan stops there where a regex engine would rescan the rest
// of the text from every opening.
icu::UnicodeString removeElements(const icu::UnicodeString& text, std::u16string_view opening, bool tagEnd,
                                  std::u16string_view closing, bool ignoreCase) {
    auto find = [&](std::u16string_view needle, int32_t from) -> int32_t {
        const auto n = static_cast<int32_t>(needle.size());
        for (int32_t at = from; at + n <= text.length(); ++at) {
            int32_t k = 0;
            while (k < n) {
                const char16_t a = text.charAt(at + k);
                const char16_t b = needle[static_cast<std::size_t>(k)];
                if (a != b && !(ignoreCase && u_foldCase(a, U_FOLD_CASE_DEFAULT) == u_foldCase(b, U_FOLD_CASE_DEFAULT)))
                    break;
                ++k;
            }
            if (k == n) return at;
        }
        return -1;
    };
    icu::UnicodeString out;
    int32_t from = 0;
    for (;;) {
        const int32_t start = find(opening, from);
        if (start < 0) break;
        int32_t contentStart = start + static_cast<int32_t>(opening.size());
        if (tagEnd) {
            const int32_t gt = text.indexOf(u'>', contentStart);
            if (gt < 0) break;
            contentStart = gt + 1;
        }
        const int32_t end = find(closing, contentStart);
        if (end < 0) break;
        out.append(text, from, start - from);
        out.append(u' ');
        from = end + static_cast<int32_t>(closing.size());
    }
    out.append(text, from, text.length() - from);
    return out;
}

icu::UnicodeString decodeCharacterReferences(const icu::UnicodeString& text) {
    icu::UnicodeString out;
    int32_t from = 0;
    for (int32_t at = text.indexOf(u'&'); at >= 0;) {
        out.append(text, from, at - from);
        if (const auto after = decodeReference(text, at, out)) {
            from = *after;
        } else {
            out.append(u'&');
            from = at + 1;
        }
        at = text.indexOf(u'&', from);
    }
    out.append(text, from, text.length() - from);
    return out;
}

icu::UnicodeString htmlToText(const icu::UnicodeString& html) {
    static const auto lineBreakTag = compilePattern(uR"(<br\s*/?>)");
    static const auto blockEndTag = compilePattern(uR"(</(p|div|li|tr|h[1-6])>)");
    static const auto anyTag = compilePattern(uR"(<[^>]+>)");
    auto text = removeElements(html, u"<script", true, u"</script>", false);
    text = removeElements(text, u"<style", true, u"</style>", false);
    text = removeElements(text, u"<!--", false, u"-->", false);
    text = replaceAll(lineBreakTag.get(), text, u"\n");
    text = replaceAll(blockEndTag.get(), text, u"\n");
    // No tag can end after the last ">": searching beyond it would rescan the
    // rest of the text from every "<".
    if (const auto lastTagEnd = endOfLast(text, u">")) text = replaceAll(anyTag.get(), text, u" ", lastTagEnd);
    return decodeCharacterReferences(text);
}

} // namespace trovix::mail::internal
