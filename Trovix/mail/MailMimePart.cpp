/*
 * Turns a message into its leaf parts by recursion: each multipart body is cut at its delimiter
 * lines, each piece is split into headers and body, and the pieces are walked in the same way
 * until a leaf is reached. All levels append to one list handed down the recursion, which gives
 * the document order. A leaf's name, encoding and declared size are settled from its headers
 * during the walk, while its body stays undecoded. Size estimates and decoding come later, from
 * the part's own methods, so the message's bytes must still be alive then.
 */
#include "Trovix/mail/MailMimePart.hpp"

#include "Trovix/mail/MimePartWalker.hpp"
#include "Trovix/mail/internal/Base64.hpp"
#include "Trovix/mail/internal/MailText.hpp"
#include "Trovix/mail/internal/MimeHeaderValue.hpp"

namespace trovix::mail {

using namespace internal;

namespace {

// Deeper multiparts are kept whole: real mail nests a few levels at most.
constexpr int maxMultipartDepth = 10;

// The pieces between delimiter lines; a piece counts only when a following
// delimiter line closes it.
std::vector<std::string_view> splitMultipartBody(std::string_view body, std::string_view boundary) {
    // With boundary `b`, the body `--b\nA\n--b\nB\n--b--` has delimiters at 0, 6 and 12. The first
    // opens a piece at 4, the second closes it as `A` and opens one at 10, and the last closes
    // that as `B`.
    const std::string delimiter = "--" + std::string(boundary);
    std::vector<std::string_view> parts;
    std::optional<std::size_t> open;
    // `open` is the start of the piece being collected. It is unset until the first delimiter
    // line, which is how the preamble gets skipped.
    for (auto s = findBytes(body, delimiter); s != std::string_view::npos;) {
        const auto e = s + delimiter.size();
        const bool lineStart = s == 0 || body[s - 1] == '\n';
        const bool closing = body.substr(e, 2) == "--";
        // The byte after the boundary must end it or be blank. Otherwise boundary `b` would also
        // match the line `--b1` of a nested multipart whose boundary merely starts the same way.
        const bool ordinary =
            e == body.size() || body[e] == '\t' || body[e] == '\n' || body[e] == '\r' || body[e] == ' ';
        if (!lineStart || !(closing || ordinary)) {
            s = findBytes(body, delimiter, e);
            continue;
        }
        if (open) {
            std::size_t end = s;
            // The line break before a delimiter belongs to the delimiter, so one LF or CR LF is
            // taken off the piece. The comparison with `*open` keeps an empty piece, from two
            // delimiter lines in a row, from ending before it starts.
            if (end > *open && body[end - 1] == '\n') --end;
            if (end > *open && body[end - 1] == '\r') --end;
            parts.push_back(body.substr(*open, end - *open));
        }
        if (closing) break;
        const auto lineEnd = body.find('\n', e);
        if (lineEnd == std::string_view::npos) break;
        open = lineEnd + 1;
        s = findBytes(body, delimiter, lineEnd + 1);
    }
    return parts;
}

std::pair<MailHeaders, std::string_view> splitPartHeaders(std::string_view part) {
    // A piece that starts with a line break has no headers at all. This must be tested first, or
    // the search below would take body text up to the next blank line for headers.
    if (part.substr(0, 1) == "\n") return {{}, part.substr(1)};
    if (part.substr(0, 2) == "\r\n") return {{}, part.substr(2)};
    const auto crlf = findBytes(part, "\r\n\r\n");
    const auto lf = findBytes(part, "\n\n");
    // Without a blank line the whole piece is headers and the body is an empty view at its end.
    if (crlf == std::string_view::npos && lf == std::string_view::npos)
        return {parseHeaderBlock(part), part.substr(part.size())};
    // The earlier blank line ends the headers. npos is the largest value, so the comparison also
    // holds when only one kind is found. In `A: 1\n\nx\r\n\r\ny` LF LF is at 4 and CR LF CR LF at
    // 7, so the body starts at `x`.
    if (crlf < lf) return {parseHeaderBlock(part.substr(0, crlf)), part.substr(crlf + 4)};
    return {parseHeaderBlock(part.substr(0, lf)), part.substr(lf + 2)};
}

// `defaultType`: the type of a part without a content type, text/plain but
// in a digest, whose parts are messages (RFC 2046 5.1.5).
void walk(MailHeaders headers, std::string_view body, const std::string& partId, int depth,
          std::vector<MailMimePart>& parts, std::string_view defaultType = "text/plain") {
    const auto contentType =
        parseMimeHeaderValue(headerValue(headers, "content-type").value_or(std::string(defaultType)));
    const auto boundary = contentType.parameters.find("boundary");
    // The message itself has depth 0, so multiparts at depths 0 to 9 are divided and one at depth
    // 10 becomes a leaf. This also bounds the recursion on hostile nesting.
    if (contentType.value.starts_with("multipart/") && boundary != contentType.parameters.end() &&
        !boundary->second.empty() && depth < maxMultipartDepth) {
        // A multipart with a boundary but no closed piece adds nothing to the list; it does not
        // fall back to being a leaf.
        const auto pieces = splitMultipartBody(body, boundary->second);
        const std::string_view childType = contentType.value == "multipart/digest" ? "message/rfc822" : "text/plain";
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            auto [childHeaders, childBody] = splitPartHeaders(pieces[i]);
            // The message has an empty id, so its children are 1, 2 and so on; the third child of
            // part 2 becomes 2.3.
            const auto childId = partId.empty() ? std::to_string(i + 1) : partId + "." + std::to_string(i + 1);
            walk(std::move(childHeaders), childBody, childId, depth + 1, parts, childType);
        }
        return;
    }

