#pragma once
// What the mail detail view shows of one mail: its header and text, from the
// mail index, else from the Envelope Index of the Mail folder. Neither store
// is written.
//
// From the mail index: the subject, sender and mailbox of the stored record,
// the To line from the Envelope Index (through the recorded rowid), the
// received date (else the sent date), the text cut to 100,000 characters for
// display and without the section separators U+001E, and the complete stored
// text for hit navigation. From the Envelope Index only: its subject, sender
// line, To line, mailbox, summary and received date; no stored text.
//
// loadMailDetail() blocks (it opens both databases): call it off the main
// thread. The pure helpers run anywhere.

#include "Platform/Clock.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::mail {
struct MailRecipient;
}

namespace trovix::models::mail {

/// Displayed characters at most; the rest stays searchable.
inline constexpr std::size_t mailDisplayLimit = 100000;

struct MailDetailLoad {
    enum class Failure { none, envelopeUnreadable, noMetadata };

    std::optional<std::string> subject; ///< absent: keep the list's subject
    std::string sender;
    std::string recipient;
    std::string mailboxLabel;
    std::string summary;                         ///< the text shown
    std::optional<platform::WallTime> dateReceived; ///< absent: keep the list's date
    bool foundInIndex = false;
    std::optional<std::string> indexedContent; ///< the complete stored text
    Failure failure = Failure::none;
};

/// The header and text of the mail `externalId`.
MailDetailLoad loadMailDetail(const std::string& externalId, const std::filesystem::path& mailRoot);

/// `text` when it has at most `limit` characters, else its first `limit`
/// characters, an empty line and `marker`.
std::string truncatedForDisplay(std::string_view text, std::size_t limit, std::string_view marker);
/// "Name <address>", the name or the address alone, or "".
std::string senderLine(const std::optional<std::string>& name, const std::optional<std::string>& address);
/// The To recipients (type 0) in order, joined by ", ".
std::string recipientLine(const std::vector<trovix::mail::MailRecipient>& recipients);
/// A stored mailbox, percent-decoded (as stored when the escapes are
/// invalid), shortened to what follows "Library/Mail/".
std::string mailboxLabel(std::string_view stored);

} // namespace trovix::models::mail
