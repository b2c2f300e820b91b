/*
 * Produces the texts, the badge count and the failure banner that point the user to feedback, each
 * from its arguments alone. The banner is built in two steps: the recovery options supply buttons
 * or a retry time, then the error and the present connection decide kind, title and message.
 */
#include "OrvFeedbackKitUI/FeedbackAttention.hpp"

namespace orv::ui {

// Zero and negative counts give the plain title. The menu form ends in an ellipsis, the page form
// below doesn't.
std::string feedbackMenuTitle(std::int64_t count) {
    return count > 0 ? "Feedback & Support (" + std::to_string(count) + ")…" : "Feedback & Support…";
}

std::string feedbackPageTitle(std::int64_t count) {
    return count > 0 ? "Feedback & Support (" + std::to_string(count) + ")" : "Feedback & Support";
}

std::string feedbackNewRepliesAnnouncement(std::int64_t count) {
    return "New replies from support: " + std::to_string(count);
}

// The threshold applies to the sum: 0 unread and 2 additional give 2, while 0 and 0 give no badge
// at all instead of a zero.
std::optional<std::int64_t> feedbackBadgeCount(std::int64_t unread, std::int64_t additional) {
    const auto sum = unread + additional;
    if (sum < 1) return std::nullopt;
    return sum;
}

FeedbackFailureBannerModel FeedbackFailureBannerModel::make(const FeedbackError& error,
                                                            const std::vector<FeedbackRecovery>& options,
                                                            bool isOnline) {
    FeedbackFailureBannerModel banner;
    const bool offline = error.errorCase == FeedbackError::Case::offline;
    for (const auto& option : options) {
        switch (option.kind) {
        case FeedbackRecoveryKind::retry:
            // A retry option adds no button, only its time, and the first time found wins.
            if (!banner.retryAt) banner.retryAt = option.retryAt;
            break;
        case FeedbackRecoveryKind::mail:
            banner.buttons.push_back({option.kind, "Send by email instead", Style::ghost, true});
            break;
        case FeedbackRecoveryKind::resend:
            // Shown but disabled while the connection that made the send fail is still down. After
            // any other error it stays enabled, even offline.
            banner.buttons.push_back({option.kind, "Resend", Style::secondary, !(offline && !isOnline)});
            break;
        case FeedbackRecoveryKind::dismiss:
            banner.buttons.push_back({option.kind, "OK", Style::secondary, true});
            break;
        }
    }
    // A retry time outranks the error: kind and title keep their defaults, and the buttons
    // collected above are kept.
    if (banner.retryAt) {
        banner.message = "You can try again now.";
        return banner;
    }
    banner.kind = offline && !isOnline ? Kind::warning : Kind::error;
    if (offline && isOnline) {
        // The connection is back, yet the send failed: a server problem, which
        // a resend may mend.
        banner.title = "Service unavailable";
        banner.message = FeedbackError::serverUnavailable(503).description();
        return banner;
    }
    // An offline error gets here only while the connection is still down; the other case has
    // returned above.
    switch (error.errorCase) {
    case FeedbackError::Case::offline:
        banner.title = "No connection";
        break;
    case FeedbackError::Case::serverUnavailable:
        banner.title = "Service unavailable";
        break;
    // These share a general title, so the description set below has to tell them apart.
    case FeedbackError::Case::rateLimited:
    case FeedbackError::Case::invalid:
    case FeedbackError::Case::unknown:
        banner.title = "Error";
        break;
    }
    banner.message = error.description();
    return banner;
}

} // namespace orv::ui
