#pragma once
// One copy of a mail: an Envelope Index row (the same message kept in several
// mailboxes has one row per mailbox) and the URL of its mailbox.

#include <cstdint>
#include <optional>
#include <string>

namespace trovix::mail {

struct MailCopy {
    std::int64_t envelopeRowid = 0;
    std::optional<std::string> mailbox;

    bool operator==(const MailCopy&) const = default;
};

} // namespace trovix::mail
