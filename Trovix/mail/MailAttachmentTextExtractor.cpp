// The decoding core of MailAttachmentTextExtractor: charsets, HTML,
// calendars, whitespace and the text of a body. The text-like attachment
// readers are in MailAttachmentTextKinds.cpp.
#include "Trovix/mail/MailAttachmentTextExtractor.hpp"

#include "Trovix/mail/EmlxParser.hpp"
#include "Trovix/mail/MailMimePart.hpp"
#include "Trovix/mail/MimePartWalker.hpp"
#include "Trovix/mail/internal/HtmlText.hpp"
#include "Trovix/mail/internal/IcuRegex.hpp"
#include "Trovix/mail/internal/MailText.hpp"
#include "Trovix/mail/internal/MimeHeaderValue.hpp"
#include "UlaTools/Utf8.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>

namespace trovix::mail {

using namespace internal;

namespace {

const char* icuName(MailTextEncoding encoding) {
    switch (encoding) {
    case MailTextEncoding::utf8:
        return "UTF-8";
    case MailTextEncoding::utf16:
        return "UTF-16";
    case MailTextEncoding::isoLatin1:
        return "ISO-8859-1";
    case MailTextEncoding::isoLatin2:
        return "ISO-8859-2";
    case MailTextEncoding::isoLatin9:
        return "ISO-8859-15";
    case MailTextEncoding::windowsCP1252:
        return "windows-1252";
    case MailTextEncoding::windowsCP1250:
        return "windows-1250";
    case MailTextEncoding::windowsCP1251:
        return "windows-1251";
    case MailTextEncoding::koi8r:
        return "KOI8-R";
    case MailTextEncoding::shiftJIS:
        return "Shift_JIS";
    case MailTextEncoding::japaneseEUC:
        return "EUC-JP";
    case MailTextEncoding::gb18030:
        return "GB18030";
    case MailTextEncoding::big5:
        return "Big5";
    case MailTextEncoding::eucKR:
        return "EUC-KR";
    case MailTextEncoding::ascii:
        return "US-ASCII";
    }
    std::abort();
}

struct CharsetRule {
    std::vector<std::string_view> substrings;
    MailTextEncoding encoding;
};
// The first rule with a substring anywhere in the text decides; "iso-8859-15"
// is tested before "iso-8859-1", which also catches iso-8859-13 and -10. Each
// name reads as its own charset (as ICU's converter of that name), except
// gb2312 and gbk, read as GB18030, which holds them both, and euc-kr, read as
// windows-949 (decodeCharset), which holds it.
const std::array<CharsetRule, 15>& charsetRules() {
    static const std::array<CharsetRule, 15> rules{{
        {{"utf-8", "utf8"}, MailTextEncoding::utf8},
        {{"utf-16"}, MailTextEncoding::utf16},
        {{"iso-8859-15"}, MailTextEncoding::isoLatin9},
        {{"iso-8859-2"}, MailTextEncoding::isoLatin2},
        {{"iso-8859-1", "latin1"}, MailTextEncoding::isoLatin1},
        {{"windows-1252"}, MailTextEncoding::windowsCP1252},
        {{"windows-1250"}, MailTextEncoding::windowsCP1250},
        {{"windows-1251", "cp1251"}, MailTextEncoding::windowsCP1251},
        {{"koi8-r"}, MailTextEncoding::koi8r},
        {{"shift-jis", "shift_jis", "sjis"}, MailTextEncoding::shiftJIS},
        {{"euc-jp"}, MailTextEncoding::japaneseEUC},
        {{"gb2312", "gbk", "gb18030"}, MailTextEncoding::gb18030},
        {{"big5"}, MailTextEncoding::big5},
        {{"euc-kr"}, MailTextEncoding::eucKR},
        {{"us-ascii", "ascii"}, MailTextEncoding::ascii},
    }};
    return rules;
}

bool isTableName(std::string_view charset) {
    for (const auto& rule : charsetRules())
        for (const auto substring : rule.substrings)
            if (charset == substring) return true;
    return false;
}

// The ICU converter that reads a body of this content type. The table
// decides for the names it lists and for a text that names no charset ICU
// knows; any other charset ICU knows is read in that charset, so that
// iso-2022-jp is not taken for UTF-8 nor iso-8859-13 for ISO-8859-1 (which
// the table's substrings would do).
std::string declaredConverter(std::string_view contentType) {
    if (const auto charset = declaredCharset(contentType);
        charset && !isTableName(*charset) && isKnownCharset(*charset))
        return *charset;
    return icuName(MailAttachmentTextExtractor::encoding(contentType));
}

// The parts of one type in a multipart body, decoded, transformed, joined
// and normalised; nothing when that leaves no text.
std::optional<std::string> partsText(std::string_view body, std::string_view type,
                                     const std::function<std::string(std::string)>& transform) {
    std::string joined;
    bool first = true;
    for (const auto& part : extractParts(body, type)) {
        auto text = MailAttachmentTextExtractor::decodeText(part.decoded, part.info.contentType);
        if (!text) continue;
        if (!first) joined += "\n\n";
        joined += transform(std::move(*text));
        first = false;
    }
    auto normalized = MailAttachmentTextExtractor::normalizeWhitespace(joined);
    if (normalized.empty()) return std::nullopt;
    return normalized;
}

// Whether `text` holds "multipart/digest" in any case.
bool mentionsDigest(std::string_view text) {
    constexpr std::string_view needle = "multipart/digest";
    const auto found = std::search(text.begin(), text.end(), needle.begin(), needle.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
    });
    return found != text.end();
}

std::optional<std::string> bodyText(std::string_view body, const std::optional<std::string>& contentType,
                                    const std::optional<std::string>& transferEncoding, int depth);

// The text of a multipart body read from its MIME tree, where a digest's
// parts are messages unless they say otherwise (RFC 2046 5.1.5): the texts of
// its text/plain parts and of every message's own body (not its header
// lines), else of its HTML parts, else of its calendar parts. Messages are
// read maxForwardDepth levels deep.
std::optional<std::string> treeText(std::string_view body, const std::string& contentType,
                                    const std::optional<std::string>& transferEncoding, int depth) {
    MailHeaders headers{{"content-type", contentType}};
    if (transferEncoding) headers["content-transfer-encoding"] = *transferEncoding;
    std::vector<std::string> plain, html, calendar;
    for (const auto& part : parseMimeParts(headers, body)) {
        const auto bytes = decodeMimeBody(part.body, part.transferEncoding);
        if (part.mimeType == "message/rfc822") {
            if (depth >= MailAttachmentTextExtractor::maxForwardDepth) continue;
            const auto [messageHeaders, messageBody] = parseMessage(bytes);
            if (auto text = bodyText(messageBody, headerValue(messageHeaders, "content-type"),
                                     headerValue(messageHeaders, "content-transfer-encoding"), depth + 1))
                plain.push_back(std::move(*text));
            continue;
        }
        const bool isPlain = part.mimeType.starts_with("text/plain");
        const bool isHtml = part.mimeType.starts_with("text/html");
        if (!isPlain && !isHtml && !part.mimeType.starts_with("text/calendar")) continue;
        auto text =
            MailAttachmentTextExtractor::decodeText(bytes, headerValue(part.headers, "content-type").value_or(""));
        if (!text) continue;
        if (isPlain)
            plain.push_back(std::move(*text));
        else if (isHtml)
            html.push_back(MailAttachmentTextExtractor::htmlToText(*text));
        else
            calendar.push_back(MailAttachmentTextExtractor::calendarText(*text));
    }
    for (const auto* texts : {&plain, &html, &calendar}) {
        std::string joined;
        for (const auto& text : *texts) joined += (joined.empty() ? "" : "\n\n") + text;
        auto normalized = MailAttachmentTextExtractor::normalizeWhitespace(joined);
        if (!normalized.empty()) return normalized;
    }
    return std::nullopt;
}

bool hasBoundary(std::string_view contentType) {
    const auto parsed = parseMimeHeaderValue(contentType);
    const auto boundary = parsed.parameters.find("boundary");
    return boundary != parsed.parameters.end() && !boundary->second.empty();
}

} // namespace

