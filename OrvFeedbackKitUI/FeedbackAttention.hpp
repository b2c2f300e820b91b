#pragma once
// What the feedback interface shows outside and above the form, as values:
// the menu and window titles with the unread count, the launcher badge's
// number and the failure banner's kind, texts and buttons. Pure; any thread.

#include "OrvFeedbackKit/FeedbackRecords.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::ui {

/// "Feedback & Support…", or "Feedback & Support (<n>)…" when `count` > 0.
std::string feedbackMenuTitle(std::int64_t count);
/// "Feedback & Support", or "Feedback & Support (<n>)" when `count` > 0.
std::string feedbackPageTitle(std::int64_t count);
/// "New replies from support: <n>".
std::string feedbackNewRepliesAnnouncement(std::int64_t count);

/// The launcher badge: the unread count plus the host's own count; nothing
/// (no badge) when the sum is below 1. Never capped.
std::optional<std::int64_t> feedbackBadgeCount(std::int64_t unread, std::int64_t additional);

/// The banner the form shows for a failed send.
struct FeedbackFailureBannerModel {
    enum class Kind { warning, error };
    enum class Style { ghost, secondary };
    struct Button {
        FeedbackRecoveryKind action; ///< mail, resend or dismiss
        std::string title;
        Style style;
        bool enabled;
        bool operator==(const Button&) const = default;
    };

    /// A rate limit: a countdown to this moment, then "You can try again now.".
    std::optional<platform::WallTime> retryAt;
    Kind kind = Kind::error;          ///< without retryAt
    std::string title;                ///< without retryAt
    std::string message;              ///< the countdown's message with retryAt
    std::vector<Button> buttons;      ///< one per option except retry, in order

    static FeedbackFailureBannerModel make(const FeedbackError& error, const std::vector<FeedbackRecovery>& options,
                                           bool isOnline);
};

} // namespace orv::ui
