// Items of the Mail source and what their extractor reads.
//
// extract(), in order:
//   1. The identifier is the row's document id when it is not empty, else the
//      message file's "message-id" header when that is not empty, else the
//      fallback identifier "trovix-internal:rowid=N".
//   2. The message file (when located) is read whole and parsed; an unreadable
//      or unparsable file counts as no file.
//   3. A content type holding "multipart/encrypted" or
//      "application/pgp-encrypted" (any case) marks the message encrypted: its
//      body and attachments are not read. Otherwise the first 5 MiB of the raw
//      body become the text and the attachments are listed.
//   4. The text is the body text, else the row's summary, else empty; an
//      encrypted message gets the placeholder in front.
// Headers written (values are texts):
//   subject        the row has a subject (also an empty one)
//   from           the row has a sender address
//   from-name      the row has a sender name that is not empty
//   mailbox        the row has a mailbox URL
//   mailbox-rowid  the row has a mailbox rowid
//   rowid          always
//   resolved-message-id  always (step 1)
//   emlx-mtime     the file's modification time could be read: seconds since
//                  1970, shortest round-trip decimal with a fraction ("…0.0")
//   emlx-body      "1" when the file was read and parsed
//   attachment-count  the number of attachments, when there are any
// Dates: createdAt is the row's date sent, modifiedAt its date received.
#include "Trovix/mail/sources/AppleMailSource.hpp"

#include "Trovix/mail/EmlxParser.hpp"
#include "Trovix/mail/MailAttachmentTextExtractor.hpp"
#include "Trovix/mail/MailFileScan.hpp"
#include "Trovix/mail/attachments/MailAttachmentListing.hpp"
#include "Trovix/mail/internal/FileTimes.hpp"
#include "Trovix/mail/internal/MailText.hpp"

#include "Platform/Clock.hpp"

#include <cctype>
#include <charconv>
#include <chrono>

namespace trovix::mail {

namespace {

constexpr const char* fallbackPrefix = "trovix-internal:rowid=";
constexpr const char* mediaType = "message/rfc822";
constexpr const char* untitled = "(ohne Betreff)";

bool hasText(const std::optional<std::string>& value) {
    return value && !value->empty();
}

std::optional<ParsedEmlx> parsedFile(const std::filesystem::path& file, const std::filesystem::path& mailRoot) {
    std::string data;
    if (!readMailFolderFile(file, mailRoot, data)) return std::nullopt;
    try {
        return parseEmlx(data, AppleMailSource::previewLength);
    } catch (const EmlxParserError&) {
        return std::nullopt;
    }
}

std::optional<std::string> header(const ParsedEmlx& parsed, const std::string& name) {
    const auto found = parsed.headers.find(name);
    if (found == parsed.headers.end()) return std::nullopt;
    return found->second;
}

bool twoDigits(std::string_view text, std::size_t at, int& value) {
    if (at + 2 > text.size() || !std::isdigit(static_cast<unsigned char>(text[at])) ||
        !std::isdigit(static_cast<unsigned char>(text[at + 1])))
        return false;
    value = (text[at] - '0') * 10 + (text[at + 1] - '0');
    return true;
}

} // namespace

std::optional<platform::WallTime> parseInternetDateTime(std::string_view text) {
    // yyyy-MM-ddTHH:mm:ss followed by Z or ±HH:MM
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    int year = 0;
    if (std::from_chars(text.data(), text.data() + 4, year).ptr != text.data() + 4) return std::nullopt;
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!twoDigits(text, 5, month) || !twoDigits(text, 8, day) || !twoDigits(text, 11, hour) ||
        !twoDigits(text, 14, minute) || !twoDigits(text, 17, second))
        return std::nullopt;
    int offsetMinutes = 0;
    const auto zone = text.substr(19);
    if (zone == "Z" || zone == "z") {
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int zoneHours = 0, zoneMinutes = 0;
        if (!twoDigits(zone, 1, zoneHours) || !twoDigits(zone, 4, zoneMinutes) || zoneHours > 23 || zoneMinutes > 59)
            return std::nullopt;
        offsetMinutes = (zone[0] == '+' ? 1 : -1) * (zoneHours * 60 + zoneMinutes);
    } else {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute - offsetMinutes) +
           std::chrono::seconds(second);
}

