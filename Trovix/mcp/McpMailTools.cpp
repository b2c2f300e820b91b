// The mail tools with bodies of their own.
//
// Four build their request from the arguments they know and go through the
// same mail routes as HTTP: search_mail, get_mail_detail, get_mail_body,
// get_mail_by_rowid (and list_mail_attachments checks its id first). Five
// read Mail's catalogue and message files themselves, through the mail
// host's indexer (its message-file locator): get_mail_message_metadata,
// open_in_apple_mail, reveal_mail_in_finder, get_mail_attachment and
// get_mail_raw. Their answers are dictionaries of their own, pretty-printed
// with sorted keys; every failure is one text with isError set.
//
// Bytes in answers: an attachment or a raw message comes back inline up to
// inlineFileLimit bytes, larger ones only through save_to_path, and a raw
// message larger than that is not read into memory unless it is saved.
// save_to_path writes only inside a registered folder or the home folder,
// never over anything that exists (DocumentFileTransfer::validateSavePath).
#include "Trovix/mcp/McpToolExecutor.hpp"

#include "Trovix/api/documents/DocumentFileHandler.hpp"
#include "Trovix/api/documents/DocumentFileTransfer.hpp"
#include "Trovix/api/mail/MailHandler.hpp"
#include "Trovix/mail/EmlxParser.hpp"
#include "Trovix/mail/EnvelopeIndexReader.hpp"
#include "Trovix/mail/MailFileScan.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/MailMetadata.hpp"
#include "Trovix/mail/MailReveal.hpp"
#include "Trovix/mail/attachments/MailAttachmentFetch.hpp"
#include "Trovix/mail/drafts/MailDraftComposer.hpp"
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"
#include "Trovix/mail/sources/StartupSources.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace trovix::mcp {

using api::HttpMethod;
using Object = AnyCodableValue::Object;
namespace fs = std::filesystem;
namespace transfer = api::DocumentFileTransfer;

namespace {

/// The message of a message file, or only its size when it is larger than
/// the limit given.
struct StoredMailMessage {
    std::string bytes;     ///< empty when only the size was read
    std::int64_t size = 0; ///< of the message as the file holds it
    bool truncated = false;
};

/// A valid byte count line is a few digits; the first line is looked for in this many bytes.
constexpr std::size_t mailCountLineWindow = 4096;

std::runtime_error mailReadError(int code) {
    return std::runtime_error(std::strerror(code));
}

/// Up to `count` bytes of `file` from `offset`.
std::string readMailBytes(int file, std::uint64_t offset, std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const ssize_t read = ::pread(file, bytes.data() + got, count - got, static_cast<off_t>(offset + got));
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) throw mailReadError(errno);
        if (read == 0) break;
        got += static_cast<std::size_t>(read);
    }
    bytes.resize(got);
    return bytes;
}

/// Reads the message of `file`, a message file of the Mail folder `mailRoot`
/// read only as openMailFolderFile allows (its count line and property list
/// left out); with `limit`, a message larger than that is not read, only
/// sized. Throws std::runtime_error or mail::EmlxParserError with the reason.
StoredMailMessage readStoredMailMessage(const fs::path& file, const fs::path& mailRoot,
                                        std::optional<std::size_t> limit) {
    const auto opened = mail::openMailFolderFile(file, mailRoot);
    if (!opened && (errno == EXDEV || errno == ELOOP)) throw std::runtime_error("it lies outside the Mail folder");
    if (!opened) throw mailReadError(errno);
    struct stat status {};
    if (::fstat(opened.get(), &status) != 0) throw mailReadError(errno);
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);

    std::string data = readMailBytes(opened.get(), 0, std::min<std::uint64_t>(fileSize, mailCountLineWindow));
    const auto lineEnd = data.find('\n');
    if (lineEnd != std::string::npos) {
        // Checks the count line as the parser does, then reads the count.
        mail::emlxMessageData(std::string_view(data).substr(0, lineEnd + 1));
        auto line = std::string_view(data).substr(0, lineEnd);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        const bool negative = line.starts_with('-');
        if (negative || line.starts_with('+')) line.remove_prefix(1);
        const std::uint64_t available = fileSize - (lineEnd + 1);
        std::uint64_t count = available; // kept only if the digits were unreadable, which the parser refuses
        std::from_chars(line.data(), line.data() + line.size(), count);
        if (negative) count = 0; // "-0" is the one signed count the parser takes
        const std::uint64_t size = std::min(count, available);
        if (limit && size > *limit) return StoredMailMessage{{}, static_cast<std::int64_t>(size), available < count};
        if (data.size() < lineEnd + 1 + size)
            data += readMailBytes(opened.get(), data.size(), lineEnd + 1 + size - data.size());
    }
    auto message = mail::emlxMessageData(data);
    const auto size = static_cast<std::int64_t>(message.message.size());
    return StoredMailMessage{std::move(message.message), size, message.truncated};
}

/// The id under which the index keeps the mail (found with or without angle
/// brackets), else the id as given.
std::string indexedMailId(mail::MailFtsSqlite& fts, const std::string& id) {
    const auto found = fts.find(id);
    return found ? found->externalId : id;
}

