// MIME header values with parameters — see MimeHeaderValue.hpp.
#include "Trovix/mail/internal/MimeHeaderValue.hpp"

#include "Trovix/mail/internal/MailText.hpp"

#include <algorithm>
#include <vector>

namespace trovix::mail::internal {

namespace {

// Turns the text of a MIME header into a main value and a map of parameters, and finds the charset
// that a content type names. parseMimeHeaderValue cuts the text into pieces, unquotes the values
// and stores plain parameters at once, while starred ones are gathered by base name as these
// segments. Only after the last piece are the segments sorted, joined and decoded. declaredCharset
// builds on that result unless it is given a bare name. No state is kept between calls.
struct Rfc2231Segment {
    long long index = 0;
    std::string text;
    bool extended = false;
};

// Splits at `separator` outside double quotes; inside them a backslash
// escapes the next character. Always at least one (possibly empty) piece.
std::vector<std::string> splitOutsideQuotes(std::string_view text, char separator) {
    // Starting with one empty piece keeps back() valid in the loop and lets the caller use front()
    // even for an empty header.
    std::vector<std::string> pieces{std::string()};
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The escaped character is taken along unread, so an escaped quote doesn't end the quoted
        // part. Backslashes and quotes stay in the piece because unquoteParameterValue needs them
        // afterwards.
        if (quoted && c == '\\' && i + 1 < text.size()) {
            pieces.back().push_back(c);
            pieces.back().push_back(text[++i]);
        } else if (c == '"') {
            // If a quote is never closed, the rest of the text stays in one piece, separators
            // included.
            quoted = !quoted;
            pieces.back().push_back(c);
        } else if (c == separator && !quoted) {
            pieces.emplace_back();
        } else {
            pieces.back().push_back(c);
        }
    }
    return pieces;
}

std::string unquoteParameterValue(std::string_view value) {
    // The size test keeps a lone quote character from counting as both the opening and the closing
    // one.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
    const auto inner = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\') {
            // A backslash at the very end has nothing to escape and is dropped.
            if (i + 1 < inner.size()) out.push_back(inner[++i]);
        } else {
            out.push_back(inner[i]);
        }
    }
    return out;
}

// The first segment of an extended value names its charset
// ("charset'language'text"); the segments' bytes are read in it. The three
// spellings of ISO-8859-1 are read as such whether ICU knows the name or not;
// any other charset decodeCharset knows is read in that charset (its broken
// sequences replaced), one it doesn't as UTF-8, and bytes that are no UTF-8
// then as ISO-8859-1.
std::string decodeRfc2231Value(const std::vector<Rfc2231Segment>& segments) {
    // The bytes of all segments are joined before decoding, since a character may be split between
    // two: %E2%82 in one and %AC in the next make a single euro sign in UTF-8.
    std::string bytes;
    std::string charset = "utf-8";
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const auto& segment = segments[k];
        if (!segment.extended) {
            bytes += segment.text;
            continue;
        }
        std::string_view text = segment.text;
        if (k == 0) {
            const auto first = text.find('\'');
            const auto second = first == std::string_view::npos ? first : text.find('\'', first + 1);
            // Without two apostrophes the text is kept whole and the charset stays utf-8. With an
            // empty charset, as in ''abc, it stays utf-8 too, but the prefix is cut off.
            if (second != std::string_view::npos) {
                if (first > 0) charset = lowercased(text.substr(0, first));
                text = text.substr(second + 1);
            }
        }
        for (std::size_t i = 0; i < text.size(); ++i) {
            // %41 becomes 4 * 16 + 1 = 65, the letter A. A percent sign without two hex digits
            // after it is copied as it stands.
            if (text[i] == '%' && i + 2 < text.size() && hexValue(static_cast<unsigned char>(text[i + 1])) >= 0 &&
                hexValue(static_cast<unsigned char>(text[i + 2])) >= 0) {
                bytes.push_back(static_cast<char>(hexValue(static_cast<unsigned char>(text[i + 1])) * 16 +
                                                  hexValue(static_cast<unsigned char>(text[i + 2]))));
                i += 2;
            } else {
                bytes.push_back(text[i]);
            }
        }
    }
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "latin-1") return latin1ToUtf8(bytes);
    return decodeNamedCharset(bytes, isKnownCharset(charset) ? charset : "utf-8");
}

} // namespace

MimeHeaderValue parseMimeHeaderValue(std::string_view value) {
    const auto pieces = splitOutsideQuotes(value, ';');
    MimeHeaderValue parsed;
    parsed.value = lowercased(trimmingSpacesAndTabs(pieces.front()));
    std::map<std::string, std::vector<Rfc2231Segment>> segmented;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const std::string_view piece = pieces[i];
        const auto equals = piece.find('=');
        if (equals == std::string_view::npos) continue;
        const auto name = lowercased(trimmingSpacesAndTabs(piece.substr(0, equals)));
        auto parameterValue = unquoteParameterValue(trimmingSpacesAndTabs(piece.substr(equals + 1)));
        if (name.find('*') == std::string::npos) {
            parsed.parameters[name] = std::move(parameterValue);
            continue;
        }
        const auto nameParts = splitKeepingEmpty(name, '*');
        Rfc2231Segment segment;
        // For "filename*1*" the second part is "1", so the index is 1. A part that doesn't parse
        // as a number counts as 0.
        segment.index = nameParts.size() > 1 ? parseDecimal(nameParts[1]).value_or(0) : 0;
        segment.text = std::move(parameterValue);
        segment.extended = name.back() == '*';
        segmented[std::string(nameParts.front())].push_back(std::move(segment));
    }
    for (auto& [base, segments] : segmented) {
        // Gaps in the numbering aren't checked: segments 0 and 2 are joined as neighbours.
        std::stable_sort(segments.begin(), segments.end(),
                         [](const Rfc2231Segment& a, const Rfc2231Segment& b) { return a.index < b.index; });
        // This runs after the plain parameters are stored, so the segments win wherever the plain
        // spelling stood in the header.
        parsed.parameters[base] = decodeRfc2231Value(segments);
        parsed.rfc2231Parameters.insert(base);
    }
    return parsed;
}

std::optional<std::string> declaredCharset(std::string_view contentType) {
    // A bare name must not reach the parser, which would take it for the main value and find no
    // charset parameter.
    if (contentType.find_first_of("/;") == std::string_view::npos) {
        auto name = lowercased(trimmingSpacesAndTabs(contentType));
        if (name.empty()) return std::nullopt;
        return name;
    }
    const auto parsed = parseMimeHeaderValue(contentType);
    const auto charset = parsed.parameters.find("charset");
    if (charset == parsed.parameters.end()) return std::nullopt;
    auto name = lowercased(trimmingSpacesAndTabs(charset->second));
    if (name.empty()) return std::nullopt;
    return name;
}

} // namespace trovix::mail::internal
