#pragma once
// The feedback store: the one object through which the user's feedback reaches
// the support service and support's replies come back. It holds the form and
// its draft, sends and resends feedback, keeps per-entry errors and refresh
// flags, counts history entries with unread replies, watches open tickets for
// replies with its own schedule and back-off, marks replies seen and delivers
// read receipts, answers tickets and publishes notices of new replies.
//
// (1) The store lives on the main executor: every member is called there and
//     every observer runs there. Network calls run on the store's own worker
//     threads and resume on the main executor; a store that is gone by then
//     is not resumed.
// (2) Every wait (draft save, receipt flush, reply timer) goes through the
//     platform::Scheduler the store was made with, and "now" is that
//     scheduler's wall clock, so tests step time on a manual clock.
// (3) Asynchronous operations take an optional completion that runs on the
//     main executor when the operation has finished (also when it returned
//     early).
// (4) A draft id is the submission's idempotency key: a failed send keeps it,
//     so sending again (or resending the failed entry) never opens a second ticket.
// (5) Observers hear of a property only when its value changed; unreadCount is
//     recomputed on every history change and published only when it moves.

#include "OrvFeedbackKit/FeedbackClient.hpp"
#include "OrvFeedbackKit/FeedbackConnectivity.hpp"
#include "OrvFeedbackKit/FeedbackHistory.hpp"
#include "OrvFeedbackKit/FeedbackReplyScheduler.hpp"
#include "Platform/Scheduler.hpp"
#include "Platform/SettingsStore.hpp"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace platform {
class WorkerPool;
}

namespace orv {

class FeedbackStore : public std::enable_shared_from_this<FeedbackStore> {
public:
    using Done = std::function<void()>;

    struct SendState {
        enum class Case { idle, sending, sent, failed };
        Case state = Case::idle;
        std::optional<std::int64_t> ticketID; ///< sent
        bool expectsReply = false;            ///< sent
        std::optional<FeedbackError> error;   ///< failed
        bool operator==(const SendState&) const = default;

        static SendState idle() { return {}; }
        static SendState sending() { return {Case::sending, std::nullopt, false, std::nullopt}; }
        static SendState sent(std::optional<std::int64_t> ticketID, bool expectsReply) {
            return {Case::sent, ticketID, expectsReply, std::nullopt};
        }
        static SendState failed(FeedbackError error) { return {Case::failed, std::nullopt, false, std::move(error)}; }
    };

    /// What an observer is told changed.
    enum class Property {
        form,           ///< category, message, email or draftID
        sendState,
        isOnline,
        retryingEntryID,
        refreshingEntryIDs,
        entryErrors,
        unreadCount,
        isCheckingForReplies,
        focusRequest,
        sendsReadReceipts,
        isAuthenticated,
        entries,        ///< the history's entries
    };
    using Observer = std::function<void(Property)>;

    /// The application's moments the reply scheduler listens to.
    enum class AppEvent { becameActive, menuOpened, wokeFromSleep };

    /// Limits of the form.
    static constexpr std::size_t maxMessageLength = 10000;
    static constexpr std::size_t messageNearLimit = 9000;
    static constexpr std::size_t maxEmailLength = 254;

    struct Options {
        std::shared_ptr<FeedbackClient> client;             ///< nothing: Platform/Http, 30 s
        std::shared_ptr<FeedbackHistory> history;           ///< nothing: the product's default history
        std::shared_ptr<FeedbackConnectivity> connectivity; ///< nothing: a FeedbackPathMonitor
        std::function<FeedbackContext()> contextProvider;
        platform::SettingsStore* defaults = nullptr;        ///< nothing: the standard settings
        platform::Scheduler* scheduler = nullptr;           ///< nothing: platform::Scheduler::shared()
    };

    /// Main executor. Restores the stored draft; starts no reply checks.
    static std::shared_ptr<FeedbackStore> create(FeedbackConfiguration configuration, Options options);
    static std::shared_ptr<FeedbackStore> create(FeedbackConfiguration configuration);
    ~FeedbackStore();
    FeedbackStore(const FeedbackStore&) = delete;
    FeedbackStore& operator=(const FeedbackStore&) = delete;

