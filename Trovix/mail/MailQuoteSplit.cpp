// The own text and the quoted history of a mail — see MailQuoteSplit.hpp.
#include "Trovix/mail/MailQuoteSplit.hpp"

#include "Trovix/mail/internal/IcuRegex.hpp"
#include "Trovix/mail/internal/MailText.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace trovix::mail {

namespace {

/// A line of this many characters or more is never taken for a marker.
constexpr std::size_t markerLineLimit = 200;

/// The markers, compiled once; one that fails to compile is left out.
const std::vector<std::unique_ptr<icu::RegexPattern>>& quoteMarkers() {
    // Each pattern is anchored at both ends because isMarkerLine searches within the line: without
    // the anchors, a sentence that merely contains `On ... wrote:` would start the quoted history.
    static const auto markers = [] {
        std::vector<std::unique_ptr<icu::RegexPattern>> compiled;
        for (const char16_t* pattern : {
                 u"^-{2,}\\s*(Original Message|Urspr[\u00FCu]ngliche Nachricht|Forwarded message|Weitergeleitete "
                 u"Nachricht)\\s*-{2,}$",
                 u"^_{5,}$",
                 u"^Am .+ schrieb .+:$",
                 u"^On .+ wrote:$",
                 u"^Von:\\s.+$",
                 u"^From:\\s.+$",
                 u"^Gesendet von (meinem|meiner) .+$",
                 u"^Sent from my .+$",
             })
            if (auto regex = internal::compilePattern(pattern, UREGEX_CASE_INSENSITIVE))
                compiled.push_back(std::move(regex));
        return compiled;
    }();
    return markers;
}

bool isLineBreak(UChar32 c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

/// The lines between every two line breaks, empty ones included.
std::vector<std::string_view> lines(std::string_view text) {
    // The text is walked by code point, since some breaks take several bytes in UTF-8. The results
    // are views into `text` and must not outlive it.
    std::vector<std::string_view> result;
    std::size_t lineStart = 0;
    std::size_t at = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    while (at < text.size()) {
        auto next = static_cast<std::int32_t>(at);
        UChar32 c = 0;
        // `next` moves past the whole character while `at` stays on its first byte, so the break
        // itself is in neither line. Malformed bytes give a negative `c`, which is never a break,
        // and the walk still advances.
        U8_NEXT(bytes, next, length, c);
        if (isLineBreak(c)) {
            result.push_back(text.substr(lineStart, at - lineStart));
            lineStart = static_cast<std::size_t>(next);
        }
        at = static_cast<std::size_t>(next);
    }
    // What follows the last break is a line too, even if empty; an empty text therefore gives one
    // empty line.
    result.push_back(text.substr(lineStart));
    return result;
}

bool isMarkerLine(std::string_view trimmedLine) {
    // The length is tested before the conversion and the patterns, so long paragraphs skip both.
    if (ula::characterCount(trimmedLine) >= markerLineLimit) return false;
    const auto line = internal::unicode(trimmedLine);
    const auto& markers = quoteMarkers();
    return std::any_of(markers.begin(), markers.end(),
                       [&](const auto& marker) { return internal::findFirst(marker.get(), line).has_value(); });
}

// Takes the lines from `from` up to but not including `to`. The original breaks are not part of
// the pieces, so each becomes an LF: `a\r\nb` comes back as `a\n\nb`.
std::string joined(const std::vector<std::string_view>& pieces, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) text += '\n';
        text += pieces[i];
    }
    return internal::trimmingWhitespaceAndNewlines(text);
}

} // namespace

std::string withoutRecordSeparators(std::string_view content) {
    std::string text(content);
    // Removing single bytes is sound in UTF-8, where a byte below 0x80 never occurs inside a
    // longer character.
    std::erase(text, '\x1E');
    return text;
}

MailQuoteSplit splitQuotedHistory(std::string_view text) {
    const auto all = lines(text);
    bool textBefore = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto trimmed = internal::trimmingSpacesAndTabs(all[i]);
        if (trimmed.empty()) continue;
        const bool quoteLine = trimmed.front() == '>';
        // Leaves the loop for the undivided result at the end, so text below an opening quote,
        // such as answers between quoted lines, stays together.
        if (quoteLine && !textBefore) break;
        if ((quoteLine || isMarkerLine(trimmed)) && textBefore) {
            auto quoted = joined(all, i, all.size());
            return {joined(all, 0, i), quoted.empty() ? std::nullopt : std::optional<std::string>(std::move(quoted))};
        }
        // A marker on the first line that isn't blank also ends up here and counts as own text, so
        // a mail that opens with `From: ...` is divided only at a later marker or quote line.
        textBefore = true;
    }
    return {std::string(text), std::nullopt};
}

} // namespace trovix::mail
