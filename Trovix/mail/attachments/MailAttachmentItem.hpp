#pragma once
// The attachments of one indexed mail as the user and the assistant see them:
// the attachment parts of the mail's message files today (found through its
// copies, MailAttachmentWorker::resolveSources) merged with the rows of the
// attachment ledger, which still knows parts that left the message file.
// Sorted by MIME part id (1.2 before 1.10 before 2).
//
// A part that has no file name in the message nor in the ledger is named by
// fallbackAttachmentName: part 2 of application/pdf is "2.pdf", of
// application/octet-stream (or without subtype) just "2".
//
// Listing reads and parses the message files of the mail's copies, never an
// external attachment file; inline bodies are decoded only when asked for.
// Nothing fails: a message file or ledger that can't be read contributes
// nothing. Synchronous; any thread.

#include "Trovix/mail/EmlxLocator.hpp"
#include "Trovix/mail/MailAttachmentRef.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/attachments/MailAttachmentRecord.hpp"
#include "Trovix/mail/attachments/MailAttachmentWorker.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::mail {

struct MailAttachmentItem {
    /// A new random UUID for every list built: a list identity, not stable across calls.
    std::string id;
    std::string partId;
    std::string name;
    std::int64_t sizeBytes = 0; ///< 0 when nothing declares a size
    /// The part's media type; none for attachments known only to the ledger.
    std::optional<std::string> contentType;
    MailAttachmentRef::Source location;
    /// The decoded bytes of an inline attachment, when the list was built with them.
    std::optional<std::string> inlineData;
    std::optional<MailAttachmentState> indexState; ///< none without a ledger row
    std::optional<std::string> indexReason;
    std::optional<std::int64_t> pagesDone;
    std::optional<std::int64_t> pagesTotal;
    /// False when only the ledger still knows the part.
    bool isInMail = false;

    /// The name of the symbol shown beside the attachment ("photo",
    /// "doc.richtext", "doc.zipper", "doc.text", "tablecells", "doc").
    std::string symbolName() const;
    /// True unless Mail has not downloaded the attachment.
    bool isAvailable() const { return location.kind != MailAttachmentRef::Source::Kind::missing; }
};

struct MailAttachmentList {
    std::vector<MailAttachmentItem> items;
    /// Where the bytes of each part present in a message file are.
    MailAttachmentWorker::SourceMap sources;
};

/// The part id, "." and the media type's last piece, or the part id alone
/// when that piece is empty or "octet-stream".
std::string fallbackAttachmentName(const std::string& partId, std::string_view mimeType);

/// The mail's attachments; a mail without copies is looked up by its stored
/// record first (its id as stored). Empty for a mail nobody knows.
MailAttachmentList listMailAttachments(const std::string& externalId, MailFtsSqlite& fts, EmlxLocator& locator,
                                       bool loadInlineData);
/// The same over a connection of its own and the shared mail indexer's
/// locator for the current Mail root.
std::vector<MailAttachmentItem> listMailAttachments(const std::string& externalId, bool loadInlineData);

} // namespace trovix::mail
