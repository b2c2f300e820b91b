#include "Trovix/mail/MimePartWalker.hpp"

#include "Trovix/mail/internal/Base64.hpp"
#include "Trovix/mail/internal/IcuRegex.hpp"
#include "Trovix/mail/internal/MailText.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace trovix::mail {

using namespace internal;

namespace {

// How far before a content-type header its part may start.
constexpr std::size_t partWindowCharacters = 4096;
// Header blocks and bodies of one message read in all, as a multiple of its
// size (plus a little for tiny messages): real parts never overlap, hostile
// ones would make the walk quadratic.
constexpr std::size_t readBudgetFactor = 4;
constexpr std::size_t readBudgetExtra = 65536;

// Positions of the separators in one message, found once for all its parts.
struct Landmarks {
    explicit Landmarks(std::string_view text)
        : crlfBlankLines(allOccurrences(text, "\r\n\r\n")), lfBlankLines(allOccurrences(text, "\n\n")),
          boundaryLines(allOccurrences(text, "\n--")) {}
    std::vector<std::size_t> crlfBlankLines;
    std::vector<std::size_t> lfBlankLines;
    std::vector<std::size_t> boundaryLines;
};

// Like the message's header block, but values stay as written (no encoded
// words) and an empty name is a name.
std::map<std::string, std::string> parsePartHeaders(std::string_view latin1) {
    const auto lines = unfoldedHeaderLines(latin1ToUtf8(latin1));
    std::map<std::string, std::string> headers;
    for (const auto& line : lines) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        headers[lowercased(trimmingSpacesAndTabs(std::string_view(line).substr(0, colon)))] =
            std::string(trimmingSpacesAndTabs(std::string_view(line).substr(colon + 1)));
    }
    return headers;
}

const icu::RegexPattern* fileNamePattern() {
    static const auto pattern = compilePattern(uR"(name\*?=([^;]+))");
    return pattern.get();
}

// The file name from the disposition, else from the content type: the text
// of the first name= or name*= parameter up to ";", not decoded further.
std::optional<std::string> partFileName(const std::optional<std::string>& contentType,
                                        const std::optional<std::string>& disposition) {
    for (const auto& candidate : {disposition.value_or(""), contentType.value_or("")}) {
        const auto text = unicode(candidate);
        const auto match = findFirst(fileNamePattern(), text);
        if (!match) continue;
        const auto whole = utf8(icu::UnicodeString(text, match->start, match->end - match->start));
        const auto cleaned = replacingAll(replacingAll(whole, "name=", ""), "name*=", "");
        const auto name = trimmingCharacters(cleaned, "\" '");
        if (!name.empty()) return std::string(name);
    }
    return std::nullopt;
}

std::size_t windowStart(std::string_view text, std::size_t position) {
    std::size_t at = position;
    for (std::size_t counted = 0; at > 0 && counted < partWindowCharacters; ++counted)
        at -= at >= 2 && text[at - 2] == '\r' && text[at - 1] == '\n' ? 2 : 1; // CR LF is one character
    return at;
}

struct Walk {
    std::string_view text;
    Landmarks landmarks;
    std::size_t budget;
};

// The part whose content-type header starts at `position`, if it has one.
std::optional<ExtractedPartWithBytes> extractPart(Walk& walk, std::size_t position) {
    const auto text = walk.text;
    // No blank line after the earliest possible part start: no part, and no
    // need to walk back through the window.
    const auto earliest = position > 2 * partWindowCharacters ? position - 2 * partWindowCharacters : 0;
    if (firstAtOrAfter(walk.landmarks.crlfBlankLines, earliest) == std::string_view::npos &&
        firstAtOrAfter(walk.landmarks.lfBlankLines, earliest) == std::string_view::npos)
        return std::nullopt;
    const auto window = windowStart(text, position);
    // The last boundary line that lies wholly inside the window starts the part.
    std::size_t partStart = window;
    const auto& boundaries = walk.landmarks.boundaryLines;
    if (position >= window + 3) {
        const auto after = std::upper_bound(boundaries.begin(), boundaries.end(), position - 3);
        if (after != boundaries.begin() && *std::prev(after) >= window) partStart = *std::prev(after) + 1;
    }
    std::size_t separator = std::string_view::npos;
    std::size_t separatorLength = 4;
    const auto findSeparator = [&] {
        separator = firstAtOrAfter(walk.landmarks.crlfBlankLines, partStart);
        separatorLength = 4;
        if (separator == std::string_view::npos) {
            separator = firstAtOrAfter(walk.landmarks.lfBlankLines, partStart);
            separatorLength = 2;
        }
    };
    findSeparator();
    if (separator == std::string_view::npos) return std::nullopt;
    // A header below the part's own header block belongs to a message inside
    // the part (an attached or digested message): the part is that message's
    // header block and body, not its header lines taken for text.
    while (position >= separator + separatorLength) {
        partStart = separator + separatorLength;
        findSeparator();
        if (separator == std::string_view::npos) return std::nullopt;
    }

    const auto bodyStart = separator + separatorLength;
    std::size_t bodyEnd = text.size();
    if (text.substr(bodyStart, 2) == "--") {
        bodyEnd = bodyStart;
    } else if (const auto boundary = firstAtOrAfter(walk.landmarks.boundaryLines, bodyStart);
               boundary != std::string_view::npos) {
        // The line break before the next boundary isn't part of the body.
        bodyEnd = boundary > bodyStart && text[boundary - 1] == '\r' ? boundary - 1 : boundary;
    }
    const auto headerBlock = text.substr(partStart, separator - partStart);
    const auto body = text.substr(bodyStart, bodyEnd - bodyStart);
    if (headerBlock.size() + body.size() > walk.budget) {
        walk.budget = 0;
        return std::nullopt;
    }
    walk.budget -= headerBlock.size() + body.size();
    const auto headers = parsePartHeaders(headerBlock);

    const auto contentType = headerValue(headers, "content-type");
    const auto transferEncoding = headerValue(headers, "content-transfer-encoding");
    auto decoded = decodeMimeBody(body, lowercased(transferEncoding.value_or("")));
    if (decoded.empty()) return std::nullopt;

    ExtractedPartWithBytes part;
    part.info.contentType = contentType.value_or("?");
    part.info.filename = partFileName(contentType, headerValue(headers, "content-disposition"));
    part.info.transferEncoding = transferEncoding;
    part.info.bodyByteCount = static_cast<std::int64_t>(latin1ToUtf8(body).size());
    part.info.decodedByteCount = static_cast<std::int64_t>(decoded.size());
    part.decoded = std::move(decoded);
    return part;
}

