// The JSON report of a mail's attachments — see MailAttachmentReport.hpp.
#include "Trovix/mail/attachments/MailAttachmentReport.hpp"

namespace trovix::mail {

namespace {

std::string kindText(const MailAttachmentItem& item) {
    // Tested before the location, so an attachment no longer in the mail reports "removed"
    // whatever its location says.
    if (!item.isInMail) return "removed";
    switch (item.location.kind) {
    case MailAttachmentRef::Source::Kind::external: return "external";
    case MailAttachmentRef::Source::Kind::inlineBody: return "inline";
    case MailAttachmentRef::Source::Kind::missing: return "not_downloaded";
    }
    // Reached only by a value outside the three cases; without a default, compilers can warn when
    // a new kind lacks its case.
    std::abort();
}

} // namespace

// ordered_json keeps insertion order, so the order of the assignments is the order of the keys in
// the output.
nlohmann::ordered_json MailAttachmentReport::toJson() const {
    auto attachments = nlohmann::ordered_json::array();
    for (const auto& item : items) {
        nlohmann::ordered_json entry;
        entry["part_id"] = item.partId;
        entry["name"] = item.name;
        entry["size"] = item.sizeBytes;
        entry["content_type"] = item.contentType.value_or("");
        entry["kind"] = kindText(item);
        entry["downloaded"] = item.isAvailable();
        entry["index_state"] = item.indexState ? std::string(rawValue(*item.indexState)) : "not_indexed";
        // These three keys are left out when unset, not written as null; content_type and
        // index_state are always present, falling back to "" and "not_indexed".
        if (item.indexReason) entry["index_reason"] = *item.indexReason;
        if (item.pagesDone) entry["pages_done"] = *item.pagesDone;
        if (item.pagesTotal) entry["pages_total"] = *item.pagesTotal;
        attachments.push_back(std::move(entry));
    }
    nlohmann::ordered_json report;
    report["message_id"] = messageId;
    // Equals the length of the array, entries of kind "removed" included.
    report["count"] = items.size();
    report["attachments"] = std::move(attachments);
    return report;
}

MailAttachmentReport MailAttachmentReport::build(const std::string& messageId, MailFtsSqlite& fts,
                                                 EmlxLocator& locator) {
    return {messageId, listMailAttachments(messageId, fts, locator, false).items};
}

// Takes no database or locator and leaves both to the listMailAttachments() overload without them.
MailAttachmentReport MailAttachmentReport::build(const std::string& messageId) {
    return {messageId, listMailAttachments(messageId, false)};
}

} // namespace trovix::mail