MailTextEncoding MailAttachmentTextExtractor::encoding(std::string_view contentType) {
    const auto lower = lowercased(contentType);
    for (const auto& rule : charsetRules())
        for (const auto substring : rule.substrings)
            if (lower.find(substring) != std::string::npos) return rule.encoding;
    return MailTextEncoding::utf8;
}

bool MailAttachmentTextExtractor::looksMisdecoded(std::string_view text) {
    static constexpr std::string_view marks[] = {"\xC3\x83\xC2\xBC", "\xC3\x83\xC2\xB6", "\xC3\x83\xC2\xA4",
                                                 "\xC3\x83\xC5\xB8", "\xC3\x83\xC2\xA9", "\xC3\xA2\xE2\x82\xAC"};
    for (const auto mark : marks)
        if (text.find(mark) != std::string_view::npos) return true;
    return false;
}

std::optional<std::string> MailAttachmentTextExtractor::decodeText(std::string_view bytes,
                                                                   std::string_view contentType) {
    // UTF-16 (by byte-order mark or zero bytes) whatever the label says: read
    // as anything else it would be text with a NUL in every other place.
    if (auto text = utf16Text(bytes)) return text;
    const auto declared = declaredConverter(contentType);
    if (ula::isValidUtf8(bytes)) {
        if (declared == icuName(MailTextEncoding::utf8)) return std::string(bytes);
        auto text = decodeCharset(bytes, declared.c_str());
        // Escapes mark a 7-bit charset that switches (ISO-2022): one broken
        // sequence would leave all its escapes as text.
        if (!text && bytes.find('\x1B') != std::string_view::npos)
            text = decodeCharsetReplacing(bytes, declared.c_str());
        if (text && !looksMisdecoded(*text)) return text;
        return std::string(bytes);
    }
    if (auto text = decodeCharset(bytes, declared.c_str())) return text;
    // A few broken sequences in a text of its declared charset cost only
    // themselves, not the whole text.
    if (auto text = decodeCharsetReplacing(bytes, declared.c_str())) return text;
    return utf8SequencesOrLatin1(bytes);
}

