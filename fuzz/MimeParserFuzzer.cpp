// libFuzzer target: bytes as an RFC 822 message (no count line), through the
// MIME parser, the part walker, the header and body decoders, the text of
// every part kind and the links. Any crash, sanitizer report or hang is a
// finding; none of these functions may fail.
#include "Trovix/mail/EmlxParser.hpp"
#include "Trovix/mail/MailAttachmentTextExtractor.hpp"
#include "Trovix/mail/MailLink.hpp"
#include "Trovix/mail/MailMimePart.hpp"
#include "Trovix/mail/MimePartWalker.hpp"

#include <cstddef>
#include <cstdint>

using namespace trovix::mail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto [headers, body] = parseMessage(bytes);
    for (const auto& [name, value] : headers) decodeEncodedWords(value);
    for (const auto& part : parseMimeParts(headers, body)) {
        part.estimatedSize();
        part.decodedBody(64);
        MailAttachmentTextExtractor::text(part.body, part.mimeType, part.transferEncoding);
    }
    for (const auto* type : {"text/plain", "text/html", "text/calendar"})
        for (const auto& part : extractParts(bytes, type))
            MailAttachmentTextExtractor::decodeText(part.decoded, part.info.contentType);
    extractNamedParts(bytes);
    for (const auto* encoding : {"base64", "quoted-printable", "7bit"}) decodeMimeBody(body, encoding);
    const auto contentType =
        headers.contains("content-type") ? std::optional(headers.at("content-type")) : std::nullopt;
    MailAttachmentTextExtractor::text(body, contentType, std::nullopt);
    MailAttachmentTextExtractor::htmlToText(bytes);
    MailAttachmentTextExtractor::calendarText(bytes);
    extractMailLinks({std::string(bytes)});
    return 0;
}