std::vector<platform::AllowedRoot> mailSaveRoots(const api::DocumentApiContext& documents) {
    return api::DocumentFileHandler{documents, McpToolExecutor::indexWait}.saveRoots();
}

std::string tooLargeInline(const std::string& what, std::size_t size) {
    return what + " is " + std::to_string(size) + " bytes, too large to return inline (limit " +
           std::to_string(McpToolExecutor::inlineFileLimit) + ") — pass save_to_path";
}

} // namespace

mail::AppleMailIndexer& McpToolExecutor::mailIndexer() const {
    return mailApi.host ? mailApi.host->indexer() : mail::AppleMailIndexer::shared();
}

// --- Requests of their own ---------------------------------------------------

McpToolResult McpToolExecutor::searchMail(const Object& arguments) const {
    const auto* query = stringArgument(arguments, "query");
    if (!query) return missingParameter("query");
    std::map<std::string, std::string> parameters{{"q", *query}};
    if (const auto limit = intArgument(arguments, "limit")) parameters["limit"] = std::to_string(*limit);
    if (boolArgument(arguments, "inbox_only") == true) parameters["inbox_only"] = "true";
    return convert(send(HttpMethod::get, "/api/v1/mail/search", {}, parameters), Conversion::structured);
}

McpToolResult McpToolExecutor::getMailDetail(const Object& arguments) const {
    const auto* externalId = stringArgument(arguments, "external_id");
    if (!externalId) return missingParameter("external_id");
    return convert(send(HttpMethod::get, "/api/v1/mail/detail", {}, {{"external_id", *externalId}}), Conversion::plain);
}

McpToolResult McpToolExecutor::getMailBody(const Object& arguments) const {
    const auto* externalId = stringArgument(arguments, "external_id");
    if (!externalId) return missingParameter("external_id");
    std::map<std::string, std::string> parameters{{"external_id", *externalId}};
    for (const char* flag : {"include_quoted", "include_links"})
        if (const auto value = boolArgument(arguments, flag)) parameters[flag] = *value ? "true" : "false";
    if (const auto maxChars = intArgument(arguments, "max_chars")) parameters["max_chars"] = std::to_string(*maxChars);
    return convert(send(HttpMethod::get, "/api/v1/mail/body", {}, parameters), Conversion::plain);
}

McpToolResult McpToolExecutor::getMailByRowid(const Object& arguments) const {
    const auto rowid = intArgument(arguments, "rowid");
    if (!rowid) return missingParameter("rowid");
    return convert(send(HttpMethod::get, "/api/v1/mail/peek", {}, {{"rowid", std::to_string(*rowid)}}),
                   Conversion::plain);
}

McpToolResult McpToolExecutor::listMailAttachments(const Object& arguments) const {
    if (!stringArgument(arguments, "message_id")) return missingParameter("message_id");
    return convert(send(HttpMethod::get, "/api/v1/mail/attachments", {}, queryParameters(arguments)),
                   Conversion::plain);
}

// --- Mail's own files ------------------------------------------------------------

McpToolResult McpToolExecutor::getMailMessageMetadata(const Object& arguments) const {
    const auto* messageId = stringArgument(arguments, "message_id");
    if (!messageId) return missingParameter("message_id");
    const auto* settings = mailApi.settings ? mailApi.settings : documents.settings;
    if (!settings || !settings->boolValue(mail::mailSourceEnabledKey, false))
        return McpToolResult::failure("Apple Mail indexing is disabled");
    std::optional<nlohmann::ordered_json> found;
    try {
        const auto root = api::MailHandler::mailRoot();
        mail::EnvelopeIndexReader reader(api::MailHandler::envelopeIndexPath(root));
        found = mail::mailMetadata(*messageId, reader, *mailIndexer().emlxLocator(root));
    } catch (const std::exception& error) {
        return McpToolResult::failure(std::string("Failed to read Apple Mail metadata: ") + error.what());
    }
    if (!found) return McpToolResult::failure("Message not found in Apple Mail: " + *messageId);
    return dictionaryResult(nlohmann::json(*found), false);
}

McpToolResult McpToolExecutor::openInAppleMail(const Object& arguments) const {
    const auto* messageId = stringArgument(arguments, "message_id");
    if (!messageId) return missingParameter("message_id");
    const auto url = mail::messageUrl(*messageId);
    if (!url) return McpToolResult::failure("Invalid message-id: " + *messageId);
    // The message file of the Message-ID (the index's copies under any
    // spelling, else the Envelope Index's rows) goes to the mail program as
    // an .eml copy; opened says that the mail program took it.
    bool opened = false;
    {
        mail::MailFtsSqlite fts;
        const auto root = api::MailHandler::mailRoot();
        const auto file = mail::answeredMessageFile(*messageId, fts, *mailIndexer().emlxLocator(root),
                                                    api::MailHandler::envelopeIndexPath(root));
        opened = file && mail::openMessageFile(*file, root);
    }
    return dictionaryResult({{"message_id", *messageId}, {"opened", opened}, {"url", *url}}, false);
}