    // --- Services and observation ---------------------------------------
    const FeedbackConfiguration& configuration() const { return config; }
    FeedbackHistory& history() const { return *historyRef; }
    /// The client the store sends with; senders outside the form (crash reports) use it too.
    const std::shared_ptr<FeedbackClient>& feedbackClient() const { return client; }
    /// The signed-in user's access token for requests, or nothing.
    std::optional<std::string> bearer() const;
    const std::vector<FeedbackHistoryEntry>& entries() const { return historyRef->entries(); }
    std::uint64_t addObserver(Observer observer);
    void removeObserver(std::uint64_t id);
    /// Receives every published list of new-reply notices.
    std::uint64_t addNewRepliesObserver(std::function<void(const std::vector<FeedbackReplyNotice>&)> observer);
    /// Awaited after each published batch (the desktop notifications install one).
    std::function<void(const std::vector<FeedbackReplyNotice>&, Done)> replyNoticeHandler;
    /// Shows the feedback window.
    std::function<void()> openHandler;
    /// Observer of finished reply checks.
    std::function<void(const FeedbackReplyCheckReport&)> onReplyCheck;
    /// Set by the form while it shows the replies in the active window.
    bool isShowingReplies = false;
    /// Debounce of the read-receipt flush and of draft saves; launch delay of a new reply scheduler.
    double readReceiptFlushDelay = 2.0;
    double draftSaveDelay = 0.5;
    double replySchedulerLaunchDelay = 10.0;

    platform::WallTime now() const;

    // --- Form -------------------------------------------------------------
    FeedbackCategory category() const { return formCategory; }
    const std::string& message() const { return formMessage; }
    const std::string& email() const { return formEmail; }
    const ula::Uuid& draftID() const { return formDraftID; }
    void setCategory(FeedbackCategory category);
    void setMessage(std::string message);
    void setEmail(std::string email);
    void setDraftID(ula::Uuid id);
    /// Characters as the user sees them (grapheme clusters).
    std::size_t messageLength() const;
    bool isMessageNearLimit() const { return messageLength() >= messageNearLimit; }
    bool isMessageTooLong() const { return messageLength() > maxMessageLength; }
    std::optional<std::string> trimmedEmail() const;
    bool isEmailTooLong() const;
    bool asksForEmail() const { return !authenticated; }
    const SendState& sendState() const { return state; }
    bool isSending() const { return state.state == SendState::Case::sending; }
    std::optional<platform::WallTime> rateLimitedUntil() const;
    bool canSend() const;
    void send(Done done = {});
    void saveDraftNow();
    void resetSendState();
    void dismissFailure();
    std::optional<std::string> mailtoFallbackURL() const;
    std::optional<std::string> mailtoFallbackURL(const FeedbackHistoryEntry& entry) const;

    // --- History actions --------------------------------------------------
    void resend(const FeedbackHistoryEntry& entry, Done done = {});
    void adopt(const FeedbackHistoryEntry& entry);
    void removeEntry(const ula::Uuid& id);
    void clearHistory();
    const std::optional<ula::Uuid>& retryingEntryID() const { return retrying; }
    const std::set<ula::Uuid>& refreshingEntryIDs() const { return refreshing; }
    const std::map<ula::Uuid, FeedbackError>& entryErrors() const { return errors; }
    std::int64_t unreadCount() const { return unread; }
    bool canCheckStatus(const FeedbackHistoryEntry& entry) const;

    // --- Navigation -------------------------------------------------------
    const std::optional<FeedbackFocus>& focusRequest() const { return focus; }
    void open(std::optional<FeedbackFocus> focus = std::nullopt);
    void openFromNotification(std::optional<ula::Uuid> entryID, std::optional<std::int64_t> replyID);
    std::optional<FeedbackFocus> latestUnreadFocus() const;
    void consumeFocusRequest(const ula::Uuid& id);

    // --- Context, authentication, settings -------------------------------
    FeedbackContext currentContext() const;
    bool isAuthenticated() const { return authenticated; }
    void refreshAuthentication();
    bool isOnline() const { return online; }
    bool sendsReadReceipts() const { return readReceipts; }
    void setSendsReadReceipts(bool value);
    /// The settings key of the read-receipt switch.
    std::string readReceiptsKey() const;

