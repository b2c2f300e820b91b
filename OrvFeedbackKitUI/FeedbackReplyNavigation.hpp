#pragma once
// The history list's logic, apart from its widgets: which entries come first
// and which are shown while collapsed, the replies that "next/previous new
// reply" steps through, jumps with their short highlight and hints, and the
// rule that decides when a reply card has been seen.
//
// Delayed actions go through a `Later` function (the view passes one that
// runs on the main thread); each checks on arrival that the state still holds
// the value it was made for, so an older timer never clears a newer value.
// Main thread.

#include "OrvFeedbackKit/FeedbackRecords.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orv::ui {

/// Runs the work after that many seconds.
using FeedbackLater = std::function<void(double seconds, std::function<void()> work)>;

struct ReplyTarget {
    ula::Uuid entryID;
    std::int64_t replyID = 0;
    bool operator==(const ReplyTarget&) const = default;
};

/// Scroll anchors of the status area, an entry and a reply.
inline constexpr const char* feedbackStatusAnchor = "orv-feedback-status";
std::string feedbackEntryAnchor(const ula::Uuid& entryID);
std::string feedbackReplyAnchor(std::int64_t replyID);

class FeedbackReplyNavigation {
public:
    /// Rows shown while collapsed, unless more entries are important.
    static constexpr std::size_t collapsedRows = 3;
    /// Seconds a hint or a highlight stays.
    static constexpr double hintSeconds = 2.5;

    explicit FeedbackReplyNavigation(FeedbackLater later);

    /// Called after every change of the visit state.
    std::function<void()> onChange;
    /// Asked to bring an anchor into view.
    std::function<void(const std::string& anchor)> onScroll;
    /// Asked to load an entry's replies; the work runs when they are in.
    std::function<void(const ula::Uuid& entryID, std::function<void()> then)> onRefresh;
    /// A hint to be read out to assistive technology as well.
    std::function<void(const std::string& text)> onAnnounce;

    // --- Lists ------------------------------------------------------------
    /// Entries with unread replies or pinned first, each group in history order.
    std::vector<FeedbackHistoryEntry> orderedEntries(const std::vector<FeedbackHistoryEntry>& entries) const;
    /// All entries, or the important ones and as many others as fill three rows.
    std::vector<FeedbackHistoryEntry> visibleEntries(const std::vector<FeedbackHistoryEntry>& entries) const;
    /// Whether the footer offers "Show all"/"Show less".
    static bool offersShowAll(const std::vector<FeedbackHistoryEntry>& entries) { return entries.size() > collapsedRows; }
    std::vector<ReplyTarget> replyTargets(const FeedbackHistoryEntry& entry) const;
    std::vector<ReplyTarget> replyTargets(const std::vector<FeedbackHistoryEntry>& entries) const;

    // --- Visit ------------------------------------------------------------
    void pinUnreadEntries(const std::vector<FeedbackHistoryEntry>& entries);
    void stepNewReply(const std::vector<FeedbackHistoryEntry>& entries, bool forward);
    void jump(const std::vector<FeedbackHistoryEntry>& entries, const ReplyTarget& target);
    /// A request to show an entry (and a reply of it); nothing when the entry is gone.
    void handleFocus(const std::vector<FeedbackHistoryEntry>& entries, const ula::Uuid& entryID,
                     std::optional<std::int64_t> replyID);
    void showNavigationHint(const std::string& text);
    void setShowsAllHistory(bool value);
    void setExpandedEntryID(std::optional<ula::Uuid> id);
    /// The view left the screen: pins, session replies and the current target go.
    void endVisit();
    /// After the history was cleared.
    void historyCleared();

    bool showsAllHistory() const { return showsAll; }
    const std::optional<ula::Uuid>& expandedEntryID() const { return expanded; }
    const std::set<ula::Uuid>& pinnedEntryIDs() const { return pinned; }
    const std::set<std::int64_t>& sessionNewReplyIDs() const { return sessionNew; }
    const std::optional<ReplyTarget>& currentTarget() const { return current; }
    const std::optional<std::int64_t>& highlightedReplyID() const { return highlighted; }
    const std::optional<std::string>& navigationHint() const { return hint; }

private:
    bool important(const FeedbackHistoryEntry& entry) const;
    void changed();

    FeedbackLater later;
    bool showsAll = false;
    std::optional<ula::Uuid> expanded;
    std::set<ula::Uuid> pinned;
    std::set<std::int64_t> sessionNew;
    std::optional<ReplyTarget> current;
    std::optional<std::int64_t> highlighted;
    std::optional<std::string> hint;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

/// A rectangle in window coordinates.
struct FeedbackRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool isZero() const { return x == 0 && y == 0 && width == 0 && height == 0; }
};

/// Whether an unread reply card counts as looked at: its window is active and
/// at least half of the card, or 80 pixels of it if that is less, lies in the
/// visible area. Without a visible area, or before the card was measured, it counts.
bool feedbackReplyIsVisibleEnough(bool isUnread, bool windowIsActive, const std::optional<FeedbackRect>& viewport,
                                  const FeedbackRect& frame);

/// One card's seen timer: visible enough for one second without a break runs
/// `onSeen` once; every change of visibility starts the second again.
class FeedbackSeenTimer {
public:
    static constexpr double seenSeconds = 1;

    FeedbackSeenTimer(FeedbackLater later, std::function<void()> onSeen);
    ~FeedbackSeenTimer();
    void visibilityChanged(bool visibleEnough);
    void cancel();

private:
    FeedbackLater later;
    std::function<void()> onSeen;
    std::shared_ptr<std::uint64_t> generation = std::make_shared<std::uint64_t>(0);
};

} // namespace orv::ui