McpToolResult McpToolExecutor::revealMailInFinder(const Object& arguments) const {
    const auto* externalId = stringArgument(arguments, "external_id");
    if (!externalId) return missingParameter("external_id");
    std::string id;
    {
        mail::MailFtsSqlite fts;
        id = indexedMailId(fts, *externalId);
    }
    // Runs in the background; "revealed" says the reveal was started.
    mail::revealMailInFinder(id);
    return dictionaryResult({{"external_id", *externalId}, {"revealed", true}}, false);
}

McpToolResult McpToolExecutor::getMailAttachment(const Object& arguments) const {
    const auto* messageId = stringArgument(arguments, "message_id");
    if (!messageId) return missingParameter("message_id");
    std::optional<std::string> partId;
    if (const auto* text = stringArgument(arguments, "part_id"))
        partId = *text;
    else if (const auto number = intArgument(arguments, "part_id"))
        partId = std::to_string(*number);
    std::optional<std::string> name;
    if (const auto* text = stringArgument(arguments, "name")) name = *text;

    mail::MailFtsSqlite fts;
    const auto locator = mailIndexer().emlxLocator(api::MailHandler::mailRoot());
    auto fetched = mail::MailAttachmentFetch::fetch(*messageId, partId, name, fts, locator.get());
    if (const auto* error = std::get_if<mail::MailAttachmentFetchError>(&fetched))
        return McpToolResult::failure(error->message());
    const auto& attachment = std::get<mail::MailAttachmentFetch>(fetched);

    nlohmann::json answer{{"part_id", attachment.item.partId},
                          {"name", attachment.item.name},
                          {"size", attachment.data.size()},
                          {"content_type", attachment.item.contentType.value_or("")},
                          {"sha256", transfer::sha256Hex(attachment.data)}};
    if (const auto* saveTo = stringArgument(arguments, "save_to_path")) {
        try {
            transfer::validateSavePath(attachment.data, *saveTo, mailSaveRoots(documents));
        } catch (const transfer::TransferError& error) {
            return McpToolResult::failure(error.message());
        }
        answer["saved_to"] = *saveTo;
    } else if (attachment.data.size() > inlineFileLimit) {
        return McpToolResult::failure(tooLargeInline("attachment", attachment.data.size()));
    } else {
        answer["base64"] = ula::base64Utf8(attachment.data);
    }
    return payloadResult(std::move(answer), "base64");
}

McpToolResult McpToolExecutor::getMailRaw(const Object& arguments) const {
    const auto* externalId = stringArgument(arguments, "external_id");
    if (!externalId) return missingParameter("external_id");
    mail::MailFtsSqlite fts;
    const auto id = indexedMailId(fts, *externalId);
    const auto copies = fts.copies(id);
    if (copies.empty()) return McpToolResult::failure("mail not indexed: " + id);
    const auto root = api::MailHandler::mailRoot();
    const auto file = mailIndexer().emlxLocator(root)->preferredEmlx(copies);
    if (!file)
        return McpToolResult::failure("no .emlx found for " + id +
                                      " — not downloaded by Apple Mail or its mailbox store is unknown");

    const auto* saveTo = stringArgument(arguments, "save_to_path");
    StoredMailMessage message;
    try {
        message = readStoredMailMessage(*file, root, saveTo ? std::nullopt : std::optional(inlineFileLimit));
    } catch (const std::exception& error) {
        return McpToolResult::failure("Failed to read " + file->string() + ": " + error.what());
    }
    nlohmann::json answer{{"external_id", id},
                          {"size", message.size},
                          {"partial", file->filename().string().ends_with(".partial.emlx")},
                          {"truncated", message.truncated},
                          {"emlx_path", file->string()}};
    if (saveTo) {
        if (!saveTo->starts_with('/'))
            return McpToolResult::failure("save_to_path must be an absolute path: " + *saveTo);
        std::error_code error;
        const auto type = fs::symlink_status(*saveTo, error).type();
        if (type != fs::file_type::not_found && type != fs::file_type::none)
            return McpToolResult::failure("save_to_path already exists, refusing to overwrite: " + *saveTo);
        try {
            transfer::validateSavePath(message.bytes, *saveTo, mailSaveRoots(documents));
        } catch (const transfer::TransferError& failure) {
            if (failure.errorCase() == transfer::TransferError::Case::writeFailed)
                return McpToolResult::failure("Failed to write mail to " + *saveTo + ": " + failure.message());
            return McpToolResult::failure(failure.message());
        }
        answer["saved_to"] = *saveTo;
    } else if (message.size > static_cast<std::int64_t>(inlineFileLimit)) {
        return McpToolResult::failure(tooLargeInline("mail", static_cast<std::size_t>(message.size)));
    } else if (ula::isValidUtf8(message.bytes)) {
        answer["raw"] = message.bytes;
    } else {
        answer["base64"] = ula::base64Utf8(message.bytes);
    }
    return payloadResult(std::move(answer), "base64");
}

} // namespace trovix::mcp
