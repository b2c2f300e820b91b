/*
 * Splits mail message files into count line, headers and body, and decodes header values and a
 * body preview. parseEmlx, emlxMessageData and emlxHeaderFields all start with emlxMessageRange,
 * so they reject the same count lines; parseMessage takes a message without that line. Headers
 * take one of two paths: headerMap builds a map with lower-cased names in which the last duplicate
 * wins, while parseHeaderFieldList keeps order, case and duplicates. Header and body are passed on
 * as views into the caller's bytes and copied only into results, so nothing returned depends on
 * the input staying alive. The compiled encoded-word pattern is the only shared state.
 */
#include "Trovix/mail/EmlxParser.hpp"

#include "Trovix/mail/internal/Base64.hpp"
#include "Trovix/mail/internal/IcuRegex.hpp"
#include "Trovix/mail/internal/MailText.hpp"
#include "UlaTools/Utf8.hpp"

#include <nlohmann/json.hpp>

#include <cstring>

namespace trovix::mail {

using namespace internal;

namespace {

std::string prefixErrorText(EmlxParserErrorCase errorCase, const std::string& prefix) {
    switch (errorCase) {
    case EmlxParserErrorCase::missingPrefix:
        return "Kein Bytecount-Prefix gefunden \xE2\x80\x94 keine .emlx-Datei?";
    case EmlxParserErrorCase::invalidPrefix:
        return "Ungueltiger Bytecount-Prefix: '" + prefix + "'";
    }
    // Reached only for a value outside the enumerators, since each listed case returns above.
    std::abort();
}

// Half-open range [start, end) of the message as offsets into the whole file. `count` is the
// declared length and exceeds end - start when the file is cut short.
struct MessageRange {
    std::int64_t count = 0;
    std::size_t start = 0;
    std::size_t end = 0;
};

// Finds the byte count line and the bounds of the message after it.
MessageRange emlxMessageRange(std::string_view data) {
    const auto lineEnd = data.find('\n');
    if (lineEnd == std::string_view::npos) throw EmlxParserError(EmlxParserErrorCase::missingPrefix, "");
    const auto line = data.substr(0, lineEnd);
    // A line with non-ASCII bytes is replaced by an empty string, so the error text never carries
    // undecodable bytes.
    const std::string trimmed = isAscii(line) ? std::string(trimmingSpacesAndTabs(line)) : std::string();
    const auto count = parseDecimal(trimmed);
    // Rejecting negative counts here is what makes the unsigned conversion below lossless.
    if (!count || *count < 0) throw EmlxParserError(EmlxParserErrorCase::invalidPrefix, trimmed);
    MessageRange range;
    range.count = *count;
    range.start = lineEnd + 1;
    const auto available = data.size() - range.start;
    // The count is capped before it is added, so a huge count can't overflow the offset.
    // "5\nhelloXYZ" gives start 2 and end 7; "100\nhello" has 5 bytes available and ends at 4 + 5
    // = 9.
    range.end = range.start + std::min<std::size_t>(available, static_cast<std::uint64_t>(*count));
    return range;
}

// Header block and body: split at the first CR LF CR LF; only when there is
// none at all, at the first LF LF; with neither, all header and no body.
std::pair<std::string_view, std::string_view> splitHeaderAndBody(std::string_view message) {
    // The offset of 4 skips the separator itself, so neither part contains it.
    if (const auto at = findBytes(message, "\r\n\r\n"); at != std::string_view::npos)
        return {message.substr(0, at), message.substr(at + 4)};
    if (const auto at = findBytes(message, "\n\n"); at != std::string_view::npos)
        return {message.substr(0, at), message.substr(at + 2)};
    return {message, {}};
}

// Gives the bytes of one encoded word, still in the word's own charset, or nothing when its base64
// is bad. In Q form "_" is a space and "=E4" becomes 14 * 16 + 4 = 228; a "=" without two hex
// digits after it stays as it is.
std::optional<std::string> decodeEncodedWordPayload(std::string_view payload, char encoding) {
    if (encoding == 'B') {
        // Senders may leave out the padding, which is restored for the strict decoder: "SGk"
        // becomes "SGk=" and decodes to "Hi".
        std::string padded(payload);
        while (padded.size() % 4 != 0) padded.push_back('=');
        return base64DecodedStrict(padded);
    }
    std::string out;
    out.reserve(payload.size());
    for (std::size_t i = 0; i < payload.size(); ++i) {
        const auto c = static_cast<unsigned char>(payload[i]);
        if (c == '_') {
            out.push_back(' ');
        } else if (c == '=' && i + 2 < payload.size() && hexValue(static_cast<unsigned char>(payload[i + 1])) >= 0 &&
                   hexValue(static_cast<unsigned char>(payload[i + 2])) >= 0) {
            out.push_back(static_cast<char>(hexValue(static_cast<unsigned char>(payload[i + 1])) * 16 +
                                            hexValue(static_cast<unsigned char>(payload[i + 2]))));
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Groups are charset, encoding letter and payload. None may hold "?" or white space, but the
// payload may be empty. The static is compiled on first use, and C++ makes that initialisation
// thread-safe.
const icu::RegexPattern* encodedWordPattern() {
    static const auto pattern = compilePattern(uR"(=\?([^?\s]+)\?([BbQq])\?([^?\s]*)\?=)");
    return pattern.get();
}

// Preview text of the first body bytes, decoded by the transfer encoding.
std::string bodyPreview(std::string_view bytes, const std::string& transferEncoding) {
    // Blanks and line breaks are outside the alphabet: the lenient reading skips them.
    if (transferEncoding.find("base64") != std::string::npos && isAscii(bytes))
        return utf8OrLatin1(base64DecodedLenient(bytes));
    // Valid UTF-8 is required because unescaped bytes are copied through unchanged; other input
    // falls to the raw reading at the end.
    if (transferEncoding.find("quoted-printable") != std::string::npos && ula::isValidUtf8(bytes)) {
        // Soft line breaks go first, so that an escape is never looked for across a line end.
        const auto joined = replacingAll(replacingAll(bytes, "=\n", ""), "=\r\n", "");
        std::string out;
        out.reserve(joined.size());
        for (std::size_t i = 0; i < joined.size(); ++i) {
            // An escape cut off by the preview length, such as a final "=C", fails the bounds
            // check and is kept as text.
            if (joined[i] == '=' && i + 2 < joined.size() && hexValue(static_cast<unsigned char>(joined[i + 1])) >= 0 &&
                hexValue(static_cast<unsigned char>(joined[i + 2])) >= 0) {
                // Escapes are read as ISO-8859-1 code points, whatever the charset.
                ula::appendUtf8(out, static_cast<char32_t>(hexValue(static_cast<unsigned char>(joined[i + 1])) * 16 +
                                                           hexValue(static_cast<unsigned char>(joined[i + 2]))));
                i += 2;
            } else {
                out.push_back(joined[i]);
            }
        }
        return out;
    }
    return utf8OrLatin1(bytes);
}

// End of the header block for the field list: at the first LF followed by
// LF or by CR LF (at the CR before that LF when there is one); the whole
// message when there is none.
std::size_t headerBlockEnd(std::string_view message) {
    for (auto lf = message.find('\n'); lf != std::string_view::npos; lf = message.find('\n', lf + 1)) {
        // An LF as the last byte has nothing after it to form an empty line, so the whole message
        // counts as header.
        if (lf + 1 >= message.size()) break;
        // Unlike splitHeaderAndBody, this takes whichever kind of empty line comes first. For "A:
        // 1\r\n\r\nx" the LF at 5 matches and the CR at 4 is returned, leaving "A: 1".
        if (message[lf + 1] == '\n') return lf;
        if (lf + 2 < message.size() && message[lf + 1] == '\r' && message[lf + 2] == '\n')
            return lf > 0 && message[lf - 1] == '\r' ? lf - 1 : lf;
    }
    return message.size();
}

// Collects a field's pieces in `pending` until the next unfolded line or the end, then joins them
// with single spaces: "Subject: a\r\n\tb" gives the name "Subject" and the value "a b".
std::vector<MailHeaderField> parseHeaderFieldList(std::string_view bytes) {
    const auto text = replacingAll(utf8OrLatin1(bytes), "\r\n", "\n");
    std::vector<MailHeaderField> fields;
    std::optional<std::pair<std::string, std::vector<std::string>>> pending;
    auto finish = [&] {
        if (!pending) return;
        std::string value;
        for (const auto& part : pending->second) {
            // Skipping empty pieces keeps a value that starts on the folded line free of a leading
            // blank.
            if (part.empty()) continue;
            if (!value.empty()) value.push_back(' ');
            value += part;
        }
        fields.push_back(MailHeaderField{std::move(pending->first), std::move(value)});
        pending.reset();
    };
    for (const auto line : splitKeepingEmpty(text, '\n')) {
        if (line.empty()) continue;
        if (line.front() == ' ' || line.front() == '\t') {
            // A continuation with no field before it is dropped.
            if (pending) pending->second.emplace_back(trimmingSpacesAndTabs(line));
            continue;
        }
        // Closing the field before looking for a colon means that a line without one also ends it,
        // and continuations of such a line are not added to the earlier field.
        finish();
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const auto name = trimmingSpacesAndTabs(line.substr(0, colon));
        if (name.empty()) continue;
        pending.emplace(std::string(name),
                        std::vector<std::string>{std::string(trimmingSpacesAndTabs(line.substr(colon + 1)))});
    }
    // No further line closes the last field, so it would be lost without this call.
    finish();
    return fields;
}

} // namespace

// The base class is initialised before the members, so the text is built while the parameter
// `prefix` still holds its value; only then is it moved.
EmlxParserError::EmlxParserError(EmlxParserErrorCase errorCase, std::string prefix)
    : std::runtime_error(prefixErrorText(errorCase, prefix)), errorCase(errorCase), prefix(std::move(prefix)) {}

// Finds the field whatever its case in the message, because headerMap lower-cases the names it
// stores.
std::optional<std::string> ParsedEmlx::contentType() const {
    const auto it = headers.find("content-type");
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> ParsedEmlx::contentTransferEncoding() const {
    const auto it = headers.find("content-transfer-encoding");
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

void to_json(nlohmann::json& json, const ParsedEmlx& parsed) {
    json = nlohmann::json{{"bytecountPrefix", parsed.bytecountPrefix},
                          {"headers", parsed.headers},
                          {"bodyPreview", parsed.bodyPreview},
                          {"bodyByteCount", parsed.bodyByteCount},
                          {"hasTrailingPlist", parsed.hasTrailingPlist}};
}

// A missing key or a wrong type throws a JSON exception, and the fields read before it have then
// already been overwritten.
void from_json(const nlohmann::json& json, ParsedEmlx& parsed) {
    parsed.bytecountPrefix = json.at("bytecountPrefix").get<std::int64_t>();
    parsed.headers = json.at("headers").get<MailHeaders>();
    parsed.bodyPreview = json.at("bodyPreview").get<std::string>();
    parsed.bodyByteCount = json.at("bodyByteCount").get<std::int64_t>();
    parsed.hasTrailingPlist = json.at("hasTrailingPlist").get<bool>();
    // Clears a body left in a reused object, which would not belong to the values just read.
    parsed.rawBody.reset();
}

ParsedEmlx parseEmlx(std::string_view data, std::size_t previewLength) {
    const auto range = emlxMessageRange(data);
    const auto [headerBlock, body] = splitHeaderAndBody(data.substr(range.start, range.end - range.start));
    ParsedEmlx parsed;
    parsed.bytecountPrefix = range.count;
    parsed.headers = parseHeaderBlock(headerBlock);
    const auto encoding = parsed.contentTransferEncoding();
    // The body is cut before decoding, so base64 yields about three quarters of `previewLength`.
    // The encoding name is lower-cased because bodyPreview compares in lower case.
    parsed.bodyPreview = bodyPreview(body.substr(0, previewLength), lowercased(encoding.value_or("")));
    parsed.bodyByteCount = static_cast<std::int64_t>(body.size());
    // A file shorter than its count ends with the message, so this is false there.
    parsed.hasTrailingPlist = range.end < data.size();
    parsed.rawBody = std::string(body);
    return parsed;
}

EmlxMessageData emlxMessageData(std::string_view data) {
    const auto range = emlxMessageRange(data);
    EmlxMessageData result;
    result.message = std::string(data.substr(range.start, range.end - range.start));
    result.truncated = static_cast<std::int64_t>(result.message.size()) < range.count;
    return result;
}

std::pair<MailHeaders, std::string> parseMessage(std::string_view message) {
    const auto [headerBlock, body] = splitHeaderAndBody(message);
    return {parseHeaderBlock(headerBlock), std::string(body)};
}

namespace {

// Shared by both public header functions, which differ only in `decodeWords`. Lines without a
// colon or with an empty name are skipped.
MailHeaders headerMap(std::string_view bytes, bool decodeWords) {
    const auto lines = unfoldedHeaderLines(utf8OrLatin1(bytes));
    MailHeaders headers;
    for (const auto& line : lines) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto name = lowercased(trimmingSpacesAndTabs(std::string_view(line).substr(0, colon)));
        if (name.empty()) continue;
        const auto value = trimmingSpacesAndTabs(std::string_view(line).substr(colon + 1));
        // The parameters of these two are read later, encoded words included.
        const bool keepRaw = !decodeWords || name == "content-type" || name == "content-disposition";
        headers[std::move(name)] = keepRaw ? std::string(value) : decodeEncodedWords(value);
    }
    return headers;
}

} // namespace

MailHeaders parseHeaderBlock(std::string_view bytes) {
    return headerMap(bytes, true);
}

MailHeaders writtenHeaderBlock(std::string_view bytes) {
    return headerMap(bytes, false);
}

// Walks the matches from left to right, copying the text between them and holding decoded bytes in
// `pending` until the charset changes or other text follows. Bytes are converted only at a flush:
// "=?utf-8?Q?=C3?= =?utf-8?Q?=BC?=" collects C3 BC and gives one "ü".
std::string decodeEncodedWords(std::string_view value) {
    if (value.find("=?") == std::string_view::npos) return std::string(value);
    // Match positions count UTF-16 units, so every slice below is taken from `text` and not from
    // `value`.
    const auto text = unicode(value);
    const auto matches = findAll(encodedWordPattern(), text);
    if (matches.empty()) return std::string(value);

    std::string out;
    int32_t cursor = 0;
    std::optional<std::pair<std::string, std::string>> pending; // charset, bytes
    bool previousDecoded = false;
    auto flush = [&] {
        if (pending) out += decodeNamedCharset(pending->second, pending->first);
        pending.reset();
    };
    for (const auto& match : matches) {
        const auto gap = utf8(icu::UnicodeString(text, cursor, match.start - cursor));
        cursor = match.end;
        auto charset = lowercased(utf8(groupText(text, match.groups[0])));
        // A language suffix ("utf-8*de") is dropped: the first non-empty piece.
        const auto firstPiece = charset.find_first_not_of('*');
        // For "utf-8*de" the first "*" is at 5 and "utf-8" remains. Without a "*" the length is
        // oversized and substr stops at the end.
        charset = firstPiece == std::string::npos
                      ? std::string()
                      : charset.substr(firstPiece, charset.find('*', firstPiece) - firstPiece);
        const auto letter = utf8(groupText(text, match.groups[1]));
        const auto bytes = decodeEncodedWordPayload(utf8(groupText(text, match.groups[2])),
                                                    letter == "B" || letter == "b" ? 'B' : 'Q');
        if (!bytes) {
            // An undecodable word is written as it stands, after the bytes still held so that the
            // order is kept. It then counts as plain text, so the blanks after it survive.
            flush();
            out += gap;
            out += utf8(icu::UnicodeString(text, match.start, match.end - match.start));
            previousDecoded = false;
            continue;
        }
        // Blanks between two decoded words only separate them and are dropped, as RFC 2047 asks.
        if (previousDecoded && isBlank(gap)) {
            if (pending && pending->first == charset) {
                pending->second += *bytes;
            } else {
                flush();
                pending.emplace(charset, *bytes);
            }
        } else {
            flush();
            out += gap;
            pending.emplace(charset, *bytes);
        }
        previousDecoded = true;
    }
    flush();
    out += utf8(icu::UnicodeString(text, cursor, text.length() - cursor));
    return out;
}

// Cuts the message at the empty line first, so that body lines such as "Note: x" are not taken for
// fields.
std::vector<MailHeaderField> emlxHeaderFields(std::string_view data) {
    const auto range = emlxMessageRange(data);
    const auto message = data.substr(range.start, range.end - range.start);
    return parseHeaderFieldList(message.substr(0, headerBlockEnd(message)));
}

} // namespace trovix::mail