    MailMimePart part;
    std::optional<std::string> rawFileName;
    bool extendedFileName = false;
    const auto takeName = [&](const MimeHeaderValue& parsed, const std::string& parameter) {
        const auto name = parsed.parameters.find(parameter);
        if (name == parsed.parameters.end()) return;
        rawFileName = name->second;
        extendedFileName = parsed.rfc2231Parameters.contains(parameter);
    };
    if (const auto disposition = headerValue(headers, "content-disposition")) {
        const auto parsed = parseMimeHeaderValue(*disposition);
        part.disposition = parsed.value;
        takeName(parsed, "filename");
    }
    // A disposition filename blocks the type's name even if nothing is left of it after trimming;
    // the part then has no file name.
    if (!rawFileName) takeName(contentType, "name");
    if (rawFileName) {
        // Encoded words are a quoted name's way to hold other characters; an
        // RFC 2231 name holds them itself, and "=?" in it is part of the name.
        const auto decoded = extendedFileName ? *rawFileName : decodeEncodedWords(*rawFileName);
        const auto fileName = trimmingCharacters(decoded, "\"' \t");
        if (!fileName.empty()) part.fileName = std::string(fileName);
    }
    part.partId = partId.empty() ? "1" : partId;
    part.mimeType = contentType.value.empty() ? "text/plain" : contentType.value;
    part.transferEncoding = lowercased(headerValue(headers, "content-transfer-encoding").value_or("7bit"));
    if (const auto declared = headerValue(headers, "x-apple-content-length"))
        if (const auto size = parseDecimal(trimmingSpacesAndTabs(*declared))) part.declaredSize = *size;
    // The headers are moved only now because the lines above still look fields up in them.
    part.headers = std::move(headers);
    part.body = body;
    parts.push_back(std::move(part));
}

bool isBlankByte(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

} // namespace

std::int64_t MailMimePart::estimatedSize() const {
    // Line breaks and padding count as base64 characters here, so the estimate runs slightly high:
    // a line of 76 characters and CR LF gives 78 * 3 / 4 = 58 for 57 bytes.
    if (declaredSize) return *declaredSize;
    const auto length = static_cast<std::int64_t>(body.size());
    return transferEncoding.find("base64") != std::string::npos ? length * 3 / 4 : length;
}

std::string MailMimePart::decodedBody(std::size_t limit) const {
    if (transferEncoding.find("base64") != std::string::npos) {
        // Base64 turns four characters into three bytes, so the limit is rounded up to whole
        // groups. A limit of 10 asks for 16 characters, which give 12 bytes, cut to 10 below.
        const std::size_t wanted = (limit + 2) / 3 * 4;
        std::string collected;
        for (std::size_t i = 0; i < body.size() && collected.size() < wanted; ++i)
            if (!isBlankByte(body[i])) collected.push_back(body[i]);
        // A group cut at the end of what was collected still gives its first
        // bytes right.
        auto decoded = internal::base64DecodedLenient(collected);
        if (decoded.size() > limit) decoded.resize(limit);
        return decoded;
    }
    // A quoted-printable byte can take three characters, as in `=3D`, hence three times the limit.
    // Encodings that need fewer give more than was asked for, and the excess is cut.
    auto decoded = decodeMimeBody(body.substr(0, limit * 3), transferEncoding);
    if (decoded.size() > limit) decoded.resize(limit);
    return decoded;
}

std::vector<MailMimePart> parseMimeParts(const MailHeaders& headers, std::string_view body) {
    std::vector<MailMimePart> parts;
    walk(headers, body, "", 0, parts);
    return parts;
}

} // namespace trovix::mail