std::string MailAttachmentTextExtractor::htmlToText(std::string_view html) {
    return utf8(internal::htmlToText(unicode(html)));
}

std::string MailAttachmentTextExtractor::normalizeWhitespace(std::string_view text) {
    static const auto blankRuns = compilePattern(uR"([ \t]+)");
    static const auto lineEdges = compilePattern(uR"((?m)^[ \t]+|[ \t]+$)");
    static const auto emptyLines = compilePattern(uR"(\n{2,})");
    auto u = replaceAll(blankRuns.get(), unicode(text), u" ");
    u = replaceAll(lineEdges.get(), u, u"");
    u = replaceAll(emptyLines.get(), u, u"\n\n");
    return trimmingWhitespaceAndNewlines(utf8(u));
}

std::string MailAttachmentTextExtractor::calendarText(std::string_view calendar) {
    // Lines end at CR LF, LF or CR; a line starting with a blank or tab
    // continues the one before without a separator.
    std::vector<std::string> lines;
    std::size_t start = 0;
    auto addLine = [&](std::string_view line) {
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && !lines.empty())
            lines.back().append(line.substr(1));
        else
            lines.emplace_back(line);
    };
    for (std::size_t i = 0; i < calendar.size(); ++i) {
        if (calendar[i] != '\r' && calendar[i] != '\n') continue;
        addLine(calendar.substr(start, i - start));
        if (calendar[i] == '\r' && i + 1 < calendar.size() && calendar[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < calendar.size()) addLine(calendar.substr(start));

    static constexpr std::string_view properties[] = {"SUMMARY", "DESCRIPTION", "LOCATION", "DTSTART",
                                                      "DTEND",   "ORGANIZER",   "ATTENDEE", "URL"};
    std::string out;
    for (const auto& line : lines) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string_view head = std::string_view(line).substr(0, colon);
        std::string_view firstPiece = head;
        for (const auto piece : splitKeepingEmpty(head, ';')) {
            if (!piece.empty()) {
                firstPiece = piece;
                break;
            }
        }
        const auto name = uppercased(firstPiece);
        if (std::find(std::begin(properties), std::end(properties), name) == std::end(properties)) continue;
        auto value = std::string(std::string_view(line).substr(colon + 1));
        for (const auto& [escape, replacement] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
                 {"\\n", "\n"}, {"\\N", "\n"}, {"\\,", ","}, {"\\;", ";"}, {"\\\\", "\\"}})
            value = replacingAll(value, escape, replacement);
        if (!out.empty()) out.push_back('\n');
        out += name + ": " + trimmingWhitespaceAndNewlines(value);
    }
    return out;
}

std::optional<std::string> MailAttachmentTextExtractor::text(std::string_view body,
                                                             const std::optional<std::string>& contentType,
                                                             const std::optional<std::string>& transferEncoding) {
    return bodyText(body, contentType, transferEncoding, 0);
}

namespace {

std::optional<std::string> bodyText(std::string_view body, const std::optional<std::string>& contentType,
                                    const std::optional<std::string>& transferEncoding, int depth) {
    using Extractor = MailAttachmentTextExtractor;
    const auto type = lowercased(contentType.value_or(""));
    // A multipart content type without its boundary is invalid and names no
    // parts to look for; the body is read as text, as RFC 2045 reads a
    // message under an invalid content type.
    const bool multipart = type.find("multipart/") != std::string::npos && hasBoundary(*contentType);
    // A digest's messages have header lines, and often no content type: the
    // walker would take those lines for text and miss such messages.
    if (multipart && (type.find("multipart/digest") != std::string::npos || mentionsDigest(body)))
        return treeText(body, *contentType, transferEncoding, depth);
    if (multipart) {
        if (auto plain = partsText(body, "text/plain", [](std::string text) { return text; })) return plain;
        if (auto html = partsText(body, "text/html", [](std::string text) { return Extractor::htmlToText(text); }))
            return html;
        return partsText(body, "text/calendar", [](std::string text) { return Extractor::calendarText(text); });
    }
    const auto bytes = decodeMimeBody(body, lowercased(transferEncoding.value_or("")));
    auto text = Extractor::decodeText(bytes, type);
    if (!text) return std::nullopt;
    if (type.find("text/html") != std::string::npos)
        text = Extractor::htmlToText(*text);
    else if (type.find("text/calendar") != std::string::npos)
        text = Extractor::calendarText(*text);
    // A body that leaves only whitespace yields no text, like an empty one.
    auto normalized = Extractor::normalizeWhitespace(*text);
    if (normalized.empty()) return std::nullopt;
    return normalized;
}

} // namespace

} // namespace trovix::mail