    // --- Reply checks -----------------------------------------------------
    void checkForReplies(ReplyCheckTrigger trigger, Done done = {});
    /// Done receives whether neither a back-off nor a rate limit holds afterwards.
    void checkForRepliesNow(std::function<void(bool)> done = {});
    void menuDidOpen();
    void startReplyChecks();
    void handleWake();
    /// Hands an application moment to the reply scheduler, when there is one.
    void applicationEvent(AppEvent event);
    /// Cancels the reply check under way, if any.
    void cancelReplyCheck();
    bool isCheckingForReplies() const { return checking; }
    const std::shared_ptr<FeedbackReplyScheduler>& replyScheduler() const { return scheduler; }
    std::optional<platform::WallTime> scheduledReplyCheckDate() const;
    std::optional<platform::WallTime> nextReplyCheckAt() const;
    std::optional<double> shortestReplyCheckInterval() const;
    std::optional<double> replyCheckInterval(const FeedbackHistoryEntry& entry) const;
    std::optional<FollowUp> followUp(const FeedbackHistoryEntry& entry) const;
    bool shouldWatchReplies(const FeedbackHistoryEntry& entry) const;
    std::optional<FollowUp> overallFollowUp() const;
    /// The reason a request with `trigger` would be skipped now; nothing when it would run.
    std::optional<std::string> replyCheckSkipReason(ReplyCheckTrigger trigger, platform::WallTime now) const;
    std::optional<platform::WallTime> lastReplyCheckAt() const { return lastCheckAt; }
    std::optional<platform::WallTime> replyCheckBackoffUntil() const { return backoffUntil; }
    std::optional<platform::WallTime> replyCheckRateLimitedUntil() const { return rateLimitedUntilDate; }
    std::int64_t consecutiveReplyCheckFailures() const { return failures; }
    std::optional<double> serverPollAfter() const { return pollAfter; }

    // --- Seen replies, receipts, answers ---------------------------------
    void markRepliesSeen(const std::vector<std::int64_t>& replyIDs, const FeedbackHistoryEntry& entry);
    void markAllRepliesRead();
    void scheduleReadReceiptFlush();
    void flushReadReceipts(Done done = {});
    void sendReply(const std::string& text, const FeedbackHistoryEntry& entry, std::function<void(bool)> done = {});

    // --- Status refresh and notices ---------------------------------------
    void refreshStatus(const FeedbackHistoryEntry& entry, Done done = {});
    void refreshStatuses(std::size_t limit, Done done = {});
    void publishNewReplies(Done done = {});

private:
    struct Nothing {};
    template <class T> struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    /// The failure of a network call, sorted.
    struct Failure {
        std::optional<FeedbackError> error; ///< a FeedbackError
        bool cancelled = false;
        std::string description;            ///< any other error
        FeedbackError asFeedbackError() const;
    };
    static Failure failureOf(const std::exception_ptr& error);

    FeedbackStore(FeedbackConfiguration configuration, Options options);
    void install();

    /// Runs `work` on a network worker and `resume` on the main executor with
    /// its outcome, unless the store is gone by then. Without a stop token of
    /// its own the work stops with the store.
    template <class T>
    void offMain(std::function<T(std::stop_token)> work,
                 std::function<void(FeedbackStore&, Outcome<T>)> resume, std::stop_token stop = {});
    void notify(Property property);
    std::optional<std::string> tokenFor(const FeedbackHistoryEntry& entry) const;
    void scheduleDraftSave();
    void restoreDraft();
    void didSend(std::optional<std::int64_t> ticketID, const std::optional<std::string>& email);
    void setSendState(SendState value);
    void setEntryError(const ula::Uuid& id, std::optional<FeedbackError> error);
    void setFocus(std::optional<FeedbackFocus> value);
    void connectivityChanged(bool isOnline);
    void historyChanged();
    std::int64_t computeUnreadCount() const;
    std::optional<std::string> mailto(const FeedbackContext& context, const std::string& categoryTitle,
                                      const std::string& body) const;

