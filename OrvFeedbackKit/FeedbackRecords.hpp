#pragma once
// The value records the feedback kit exchanges with the support service, the
// history and the interface: categories and ticket states with their wire
// values and titles, the context attached to feedback, submissions, tickets,
// messages, batched ticket updates, read receipts, errors with their recovery
// choices, the form's draft, reply notices, focus requests and the report of a
// reply check. Pure values; any thread.

#include "Platform/Clock.hpp"
#include "UlaTools/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv {

enum class FeedbackCategory { bug, featureRequest, technical, billing, other };

/// Every category in declared order.
const std::vector<FeedbackCategory>& allFeedbackCategories();
/// "bug", "feature_request", "technical", "billing", "other".
std::string wireValue(FeedbackCategory category);
/// The category of a wire value; nothing for any other text.
std::optional<FeedbackCategory> feedbackCategory(const std::string& wire);
/// "Bug", "Feature request", "Question", "Billing", "Other".
std::string title(FeedbackCategory category);
/// The title of a stored category text, or the text itself when it names no category.
std::string categoryTitle(const std::string& wire);

enum class FeedbackTicketStatus { open, inProgress, waitingUser, closed, reopened };

std::string wireValue(FeedbackTicketStatus status);
std::optional<FeedbackTicketStatus> feedbackTicketStatus(const std::string& wire);
/// "Open", "In progress", "Awaiting your reply", "Closed", "Reopened".
std::string title(FeedbackTicketStatus status);

/// What is attached to a feedback: which product, version and system sent it.
struct FeedbackContext {
    std::string productID;
    std::string productName;
    std::string appVersion;
    std::string build;
    std::string platform;
    std::string osVersion;
    std::string channel;
    std::string language;

    /// The context as lines: "<name> <version> (<build>)", "<platform> <os
    /// version>" (a leading "Version " dropped), "Channel: <channel>".
    std::vector<std::string> summary() const;
    bool operator==(const FeedbackContext&) const = default;
};

struct FeedbackSubmission {
    ula::Uuid draftID;
    std::string category; ///< wire value
    std::string body;
    std::optional<std::string> email;
    FeedbackContext context;

    FeedbackSubmission(ula::Uuid draftID, FeedbackCategory category, std::string body,
                       std::optional<std::string> email, FeedbackContext context);
    FeedbackSubmission(ula::Uuid draftID, std::string categoryWire, std::string body,
                       std::optional<std::string> email, FeedbackContext context);
};

struct FeedbackReceipt {
    std::optional<std::int64_t> ticketID;
    std::optional<std::string> accessToken;
};

struct FeedbackTicket {
    std::int64_t id = 0;
    std::string subject;
    std::string status;
    std::optional<std::string> priority, category, source, userEmail, userName, project, assigneeName, createdAt,
        updatedAt;
};

struct FeedbackMessage {
    std::int64_t id = 0;
    std::string body;
    std::optional<std::string> createdAt;
    /// The body was cut to the kept bound (boundedReplies); the rest is in the ticket.
    bool bodyCut = false;
    bool operator==(const FeedbackMessage&) const = default;
};

/// What of support's replies an entry keeps (and the feedback window lays
/// out): the newest maxStoredReplies replies and at most maxStoredReplyBytes
/// of their text, the newer first; a reply longer than its share, at most
/// maxReplyBodyBytes, is cut at a character and ends with "…" (a reply past
/// the budget keeps only the "…"). A service may answer with up to 16 MiB;
/// laying that out would hold the window for minutes.
inline constexpr std::size_t maxReplyBodyBytes = 64 * 1024;
inline constexpr std::size_t maxStoredReplyBytes = 256 * 1024;
inline constexpr std::size_t maxStoredReplies = 100;
/// `replies` (in their order, oldest first) within those bounds; cut bodies
/// are marked bodyCut. Replies already within them come back unchanged.
std::vector<FeedbackMessage> boundedReplies(std::vector<FeedbackMessage> replies);
/// Cuts `text` longer than `maxBytes` at a character so that it ends with "…"
/// within them; true when it cut.
bool cutFeedbackText(std::string& text, std::size_t maxBytes);

struct FeedbackTicketReference {
    std::int64_t id = 0;
    std::optional<std::string> accessToken;
};

struct FeedbackTicketUpdate {
    std::int64_t id = 0;
    std::optional<std::string> status{};
    std::optional<std::string> updatedAt{};
    std::vector<std::int64_t> agentMessageIDs{};
    std::optional<std::string> lastAgentMessageAt{};
    std::optional<std::string> lastUserMessageAt{};
    std::optional<std::string> error{};
};

struct FeedbackTicketUpdateBatch {
    std::vector<FeedbackTicketUpdate> tickets;
    std::optional<double> pollAfter; ///< seconds
};

struct FeedbackReadReceipt {
    std::int64_t messageID = 0;
    platform::WallTime readAt;
    bool operator==(const FeedbackReadReceipt&) const = default;
};

/// What went wrong with a request to the support service.
struct FeedbackError : std::exception {
    enum class Case { rateLimited, serverUnavailable, invalid, unknown, offline };

    static FeedbackError rateLimited(std::optional<platform::WallTime> retryAt);
    static FeedbackError serverUnavailable(int status);
    static FeedbackError invalid(int status, std::optional<std::string> message = std::nullopt);
    static FeedbackError unknown(std::optional<int> status = std::nullopt,
                                 std::optional<std::string> message = std::nullopt);
    static FeedbackError offline();

