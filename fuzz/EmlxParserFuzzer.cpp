// libFuzzer target: bytes as a whole message file, through the .emlx parser
// and on, as the mail extractor goes, into the MIME parser, the body text and
// the links. Any crash, sanitizer report or hang is a finding; the parser's
// own error for a bad byte count line is not.
#include "Trovix/mail/EmlxParser.hpp"
#include "Trovix/mail/MailAttachmentTextExtractor.hpp"
#include "Trovix/mail/MailLink.hpp"
#include "Trovix/mail/MailMimePart.hpp"

#include <cstddef>
#include <cstdint>

using namespace trovix::mail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        emlxMessageData(bytes);
        emlxHeaderFields(bytes);
        const auto parsed = parseEmlx(bytes, 200000);
        const auto& body = *parsed.rawBody;
        MailAttachmentTextExtractor::text(body, parsed.contentType(), parsed.contentTransferEncoding());
        extractMailLinks(htmlBodyTexts(parsed.headers, body));
        for (const auto& part : parseMimeParts(parsed.headers, body)) {
            part.estimatedSize();
            part.decodedBody(64);
        }
    } catch (const EmlxParserError&) {
    }
    return 0;
}
