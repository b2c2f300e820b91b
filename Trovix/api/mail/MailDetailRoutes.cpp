// One indexed mail by its external id:
//   detail  a look at the stored record: content_length and a 500-character
//           preview; a mail not in the index is answered 200 with
//           content_length -1
//   body    the text as assistants read it: own text and quoted history
//           split (MailQuoteSplit), cut to max_chars, the links of its HTML
//           parts (from its message file, unless include_links=false)
// The id is looked up as given, then once more without its blanks. Texts
// leave out U+001E and count user-perceived characters.
#include "Trovix/api/mail/MailHandler.hpp"

#include "Trovix/api/mail/MailApiParameters.hpp"
#include "Trovix/api/mail/MailMessageRecords.hpp"
#include "Trovix/mail/EmlxParser.hpp"
#include "Trovix/mail/MailFileScan.hpp"
#include "Trovix/mail/MailFtsPool.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/MailLink.hpp"
#include "Trovix/mail/MailQuoteSplit.hpp"
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"
#include "UlaTools/TextHelpers.hpp"

namespace trovix::api {

namespace {

constexpr std::size_t previewCharacters = 500;

/// The stored mail under the id, else under the id without blanks.
std::optional<mail::MailDetailRecord> lookUp(mail::MailFtsSqlite& index, const std::string& externalId) {
    if (auto record = index.find(externalId)) return record;
    auto compact = externalId;
    std::erase(compact, ' ');
    if (compact == externalId) return std::nullopt;
    return index.find(compact);
}

ApiResponse missingExternalId() {
    return ApiResponse::error(400, "bad_request", "Missing external_id");
}

/// Fills links, links_truncated or links_note from the mail's message file.
void collectLinks(MailBodyResponse& response, mail::MailFtsSqlite& index, mail::AppleMailIndexer& indexer,
                  const std::filesystem::path& mailRoot) {
    const auto locator = indexer.emlxLocator(mailRoot);
    const auto file = locator->preferredEmlx(index.copies(response.externalId));
    if (!file) {
        response.linksNote = "links unavailable: no .emlx found — Apple Mail has not downloaded this mail or its "
                             "mailbox store is unknown";
        return;
    }
    try {
        std::string bytes;
        if (!mail::readMailFolderFile(*file, mailRoot, bytes))
            throw std::runtime_error("the file can't be read inside the Mail folder");
        const auto message = mail::emlxMessageData(bytes).message;
        const auto [headers, body] = mail::parseMessage(message);
        auto links = mail::extractMailLinks(mail::htmlBodyTexts(headers, body));
        response.links = std::move(links.links);
        response.linksTruncated = links.truncated;
    } catch (const std::exception& error) {
        response.linksNote = "links unavailable: could not read " + file->filename().string() + ": " + error.what();
    }
}

} // namespace

ApiResponse MailHandler::detail(const ApiRequest& request) const {
    const auto externalId = nonEmptyParameter(request, "external_id");
    if (!externalId) return missingExternalId();
    const auto index = mail::MailFtsPool::shared().take();
    MailDetailFound found;
    found.externalId = *externalId;
    if (const auto record = lookUp(*index, *externalId)) {
        const auto content = mail::withoutRecordSeparators(record->content);
        found = {record->externalId, record->subject, record->sender, record->mailbox,
                 static_cast<std::int64_t>(ula::characterCount(content)), ula::prefix(content, previewCharacters)};
    }
    return ApiResponse::json(200, found.toJson());
}

ApiResponse MailHandler::body(const ApiRequest& request, mail::MailFtsSqlite& index) const {
    const auto externalId = nonEmptyParameter(request, "external_id");
    if (!externalId) return missingExternalId();
    const bool includeQuoted = flagParameter(request, "include_quoted");
    const bool includeLinks = request.query("include_links") != "false";
    const auto maxChars = integerParameter(request, "max_chars");
    if (maxChars && *maxChars < 1) return ApiResponse::error(400, "bad_request", "max_chars must be greater than 0");

    const auto record = lookUp(index, *externalId);
    if (!record)
        return ApiResponse::error(404, "not_found",
                                  "No indexed mail with external_id '" + *externalId +
                                      "'. Use search_mail or get_mail_recent to obtain a valid RFC message-id.");
    const auto content = mail::withoutRecordSeparators(record->content);
    MailBodyResponse response;
    response.externalId = record->externalId;
    response.subject = record->subject;
    response.sender = record->sender;
    response.mailbox = record->mailbox;
    response.dateSent = mailDateText(record->dateSent);
    response.dateReceived = mailDateText(record->dateReceived);
    response.includeQuoted = includeQuoted;
    response.contentLength = static_cast<std::int64_t>(ula::characterCount(content));
    auto split = mail::splitQuotedHistory(content);
    const std::string& text = includeQuoted ? content : split.mainText;
    if (!includeQuoted) response.quotedText = std::move(split.quotedText);
    response.totalChars = static_cast<std::int64_t>(ula::characterCount(text));
    response.truncated = maxChars && *maxChars < response.totalChars;
    response.bodyText = response.truncated ? ula::prefix(text, static_cast<std::size_t>(*maxChars)) : text;
    if (includeLinks) collectLinks(response, index, context.host->indexer(), mailRoot());
    return ApiResponse::json(200, response.toJson());
}

} // namespace trovix::api
