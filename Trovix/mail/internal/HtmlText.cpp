#include "Trovix/mail/internal/HtmlText.hpp"

#include "Trovix/mail/internal/IcuRegex.hpp"
#include "Trovix/mail/internal/MailText.hpp"

#include <unicode/uchar.h>

#include <cstdint>
#include <limits>

namespace trovix::mail::internal {

const std::vector<std::pair<icu::UnicodeString, icu::UnicodeString>>& namedEntities() {
    static const std::vector<std::pair<icu::UnicodeString, icu::UnicodeString>> table{
        {u"&nbsp;", u" "},       {u"&lt;", u"<"},         {u"&gt;", u">"},          {u"&quot;", u"\""},
        {u"&apos;", u"'"},       {u"&#39;", u"'"},        {u"&auml;", u"\u00E4"},   {u"&ouml;", u"\u00F6"},
        {u"&uuml;", u"\u00FC"},  {u"&Auml;", u"\u00C4"},  {u"&Ouml;", u"\u00D6"},   {u"&Uuml;", u"\u00DC"},
        {u"&szlig;", u"\u00DF"}, {u"&euro;", u"\u20AC"},  {u"&hellip;", u"\u2026"}, {u"&mdash;", u"\u2014"},
        {u"&ndash;", u"\u2013"}, {u"&laquo;", u"\u00AB"}, {u"&raquo;", u"\u00BB"},  {u"&copy;", u"\u00A9"},
        {u"&reg;", u"\u00AE"},   {u"&trade;", u"\u2122"}, {u"&amp;", u"&"},
    };
    return table;
}

const icu::RegexPattern* decimalReferencePattern() {
    static const auto pattern = compilePattern(uR"(&#(\d+);)");
    return pattern.get();
}

const icu::RegexPattern* hexadecimalReferencePattern() {
    static const auto pattern = compilePattern(uR"(&#[xX]([0-9a-fA-F]+);)");
    return pattern.get();
}

namespace {

std::optional<UChar32> scalarOf(const icu::UnicodeString& digits, int radix) {
    std::uint64_t value = 0;
    for (int32_t i = 0; i < digits.length(); ++i) {
        // ASCII digits only: "\d" also finds other scripts' digits, which are no number here.
        const char16_t c = digits.charAt(i);
        const int digit = c < 0x80 ? hexValue(static_cast<unsigned char>(c)) : -1;
        if (digit < 0 || digit >= radix) return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    if (value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return static_cast<UChar32>(value);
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

icu::UnicodeString replaceNumericEntities(const icu::UnicodeString& text, const icu::RegexPattern* pattern, int radix) {
    if (pattern == nullptr) return text;
    // Matches don't overlap, so building the result left to right replaces the
    // same ones as replacing in place from the last; it stays linear where
    // in-place replacing would move the rest of the text for every match.
    icu::UnicodeString out;
    int32_t from = 0;
    for (const auto& match : findAll(pattern, text)) {
        const auto scalar = scalarOf(groupText(text, match.groups[0]), radix);
        if (!scalar) continue;
        out.append(text, from, match.start - from);
        out.append(*scalar);
        from = match.end;
    }
    out.append(text, from, text.length() - from);
    return out;
}

icu::UnicodeString decodeCharacterReferences(const icu::UnicodeString& text) {
    icu::UnicodeString out(text);
    for (const auto& [entity, replacement] : namedEntities()) out = replacingAll(out, entity, replacement);
    out = replaceNumericEntities(out, decimalReferencePattern(), 10);
    return replaceNumericEntities(out, hexadecimalReferencePattern(), 16);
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
