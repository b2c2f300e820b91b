// libFuzzer target: the text readers. The first byte picks the reader, the
// rest is the document:
//   0  RTF, as a document and as a mail attachment
//   1  a plain text file of unknown encoding
//   2  an HTML file or body
//   3  a text in a named charset: the first line names it (a content type or
//      a bare charset name), the rest is the text
//
// Beyond "no crash": every text a reader gives is UTF-8 without NUL
// characters, and a document that starts as RTF and holds no NUL byte is
// always read as RTF, so its raw markup never becomes its text.
#include "FuzzSupport.hpp"
#include "Trovix/mail/MailAttachmentTextExtractor.hpp"
#include "Trovix/mail/internal/MailText.hpp"
#include "Trovix/processing/RtfText.hpp"
#include "Trovix/processing/internal/TextReaders.hpp"
#include "UlaTools/Utf8.hpp"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

using trovix::mail::MailAttachmentTextExtractor;
namespace processing = trovix::processing;

using fuzzsupport::check;

namespace {

void checkText(const std::optional<std::string>& text) {
    if (text) check(ula::isValidUtf8(*text));
}

void checkDocument(const std::optional<processing::AttributedText>& document) {
    if (document) check(ula::isValidUtf8(document->string) && document->string.find('\0') == std::string::npos);
}

void readRtf(std::string_view bytes) {
    const auto document = processing::internal::readRtf(bytes);
    checkDocument(document);
    const bool startsAsRtf =
        bytes.starts_with("{\\rtf") && (bytes.size() == 5 || !std::isalpha(static_cast<unsigned char>(bytes[5])));
    if (startsAsRtf && bytes.find('\0') == std::string_view::npos) check(document.has_value());
    const auto plain = processing::rtfPlainText(bytes);
    check(plain.has_value() == document.has_value());
    checkText(MailAttachmentTextExtractor::rtfText(bytes));
}

void readPlain(std::string_view bytes) {
    checkDocument(processing::internal::readPlainText(bytes));
    checkDocument(processing::internal::readDetectedEncoding(bytes));
    checkText(MailAttachmentTextExtractor::plainText(bytes));
    check(ula::isValidUtf8(trovix::mail::internal::textFromUnknownBytes(bytes)));
    checkText(trovix::mail::internal::utf16Text(bytes));
}

void readHtml(std::string_view bytes) {
    checkText(MailAttachmentTextExtractor::htmlText(bytes));
    const std::string text = trovix::mail::internal::utf8OrLatin1(bytes);
    const auto plain = MailAttachmentTextExtractor::htmlToText(text);
    check(ula::isValidUtf8(plain));
    check(ula::isValidUtf8(MailAttachmentTextExtractor::normalizeWhitespace(plain)));
}

void readCharset(std::string_view bytes) {
    const auto end = bytes.find('\n');
    const std::string name(bytes.substr(0, end));
    const auto text = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    checkText(MailAttachmentTextExtractor::decodeText(text, name));
    checkText(trovix::mail::internal::decodeCharset(text, name.c_str()));
    MailAttachmentTextExtractor::encoding(name);
    trovix::mail::internal::isKnownCharset(name);
    MailAttachmentTextExtractor::text(text, "text/plain; charset=" + name, std::nullopt);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzsupport::readWithPicked({readRtf, readPlain, readHtml, readCharset}, data, size);
}