std::string shortestSecondsText(double seconds) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    std::string text(buffer, written.ptr);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

IndexableItem AppleMailSource::makeItem(const MailRecord& record, const std::optional<std::filesystem::path>& emlxUrl,
                                        const std::filesystem::path& mailRoot) {
    auto fallbackId = fallbackPrefix + std::to_string(record.rowid);
    IndexableItem item;
    item.externalId = hasText(record.documentId) ? *record.documentId : fallbackId;
    item.displayName = record.subject ? *record.subject : untitled;
    item.mimeType = mediaType;
    item.extractor = [record, emlxUrl, mailRoot, fallbackId = std::move(fallbackId)] {
        return extract(record, emlxUrl, mailRoot, fallbackId);
    };
    return item;
}

ExtractedContent AppleMailSource::extract(const MailRecord& record, const std::optional<std::filesystem::path>& emlxUrl,
                                          const std::filesystem::path& mailRoot, const std::string& fallbackId) {
    auto candidate = hasText(record.documentId) ? record.documentId : std::nullopt;
    std::optional<double> mtime;
    std::optional<ParsedEmlx> parsed;
    if (emlxUrl) {
        mtime = internal::modificationSeconds(*emlxUrl);
        parsed = parsedFile(*emlxUrl, mailRoot);
    }

    bool encrypted = false;
    std::string bodyText;
    std::vector<MailAttachmentRef> attachments;
    if (parsed) {
        if (!candidate) {
            auto messageId = header(*parsed, "message-id");
            if (hasText(messageId)) candidate = std::move(messageId);
        }
        const auto contentType = internal::asciiLowercased(parsed->contentType().value_or(""));
        encrypted = contentType.find("multipart/encrypted") != std::string::npos ||
                    contentType.find("application/pgp-encrypted") != std::string::npos;
        if (!encrypted) {
            std::string_view body = parsed->rawBody ? std::string_view(*parsed->rawBody) : std::string_view();
            body = body.substr(0, std::min(body.size(), bodyLimit));
            bodyText = MailAttachmentTextExtractor::text(body, parsed->contentType(), parsed->contentTransferEncoding())
                           .value_or("");
            attachments = listAttachments(*parsed, *emlxUrl, mailRoot).attachments;
        }
    }

    ExtractedContent content;
    content.plainText = !bodyText.empty() ? std::move(bodyText) : record.summary.value_or("");
    if (encrypted) content.plainText = encryptedPlaceholder + content.plainText;

    auto& headers = content.headers;
    if (record.subject) headers["subject"] = *record.subject;
    if (record.senderAddress) headers["from"] = *record.senderAddress;
    if (hasText(record.senderName)) headers["from-name"] = *record.senderName;
    if (record.mailboxUrl) headers["mailbox"] = *record.mailboxUrl;
    if (record.mailboxRowid) headers["mailbox-rowid"] = std::to_string(*record.mailboxRowid);
    headers["rowid"] = std::to_string(record.rowid);
    headers["resolved-message-id"] = candidate ? *candidate : fallbackId;
    if (mtime) headers["emlx-mtime"] = shortestSecondsText(*mtime);
    if (parsed) headers["emlx-body"] = "1";
    if (!attachments.empty()) headers["attachment-count"] = std::to_string(attachments.size());

    if (record.dateSent) content.createdAt = parseInternetDateTime(*record.dateSent);
    if (record.dateReceived) content.modifiedAt = parseInternetDateTime(*record.dateReceived);
    content.attachmentRefs = std::move(attachments);
    return content;
}

} // namespace trovix::mail
