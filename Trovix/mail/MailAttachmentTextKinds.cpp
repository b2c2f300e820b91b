// The text-like attachments of MailAttachmentTextExtractor: classification,
// plain text, RTF, HTML and attached messages.
#include "Trovix/mail/MailAttachmentTextExtractor.hpp"

#include "Trovix/indexing/ExtensionSets.hpp"
#include "Trovix/mail/EmlxParser.hpp"
#include "Trovix/mail/MimePartWalker.hpp"
#include "Trovix/mail/internal/MailText.hpp"
#include "Trovix/mail/internal/MimeHeaderValue.hpp"
#include "Trovix/processing/RtfText.hpp"
#include "UlaTools/Log.hpp"

#include <algorithm>
#include <array>

namespace trovix::mail {

using namespace internal;

// The file name's extension decides first and the MIME type counts only when the extension is not
// listed, so "data.csv" sent as application/octet-stream is plain and "page.html" declared as
// text/plain is html.
std::optional<MailAttachmentTextKind> MailAttachmentTextExtractor::textKind(const std::optional<std::string>& fileName,
                                                                            std::string_view mimeType) {
    static constexpr std::array<std::string_view, 9> plainExtensions{"txt",  "log", "md",   "csv", "tsv",
                                                                     "json", "xml", "yaml", "yml"};
    const auto extension = indexing::lowercasedExtension(fileName.value_or(""));
    if (std::find(plainExtensions.begin(), plainExtensions.end(), extension) != plainExtensions.end())
        return MailAttachmentTextKind::plain;
    if (extension == "rtf") return MailAttachmentTextKind::rtf;
    if (extension == "html" || extension == "htm") return MailAttachmentTextKind::html;
    if (extension == "eml") return MailAttachmentTextKind::eml;

    // The type is searched by substring in lower case, so parameters do no harm: "Text/CSV;
    // charset=utf-8" still matches text/csv.
    const auto type = lowercased(mimeType);
    const bool named = fileName && !fileName->empty();
    auto contains = [&](std::string_view part) { return type.find(part) != std::string::npos; };
    if (contains("message/rfc822")) return MailAttachmentTextKind::eml;
    if (contains("application/rtf") || contains("text/rtf")) return MailAttachmentTextKind::rtf;
    // Without a file name, text/html (and text/plain below) gives nothing: that is the shape of a
    // message body, which text() reads. The other types count with or without a name.
    if (contains("text/html")) return named ? std::optional(MailAttachmentTextKind::html) : std::nullopt;
    if (contains("application/json") || contains("text/csv") || contains("text/xml") || contains("application/xml"))
        return MailAttachmentTextKind::plain;
    if (contains("text/plain")) return named ? std::optional(MailAttachmentTextKind::plain) : std::nullopt;
    return std::nullopt;
}

namespace {

// A text file's bytes in the charset its part declares, else as bytes that
// name none are read; without a leading byte-order mark, which would join
// the first word.
std::string attachmentText(std::string_view bytes, std::string_view contentType) {
    using namespace std::string_view_literals;
    if (!declaredCharset(contentType)) return textFromUnknownBytes(bytes);
    auto text = MailAttachmentTextExtractor::decodeText(bytes, contentType).value_or("");
    // Decoded text is UTF-8, so a mark that survived decoding shows as these three bytes whatever
    // charset the part declared.
    if (text.starts_with("\xEF\xBB\xBF"sv)) text.erase(0, 3);
    return text;
}

} // namespace

std::optional<std::string> MailAttachmentTextExtractor::plainText(std::string_view bytes,
                                                                  std::string_view contentType) {
    // Only empty input gives nothing. Nothing is trimmed here, unlike in rtfText and htmlText, so
    // the result can be blank or empty and a caller has to test for that.
    if (bytes.empty()) return std::nullopt;
    return attachmentText(bytes, contentType);
}

std::optional<std::string> MailAttachmentTextExtractor::rtfText(std::string_view bytes) {
    auto text = processing::rtfPlainText(bytes);
    // Bytes that do not parse as RTF are read as a plain text file. RTF that parses but holds only
    // white space gives nothing instead, so its markup is not taken for text.
    if (!text) {
        ula::logMessage("MailAttachmentTextExtractor RTF parse failed: not a readable RTF document");
        return plainText(bytes);
    }
    auto trimmed = trimmingWhitespaceAndNewlines(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::optional<std::string> MailAttachmentTextExtractor::htmlText(std::string_view bytes, std::string_view contentType) {
    // Trimming comes last because htmlToText itself leaves blanks and line breaks where tags stood
    // at either end. White space inside the text stays as it is.
    auto text = trimmingWhitespaceAndNewlines(htmlToText(attachmentText(bytes, contentType)));
    if (text.empty()) return std::nullopt;
    return text;
}

// Collects non-empty paragraphs in a fixed order (subject, sender, body, then parts in the order
// they are extracted) and calls itself for messages attached to this one. With a limit of 2,
// depths 0, 1 and 2 are read and a call with depth 3 returns before parsing.
std::optional<std::string> MailAttachmentTextExtractor::forwardedText(std::string_view message, int depth) {
    if (depth > maxForwardDepth) return std::nullopt;
    const auto [headers, body] = parseMessage(message);
    // A missing header gives nothing, a header without a value gives an empty string; the subject
    // and sender lines below test for both, so no bare "[Forwarded] " or "From: " is written.
    auto header = [&headers = headers](const std::string& name) -> std::optional<std::string> {
        const auto it = headers.find(name);
        if (it == headers.end()) return std::nullopt;
        return it->second;
    };
    std::vector<std::string> paragraphs;
    if (const auto subject = header("subject"); subject && !subject->empty())
        paragraphs.push_back("[Forwarded] " + *subject);
    if (const auto from = header("from"); from && !from->empty()) paragraphs.push_back("From: " + *from);
    if (auto bodyText = text(body, header("content-type"), header("content-transfer-encoding"));
        bodyText && !bodyText->empty())
        paragraphs.push_back(std::move(*bodyText));
    for (const auto& part : extractNamedParts(body)) {
        // The limit applies to the decoded size: a part of exactly 10485760 bytes is still read, a
        // larger one is passed over and the parts after it still count.
        if (part.decoded.size() > maxForwardedPartBytes) continue;
        const auto kind = textKind(part.info.filename, part.info.contentType);
        if (!kind) continue;
        std::optional<std::string> partText;
        switch (*kind) {
        case MailAttachmentTextKind::plain:
            partText = plainText(part.decoded, part.info.contentType);
            break;
        case MailAttachmentTextKind::rtf:
            partText = rtfText(part.decoded);
            break;
        case MailAttachmentTextKind::html:
            partText = htmlText(part.decoded, part.info.contentType);
            break;
        case MailAttachmentTextKind::eml:
            partText = forwardedText(part.decoded, depth + 1);
            break;
        }
        if (partText && !partText->empty()) paragraphs.push_back(std::move(*partText));
    }
    std::string joined;
    for (const auto& paragraph : paragraphs) {
        // Every paragraph is non-empty, so `joined` is empty only before the first one and the
        // blank line falls strictly between paragraphs.
        if (!joined.empty()) joined += "\n\n";
        joined += paragraph;
    }
    if (joined.empty()) return std::nullopt;
    return joined;
}

} // namespace trovix::mail