    // Reply checks.
    void updateReplyScheduler(bool launchCheck);
    void rearmScheduler();
    std::optional<platform::WallTime> replyCheckBaseDate() const;
    std::optional<platform::WallTime> serverThrottleUntil() const;
    void logReplySkip(ReplyCheckTrigger trigger, const std::string& reason);
    void requestUpdates(ReplyCheckTrigger trigger, std::optional<FollowUp> followUp, std::int64_t tickets,
                        std::vector<FeedbackTicketReference> references, std::set<std::int64_t> withoutToken,
                        bool authorized, std::stop_token stop, Done done);
    void applyUpdates(std::vector<FeedbackTicketUpdate> updates, std::size_t index,
                      std::set<std::int64_t> withoutToken, Done done);
    void fetchReplies(const FeedbackHistoryEntry& entry, Done done);
    void afterServerPhase(ReplyCheckTrigger trigger, std::optional<FollowUp> followUp, std::int64_t tickets,
                          FeedbackReplyCheckReport::Outcome outcome, std::optional<int> status, Done done);
    void finishReplyCheck(ReplyCheckTrigger trigger, std::optional<FollowUp> followUp, std::int64_t tickets,
                          FeedbackReplyCheckReport::Outcome outcome, std::optional<int> status);

    // Receipts.
    struct ReceiptGroup {
        std::vector<std::int64_t> messageIDs;
        platform::WallTime readAt;
    };
    void flushEntries(std::vector<ula::Uuid> entryIDs, std::size_t index, Done done);
    void flushGroups(ula::Uuid entryID, std::int64_t ticketID, std::optional<std::string> token,
                     std::vector<ReceiptGroup> groups, std::size_t index, bool retriedWithoutBearer,
                     std::function<void(bool stopFlush)> done);

    void refreshNext(std::vector<FeedbackHistoryEntry> entries, std::size_t index, Done done);

    FeedbackConfiguration config;
    std::shared_ptr<FeedbackClient> client;
    std::shared_ptr<FeedbackHistory> historyRef;
    std::shared_ptr<FeedbackConnectivity> connectivity;
    std::function<FeedbackContext()> contextProvider;
    platform::SettingsStore& defaults;
    platform::Scheduler& timers;
    std::unique_ptr<platform::WorkerPool> network;

    FeedbackCategory formCategory = FeedbackCategory::bug;
    std::string formMessage;
    std::string formEmail;
    ula::Uuid formDraftID = ula::Uuid::random();
    SendState state;
    bool online = false;
    std::optional<ula::Uuid> retrying;
    std::set<ula::Uuid> refreshing;
    std::map<ula::Uuid, FeedbackError> errors;
    std::int64_t unread = 0;
    bool checking = false;
    std::optional<FeedbackFocus> focus;
    bool readReceipts = true;
    bool authenticated = false;

    std::optional<platform::WallTime> lastCheckAt;
    std::optional<platform::WallTime> backoffUntil;
    std::optional<platform::WallTime> rateLimitedUntilDate;
    std::int64_t failures = 0;
    std::optional<platform::Scheduler::TimerId> receiptFlushTimer;
    std::shared_ptr<FeedbackReplyScheduler> scheduler;
    bool replyChecksEnabled = false;
    std::optional<double> pollAfter;
    std::optional<platform::WallTime> skippedTimerAt;
    std::optional<platform::WallTime> wakeGraceUntil;
    bool backoffIsFromOffline = false;
    platform::WallTime createdAt;
    std::optional<std::stop_source> checkStop;
    /// Stops every transfer still running when the store goes away.
    std::stop_source lifetime;
    std::optional<platform::Scheduler::TimerId> draftSaveTimer;
    std::uint64_t historyObserver = 0;

    std::map<std::uint64_t, Observer> observers;
    std::map<std::uint64_t, std::function<void(const std::vector<FeedbackReplyNotice>&)>> noticeObservers;
    std::uint64_t nextObserverId = 1;
};

/// The running application's context for a product: its name, version and
/// build, the system, the configuration's channel and the user's language.
FeedbackContext currentFeedbackContext(const FeedbackConfiguration& configuration);

} // namespace orv
