#pragma once
// The attachment list of one mail as the local API and the assistant tools
// report it. JSON (keys in this order):
//   message_id   string   the id the caller asked for, unchanged
//   count        integer
//   attachments  array of objects:
//     part_id, name       strings
//     size                integer, bytes (0 when unknown)
//     content_type        string, "" for a part known only to the ledger
//     kind                "removed" when no longer in the mail, else "external",
//                         "inline" or "not_downloaded"
//     downloaded          boolean: false for not_downloaded and removed parts
//     index_state         the ledger state ("pending", "awaitingDownload",
//                         "done", "noText", "skipped", "failed") or "not_indexed"
//     index_reason, pages_done, pages_total   only when the ledger has them
// Synchronous; any thread.

#include "Trovix/mail/EmlxLocator.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/attachments/MailAttachmentItem.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace trovix::mail {

struct MailAttachmentReport {
    std::string messageId;
    std::vector<MailAttachmentItem> items;

    nlohmann::ordered_json toJson() const;

    /// The report of the mail, listed without inline data.
    static MailAttachmentReport build(const std::string& messageId, MailFtsSqlite& fts, EmlxLocator& locator);
    /// The same over a connection of its own and the shared indexer's locator.
    static MailAttachmentReport build(const std::string& messageId);
};

} // namespace trovix::mail