std::vector<ExtractedPartWithBytes> walkParts(std::string_view message, std::string_view needle, bool namedOnly) {
    std::vector<ExtractedPartWithBytes> parts;
    const auto lower = asciiLowercased(message);
    Walk walk{message, Landmarks(message), readBudgetFactor * message.size() + readBudgetExtra};
    for (auto at = findBytes(lower, needle); at != std::string_view::npos && walk.budget > 0;) {
        if (auto part = extractPart(walk, at)) {
            if (!namedOnly || (part->info.filename && !part->info.filename->empty())) parts.push_back(std::move(*part));
        }
        const auto end = at + needle.size();
        if (end >= lower.size()) break;
        at = findBytes(lower, needle, end + 1);
    }
    return parts;
}

std::string decodeQuotedPrintable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            const auto rest = text.substr(i + 1);
            if (rest.substr(0, 1) == "\n") {
                i += 1;
            } else if (rest.substr(0, 2) == "\r\n") {
                i += 2;
            } else if (rest.size() >= 2 && hexValue(static_cast<unsigned char>(rest[0])) >= 0 &&
                       hexValue(static_cast<unsigned char>(rest[1])) >= 0) {
                out.push_back(static_cast<char>(hexValue(static_cast<unsigned char>(rest[0])) * 16 +
                                                hexValue(static_cast<unsigned char>(rest[1]))));
                i += 2;
            } else {
                out.push_back('=');
            }
        } else {
            // Raw 8-bit bytes pass as they are: they are the charset's bytes
            // like the escaped ones.
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

} // namespace

void to_json(nlohmann::json& json, const ExtractedPart& part) {
    json = nlohmann::json{{"contentType", part.contentType}};
    if (part.filename) json["filename"] = *part.filename;
    if (part.transferEncoding) json["transferEncoding"] = *part.transferEncoding;
    json["bodyByteCount"] = part.bodyByteCount;
    json["decodedByteCount"] = part.decodedByteCount;
}

void from_json(const nlohmann::json& json, ExtractedPart& part) {
    part.contentType = json.at("contentType").get<std::string>();
    part.filename = json.contains("filename") ? std::optional(json["filename"].get<std::string>()) : std::nullopt;
    part.transferEncoding =
        json.contains("transferEncoding") ? std::optional(json["transferEncoding"].get<std::string>()) : std::nullopt;
    part.bodyByteCount = json.at("bodyByteCount").get<std::int64_t>();
    part.decodedByteCount = json.at("decodedByteCount").get<std::int64_t>();
}

std::vector<ExtractedPartWithBytes> extractParts(std::string_view message, std::string_view contentType) {
    const auto type = utf8ToLatin1(lowercased(contentType));
    if (!type) return {};
    return walkParts(message, "content-type: " + *type, false);
}

std::vector<ExtractedPartWithBytes> extractNamedParts(std::string_view message) {
    return walkParts(message, "content-type:", true);
}

std::string decodeMimeBody(std::string_view body, std::string_view transferEncoding) {
    if (transferEncoding.find("base64") != std::string_view::npos)
        return base64DecodedLenient(body); // blanks and line breaks are skipped with the rest
    if (transferEncoding.find("quoted-printable") != std::string_view::npos) return decodeQuotedPrintable(body);
    return std::string(body);
}

} // namespace trovix::mail