    Case errorCase = Case::unknown;
    std::optional<platform::WallTime> retryAt; ///< rateLimited only: when the service takes requests again
    std::optional<int> httpStatus;     ///< serverUnavailable, invalid, unknown
    std::optional<std::string> message; ///< invalid, unknown

    /// 429 for rateLimited, the carried status otherwise, nothing for offline.
    std::optional<int> status() const;
    /// The text the interface shows for the error.
    std::string description() const;
    const char* what() const noexcept override;
    bool operator==(const FeedbackError& other) const;

private:
    mutable std::string text;
};

enum class FeedbackRecoveryKind { retry, mail, resend, dismiss };
struct FeedbackRecovery {
    FeedbackRecoveryKind kind;
    std::optional<platform::WallTime> retryAt; ///< retry only
    bool operator==(const FeedbackRecovery&) const = default;
};
/// Always two choices: mail, then retry (rate limited), dismiss (invalid) or resend.
std::vector<FeedbackRecovery> recoveryOptions(const FeedbackError& error);

struct FeedbackDraft {
    ula::Uuid id;
    std::string category; ///< wire value
    std::string body;
    std::string email;
    bool operator==(const FeedbackDraft&) const = default;
};

struct FeedbackReplyNotice {
    ula::Uuid entryID;
    std::int64_t ticketID = 0;
    std::vector<std::int64_t> replyIDs;
    std::string categoryTitle;
    bool operator==(const FeedbackReplyNotice&) const = default;
};

struct FeedbackFocus {
    ula::Uuid id;
    ula::Uuid entryID;
    std::optional<std::int64_t> replyID;
    bool operator==(const FeedbackFocus&) const = default;
};

/// What started a reply check.
enum class ReplyCheckTrigger { launch, activation, menuOpened, timer, connectivity, viewAppeared, manual };
std::string rawValue(ReplyCheckTrigger trigger);
std::optional<ReplyCheckTrigger> replyCheckTrigger(const std::string& raw);

/// How urgently a watched ticket needs checking; ordered closed < answered < waiting.
enum class FollowUp { closed, answered, waiting };
std::string rawValue(FollowUp followUp);

struct FeedbackReplyCheckReport {
    enum class Outcome { ok, failed, legacyFallback, rateLimited, cancelled };
    ReplyCheckTrigger trigger = ReplyCheckTrigger::manual;
    std::optional<FollowUp> followUp;
    std::int64_t tickets = 0;
    Outcome outcome = Outcome::ok;
    std::optional<int> failedStatus; ///< failed only
    std::int64_t unreadCount = 0;
    std::optional<platform::WallTime> nextCheckAt;
    std::optional<double> pollAfter;

    /// "replies.check trigger=… state=… tickets=… result=… unread=… next=… pollAfterS=…"
    std::string description() const;
};

/// One sent (or failed) feedback in the history.
struct FeedbackHistoryEntry {
    enum class Delivery { sent, failed };

    ula::Uuid id;
    platform::WallTime sentAt;
    std::string category; ///< wire text as stored
    std::string body;
    std::optional<std::string> email;
    std::string productName;
    std::string appVersion;
    std::string build;
    std::string platform;
    std::string osVersion;
    std::string channel;
    std::string language;
    Delivery delivery = Delivery::sent;
    std::optional<std::int64_t> ticketID;
    std::optional<int> failureStatus;
    std::optional<std::string> status;
    std::vector<FeedbackMessage> replies;
    std::optional<platform::WallTime> lastRefreshedAt;
    std::set<std::int64_t> seenReplyIDs;
    std::vector<FeedbackReadReceipt> pendingReadReceipts;
    std::vector<std::int64_t> remoteReplyIDs;
    std::set<std::int64_t> notifiedReplyIDs;
    bool isUnreachable = false;
    std::optional<platform::WallTime> ticketUpdatedAt;
    std::optional<platform::WallTime> lastUserMessageAt;
    std::optional<platform::WallTime> lastAgentMessageAt;

    std::set<std::int64_t> allReplyIDs() const;
    std::set<std::int64_t> unreadReplyIDs() const;
    bool hasUnreadReplies() const;
    std::vector<std::int64_t> unreadReplyIDsInOrder() const;
    std::optional<std::int64_t> firstUnreadReplyID() const;
    std::string categorySymbol() const;
    platform::WallTime lastActivityAt() const;
    platform::WallTime lastUserActivityAt() const;
    std::optional<platform::WallTime> lastAgentActivityAt() const;
    bool isWaitingForSupport() const;
    /// The context recorded with the entry, for the given product id.
    FeedbackContext context(const std::string& productID) const;

    bool operator==(const FeedbackHistoryEntry&) const = default;
};

/// `text` without white space and line breaks at either end.
std::string trimmedFeedbackText(const std::string& text);

/// The moment a server timestamp names: ISO 8601 date-time with "Z" or a
/// numeric offset, with or without fractional seconds; nothing otherwise.
std::optional<platform::WallTime> parseFeedbackTimestamp(const std::optional<std::string>& text);
/// "2026-12-17T08:15:00Z": internet date-time without fractional seconds.
std::string feedbackTimestampText(platform::WallTime time);

} // namespace orv
