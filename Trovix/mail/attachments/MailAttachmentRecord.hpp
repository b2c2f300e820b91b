#pragma once
// The attachment ledger's values: the processing state of one attachment part
// and the stored row as readers see it (table mailFtsAttachments of the mail
// full-text database, layout in MailFtsAttachments.cpp). Pure; any thread.

#include "Trovix/mail/attachments/MailAttachmentKind.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trovix::mail {

/// Stored by its raw value, the case name ("awaitingDownload").
enum class MailAttachmentState { pending, awaitingDownload, done, noText, skipped, failed };

/// The six states in declaration order.
inline constexpr std::array<MailAttachmentState, 6> allMailAttachmentStates{
    MailAttachmentState::pending, MailAttachmentState::awaitingDownload, MailAttachmentState::done,
    MailAttachmentState::noText,  MailAttachmentState::skipped,          MailAttachmentState::failed};

std::string_view rawValue(MailAttachmentState state);
/// The state of an exact raw value (case-sensitive); nothing for any other text.
std::optional<MailAttachmentState> mailAttachmentState(std::string_view raw);

/// What one extraction of an attachment gave; written with completeAttachment.
struct MailAttachmentOutcome {
    MailAttachmentState state = MailAttachmentState::noText;
    std::optional<std::string> reason; ///< exact code ("size", "setting", "cloud", ...)
    std::optional<std::string> text;
    std::optional<std::int64_t> pagesDone;
    std::optional<std::int64_t> pagesTotal;

    bool operator==(const MailAttachmentOutcome&) const = default;
};

/// One row of mailFtsAttachments.
struct MailAttachmentRecord {
    std::string externalId;
    std::string partId;
    std::optional<std::string> name;
    MailAttachmentKind kind = MailAttachmentKind::other;
    std::optional<std::int64_t> sizeBytes;
    MailAttachmentState state = MailAttachmentState::pending;
    std::optional<std::string> reason;
    std::optional<std::string> text;
    std::optional<std::int64_t> pagesDone;
    std::optional<std::int64_t> pagesTotal;
    std::int64_t attemptCount = 0;
    std::optional<double> lastAttemptAt; ///< seconds since 1970
    double firstSeenAt = 0;              ///< seconds since 1970

    bool operator==(const MailAttachmentRecord&) const = default;
};

} // namespace trovix::mail
