#pragma once
// The persisted history of sent (and failed) feedback, the form's stored draft
// and the per-ticket access tokens.
//
// File: $XDG_DATA_HOME/trovix/feedback-history.json, written atomically after
// every change (write failures are logged; the history in memory stays):
//   version   1
//   draft     {"id","category","body","email"} or null
//   entries   newest first; per entry: id, sent_at (seconds since 1970),
//             category, body, email?, product_name, app_version, build,
//             platform, os_version, channel, language, delivery ("sent" |
//             "failed"), ticket_id?, failure_status?, status?, replies
//             [{"id","body","created_at"?,"body_cut"?}] (within boundedReplies:
//             body_cut true when the body was cut), last_refreshed_at?, seen_reply_ids,
//             pending_read_receipts [{"message_id","read_at"}], remote_reply_ids,
//             notified_reply_ids, is_unreachable, ticket_updated_at?,
//             last_user_message_at?, last_agent_message_at?
// (1) Tokens never enter this file: they live in the token store (the secret
//     store, service feedbackTokenService(productID), account the ticket id).
// (2) A file that does not read is set aside (".corrupt-<time>") and never
//     written over; the history then starts empty. So is a file of more than
//     maxHistoryFileBytes, unparsed.
// (3) Entries are unique by id.
//
// Threading: main thread only (tests: the thread that made it). Observers run
// after each change, on that thread.

#include "OrvFeedbackKit/FeedbackRecords.hpp"
#include "Platform/SecretStore.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv {

/// The secret-store service that holds the ticket tokens of a product.
std::string feedbackTokenService(const std::string& productID);

/// The per-ticket access tokens.
class FeedbackTokenStoring {
public:
    virtual ~FeedbackTokenStoring() = default;
    virtual std::optional<std::string> token(std::int64_t ticketID) const = 0;
    virtual void setToken(std::int64_t ticketID, const std::string& token) = 0;
    virtual void removeToken(std::int64_t ticketID) = 0;
};

/// Tokens in the secret store; a store that can't be read or written is logged
/// and reads as holding no token.
class SecretFeedbackTokenStore final : public FeedbackTokenStoring {
public:
    SecretFeedbackTokenStore(std::string productID, platform::SecretStore store = {});
    std::optional<std::string> token(std::int64_t ticketID) const override;
    void setToken(std::int64_t ticketID, const std::string& token) override;
    void removeToken(std::int64_t ticketID) override;

private:
    std::string service;
    platform::SecretStore store;
};

class FeedbackHistory {
public:
    using Observer = std::function<void()>;
    using ObserverId = std::uint64_t;

    /// The default file of the application ($XDG_DATA_HOME/trovix/feedback-history.json).
    static std::filesystem::path defaultFile();

    /// Reads `file`; `now` stamps new entries and refreshes (default: the
    /// shared scheduler's wall clock).
    FeedbackHistory(std::filesystem::path file, std::shared_ptr<FeedbackTokenStoring> tokens,
                    std::function<platform::WallTime()> now = {});
    /// The history of `productID` at its default file with the secret-store tokens.
    static std::shared_ptr<FeedbackHistory> forProduct(const std::string& productID);

    const std::vector<FeedbackHistoryEntry>& entries() const { return list; }
    const std::optional<FeedbackDraft>& draft() const { return storedDraft; }
    FeedbackTokenStoring& tokens() const { return *tokenStore; }
    const std::filesystem::path& file() const { return path; }

    /// Called after every change of entries or draft.
    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);

    const FeedbackHistoryEntry* entry(const ula::Uuid& id) const;
    const FeedbackHistoryEntry* entry(std::int64_t ticketID) const;

    void setDraft(std::optional<FeedbackDraft> draft);
    FeedbackHistoryEntry recordSent(const FeedbackSubmission& submission, std::optional<std::int64_t> ticketID,
                                    const std::optional<std::string>& accessToken);
    FeedbackHistoryEntry recordSendFailure(const FeedbackSubmission& submission, std::optional<int> status);
    void markResent(const ula::Uuid& entryID, std::optional<std::int64_t> ticketID,
                    const std::optional<std::string>& accessToken);
    void apply(const FeedbackTicket& ticket, const std::vector<FeedbackMessage>& messages, const ula::Uuid& entryID);
    void apply(const FeedbackTicketUpdate& update);
    void removeEntry(const ula::Uuid& id);
    void clear();
    void discardPendingReadReceipts();
    void markNotified(const ula::Uuid& entryID, const std::vector<std::int64_t>& replyIDs);
    std::vector<std::int64_t> markSeen(const ula::Uuid& entryID, const std::vector<std::int64_t>& replyIDs,
                                       platform::WallTime at, bool queueReceipts);
    std::int64_t markAllSeen(platform::WallTime at, bool queueReceipts);
    void removePendingReadReceipts(const std::vector<std::int64_t>& messageIDs, const ula::Uuid& entryID);
    void recordUserMessage(const ula::Uuid& entryID, platform::WallTime at);

    /// Most announced reply ids kept per entry.
    static constexpr std::size_t maxRemoteReplyIDs = 20;
    /// Earlier versions kept every reply whole, up to the 16 MiB an answer may
    /// hold, so their files may be far larger than other JSON files of ours;
    /// they are read (and written back bounded) up to two such replies.
    static constexpr std::size_t maxHistoryFileBytes = 32u << 20;

private:
    FeedbackHistoryEntry makeEntry(const FeedbackSubmission& submission) const;
    FeedbackHistoryEntry* find(const ula::Uuid& id);
    std::vector<std::int64_t> markSeenIn(FeedbackHistoryEntry& entry, const std::vector<std::int64_t>& replyIDs,
                                         platform::WallTime at, bool queueReceipts);
    void changed();
    void load();
    void save() const;

    std::filesystem::path path;
    std::shared_ptr<FeedbackTokenStoring> tokenStore;
    std::function<platform::WallTime()> now;
    std::vector<FeedbackHistoryEntry> list;
    std::optional<FeedbackDraft> storedDraft;
    /// Set when the file could not be read or set aside: never written over.
    bool fileLocked = false;
    std::map<ObserverId, Observer> observers;
    ObserverId nextObserver = 1;
};

} // namespace orv
