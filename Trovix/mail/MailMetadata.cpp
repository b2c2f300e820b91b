// Metadata of one mail by its Message-ID — see MailMetadata.hpp.
#include "Trovix/mail/MailMetadata.hpp"

#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/NormalizedMessageId.hpp"

#include <algorithm>

namespace trovix::mail {

// The order matters to mailMetadata, which stops at the first spelling that leads to rows: the one
// given, then the bracketed one, then the bare one. When `<a@b>` is given and normalises to `a@b`,
// the bracketed spelling repeats the first and is dropped, leaving two candidates.
std::vector<std::string> messageIdCandidates(const std::string& messageId) {
    const auto normalized = normalizedMessageId(messageId);
    if (normalized.empty()) return {};
    std::vector<std::string> candidates;
    // `spelling` is a copy of the list's element, so moving it into the result leaves `messageId`
    // and `normalized` intact.
    for (auto spelling : {messageId, "<" + normalized + ">", normalized})
        if (std::find(candidates.begin(), candidates.end(), spelling) == candidates.end())
            candidates.push_back(std::move(spelling));
    return candidates;
}

std::variant<std::vector<MailHeaderField>, std::string> mailHeaders(const std::vector<MailRecord>& records,
                                                                     EmlxLocator& locator) {
    std::optional<std::string> reason;
    // Records are tried in the order given. One without a file is passed over and leaves no
    // reason, so the fixed text at the end is reached only when no record had a file.
    for (const auto& record : records) {
        const auto file = locator.locate(record.rowid, record.mailboxUrl, true);
        if (!file) continue;
        try {
            auto fields = emlxHeaderFields(*file, locator.mailRoot());
            if (!fields.empty()) return fields;
            // The first reason is kept, but the search goes on: a later copy with readable headers
            // still wins over an earlier failure.
            if (!reason) reason = "No header lines found in " + file->string() + ".";
        } catch (const std::exception& error) {
            if (!reason) reason = "Could not read headers from " + file->string() + ": " + error.what();
        }
    }
    if (reason) return *reason;
    return std::string("Apple Mail has no .emlx file for this message on disk (not downloaded yet, or kept on the "
                       "server only).");
}

std::optional<nlohmann::ordered_json> mailMetadata(const std::string& messageId, EnvelopeIndexReader& reader,
                                                   EmlxLocator& locator) {
    auto rows = reader.findAllByMessageId(messageId);
    std::string foundUnder;
    // The row's own spelling is reported when it has one, since it can differ from the spelling
    // asked for.
    if (!rows.empty()) {
        foundUnder = rows.front().messageId.value_or(messageId);
    } else if (const auto candidates = messageIdCandidates(messageId); !candidates.empty()) {
        MailFtsSqlite index;
        for (const auto& candidate : candidates) {
            std::vector<std::int64_t> rowids;
            for (const auto& copy : index.copies(candidate)) rowids.push_back(copy.envelopeRowid);
            // Neither a candidate without copies nor one whose row ids give no catalogue rows ends
            // the search; the next spelling is tried.
            if (rowids.empty()) continue;
            rows = reader.enumerate(rowids);
            if (!rows.empty()) {
                foundUnder = candidate;
                break;
            }
        }
    }
    if (rows.empty()) return std::nullopt;

    // The first row supplies all the catalogue fields, but every row goes to mailHeaders, so the
    // headers can come from another copy's file than the one `rowid` names.
    const auto& row = rows.front();
    const auto name = row.senderName.value_or("");
    const auto address = row.senderAddress.value_or("");
    std::string sender;
    if (!name.empty() && !address.empty())
        sender = name + " <" + address + ">";
    else
        sender = !name.empty() ? name : address;

    nlohmann::ordered_json object;
    object["message_id"] = foundUnder;
    object["rowid"] = row.rowid;
    object["subject"] = row.subject.value_or("");
    object["sender"] = sender;
    object["sender_address"] = address;
    object["sender_name"] = name;
    object["mailbox_url"] = row.mailboxUrl.value_or("");
    object["date_sent"] = row.dateSent.value_or("");
    object["date_received"] = row.dateReceived.value_or("");
    // From here on a missing value means a missing key, unlike the strings above, which become "".
    if (row.mailboxRowid) object["mailbox_rowid"] = *row.mailboxRowid;
    if (row.summary) object["summary"] = *row.summary;
    if (row.read) object["read"] = *row.read;
    const auto headers = mailHeaders(rows, locator);
    if (const auto* fields = std::get_if<std::vector<MailHeaderField>>(&headers)) {
        auto list = nlohmann::ordered_json::array();
        for (const auto& field : *fields) list.push_back({{"name", field.name}, {"value", field.value}});
        object["headers"] = std::move(list);
    } else {
        // The array is written even on failure, so a reader can loop over `headers` without
        // testing for the key first.
        object["headers"] = nlohmann::ordered_json::array();
        object["headers_unavailable"] = std::get<std::string>(headers);
    }
    return object;
}

} // namespace trovix::mail
