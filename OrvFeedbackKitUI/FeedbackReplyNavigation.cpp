/*
 * Orders history entries, steps through their new replies and decides when a reply card counts as
 * seen. Callers pass in the current history; the object keeps the ids of what was new during the
 * visit, so a reply stays a step target after it was read. Stepping and focus requests pin the
 * unread entries first and, when there is a reply to go to, end in jump(), which updates the
 * state, reports it through onChange and then asks for scrolling.
 */
#include "OrvFeedbackKitUI/FeedbackReplyNavigation.hpp"

#include <algorithm>

namespace orv::ui {

std::string feedbackEntryAnchor(const ula::Uuid& entryID) {
    return "orv-feedback-entry-" + entryID.toString();
}
std::string feedbackReplyAnchor(std::int64_t replyID) {
    return "orv-feedback-reply-" + std::to_string(replyID);
}

FeedbackReplyNavigation::FeedbackReplyNavigation(FeedbackLater later) : later(std::move(later)) {}

void FeedbackReplyNavigation::changed() {
    if (onChange) onChange();
}

bool FeedbackReplyNavigation::important(const FeedbackHistoryEntry& entry) const {
    return entry.hasUnreadReplies() || pinned.contains(entry.id);
}

std::vector<FeedbackHistoryEntry>
FeedbackReplyNavigation::orderedEntries(const std::vector<FeedbackHistoryEntry>& entries) const {
    auto ordered = entries;
    // Stable, so both groups keep the history's order. Pinned entries count as important, so
    // reading their replies does not move them out of the leading group.
    std::stable_partition(ordered.begin(), ordered.end(), [&](const auto& entry) { return important(entry); });
    return ordered;
}

std::vector<FeedbackHistoryEntry>
FeedbackReplyNavigation::visibleEntries(const std::vector<FeedbackHistoryEntry>& entries) const {
    auto ordered = orderedEntries(entries);
    if (showsAll) return ordered;
    const auto importantCount = static_cast<std::size_t>(
        std::count_if(ordered.begin(), ordered.end(), [&](const auto& entry) { return important(entry); }));
    // With five entries of which one is important, two others fill up the three rows; with four
    // important ones no other is added and all four show. The min below covers a history shorter
    // than that.
    const auto others = importantCount >= collapsedRows ? 0 : collapsedRows - importantCount;
    ordered.resize(std::min(ordered.size(), importantCount + others));
    return ordered;
}

// Loaded replies come first in their own order, then unread ids not among them, so a reply can be
// stepped to before it is loaded. With 5 and 9 loaded, 5 read during this visit, and 9 and 12
// unread, the targets are 5, 9, 12.
std::vector<ReplyTarget> FeedbackReplyNavigation::replyTargets(const FeedbackHistoryEntry& entry) const {
    const auto unread = entry.unreadReplyIDs();
    std::vector<ReplyTarget> targets;
    std::set<std::int64_t> kept;
    for (const auto& reply : entry.replies)
        if ((unread.contains(reply.id) || sessionNew.contains(reply.id)) && kept.insert(reply.id).second)
            targets.push_back({entry.id, reply.id});
    for (const auto id : unread) // ascending: a std::set
        if (!kept.contains(id)) targets.push_back({entry.id, id});
    return targets;
}

std::vector<ReplyTarget> FeedbackReplyNavigation::replyTargets(const std::vector<FeedbackHistoryEntry>& entries) const {
    std::vector<ReplyTarget> all;
    for (const auto& entry : orderedEntries(entries)) {
        auto targets = replyTargets(entry);
        all.insert(all.end(), targets.begin(), targets.end());
    }
    return all;
}

// Ids are only added here, not removed once read, which keeps the target list steady while
// stepping. Repeated calls with the same history add nothing and do not call onChange.
void FeedbackReplyNavigation::pinUnreadEntries(const std::vector<FeedbackHistoryEntry>& entries) {
    bool grew = false;
    for (const auto& entry : entries) {
        if (!entry.hasUnreadReplies()) continue;
        grew |= pinned.insert(entry.id).second;
        for (const auto id : entry.unreadReplyIDs()) grew |= sessionNew.insert(id).second;
    }
    if (grew) changed();
}

void FeedbackReplyNavigation::stepNewReply(const std::vector<FeedbackHistoryEntry>& entries, bool forward) {
    pinUnreadEntries(entries);
    const auto targets = replyTargets(entries);
    if (targets.empty()) {
        showNavigationHint("No more new replies.");
        return;
    }
    std::optional<ReplyTarget> candidate;
    const auto at = current ? std::find(targets.begin(), targets.end(), *current) : targets.end();
    if (at != targets.end()) {
        const auto index = static_cast<std::size_t>(at - targets.begin());
        if (forward && index + 1 < targets.size()) candidate = targets[index + 1];
        if (!forward && index > 0) candidate = targets[index - 1];
    } else if (forward) {
        // Without a position in the list, forward starts at the first reply still unread, passing
        // over those read earlier in the visit; if none is unread, it starts at the front.
        candidate = targets.front();
        for (const auto& target : targets) {
            const auto entry =
                std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == target.entryID; });
            if (entry != entries.end() && entry->unreadReplyIDs().contains(target.replyID)) {
                candidate = target;
                break;
            }
        }
    } else {
        candidate = targets.back();
    }
    if (!candidate) {
        showNavigationHint(forward ? "No more new replies." : "No earlier new replies.");
        return;
    }
    jump(entries, *candidate);
}

void FeedbackReplyNavigation::jump(const std::vector<FeedbackHistoryEntry>& entries, const ReplyTarget& target) {
    current = target;
    hint.reset();
    const auto visible = visibleEntries(entries);
    if (std::none_of(visible.begin(), visible.end(), [&](const auto& e) { return e.id == target.entryID; }))
        showsAll = true;
    expanded = target.entryID;
    highlighted = target.replyID;
    // Reported before any scrolling, so a listener can show and expand the entry before its anchor
    // is asked for.
    changed();

    const auto entry =
        std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == target.entryID; });
    const bool loaded =
        entry != entries.end() && std::any_of(entry->replies.begin(), entry->replies.end(),
                                              [&](const auto& reply) { return reply.id == target.replyID; });
    if (loaded) {
        if (onScroll) onScroll(feedbackReplyAnchor(target.replyID));
    } else {
        if (onScroll) onScroll(feedbackEntryAnchor(target.entryID));
        // The reply is not loaded: the entry is scrolled to now, the reply once the refresh runs
        // this callback. The weak pointer expires with this object, so a late callback does not
        // touch a dead one.
        if (entry != entries.end() && onRefresh)
            onRefresh(target.entryID, [weak = std::weak_ptr<bool>(alive), this, replyID = target.replyID] {
                if (weak.lock() && onScroll) onScroll(feedbackReplyAnchor(replyID));
            });
    }
    // After a jump to reply 7 and, a second later, one to reply 9, the timer for 7 finds 9
    // highlighted and leaves it alone.
    later(hintSeconds, [weak = std::weak_ptr<bool>(alive), this, replyID = target.replyID] {
        if (!weak.lock() || highlighted != replyID) return;
        highlighted.reset();
        changed();
    });
}

void FeedbackReplyNavigation::handleFocus(const std::vector<FeedbackHistoryEntry>& entries, const ula::Uuid& entryID,
                                          std::optional<std::int64_t> replyID) {
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == entryID; });
    if (entry == entries.end()) return;
    pinUnreadEntries(entries);
    // An entry with nothing unread is pinned too, which puts it among the rows shown while
    // collapsed.
    if (pinned.insert(entryID).second) changed();
    const auto reply = replyID ? replyID : entry->firstUnreadReplyID();
    if (!reply) {
        expanded = entryID;
        changed();
        if (onScroll) onScroll(feedbackEntryAnchor(entryID));
        return;
    }
    jump(entries, {entryID, *reply});
}

void FeedbackReplyNavigation::showNavigationHint(const std::string& text) {
    hint = text;
    changed();
    if (onAnnounce) onAnnounce(text);
    later(hintSeconds, [weak = std::weak_ptr<bool>(alive), this, text] {
        if (!weak.lock() || hint != text) return;
        hint.reset();
        changed();
    });
}

void FeedbackReplyNavigation::setShowsAllHistory(bool value) {
    if (value == showsAll) return;
    showsAll = value;
    changed();
}

void FeedbackReplyNavigation::setExpandedEntryID(std::optional<ula::Uuid> id) {
    if (id == expanded) return;
    expanded = id;
    changed();
}

void FeedbackReplyNavigation::endVisit() {
    pinned.clear();
    sessionNew.clear();
    current.reset();
    changed();
}

void FeedbackReplyNavigation::historyCleared() {
    showsAll = false;
    expanded.reset();
    changed();
}

// --- Seen rule ---------------------------------------------------------------

bool feedbackReplyIsVisibleEnough(bool isUnread, bool windowIsActive, const std::optional<FeedbackRect>& viewport,
                                  const FeedbackRect& frame) {
    if (!isUnread || !windowIsActive) return false;
    if (!viewport || frame.isZero()) return true;
    const double top = std::max(frame.y, viewport->y);
    const double bottom = std::min(frame.y + frame.height, viewport->y + viewport->height);
    const double left = std::max(frame.x, viewport->x);
    const double right = std::min(frame.x + frame.width, viewport->x + viewport->width);
    if (bottom <= top || right <= left) return false;
    // Sideways any overlap is enough; the height decides. A card 300 high needs 80 showing, one
    // 100 high needs 50. Both rectangles must be in the same coordinates, as nothing is converted
    // here.
    return bottom - top >= std::min(80.0, frame.height / 2);
}

FeedbackSeenTimer::FeedbackSeenTimer(FeedbackLater later, std::function<void()> onSeen)
    : later(std::move(later)), onSeen(std::move(onSeen)) {}

FeedbackSeenTimer::~FeedbackSeenTimer() {
    cancel();
}

// Work already handed to later cannot be withdrawn, so raising the number makes it stale instead.
void FeedbackSeenTimer::cancel() {
    ++*generation;
}

// Visible at 0 s, hidden at 0.4 and visible at 0.6 raise the number to 1, 2 and 3: the work due at
// 1.0 expects 1 and does nothing, the one due at 1.6 expects 3 and calls onSeen.
void FeedbackSeenTimer::visibilityChanged(bool visibleEnough) {
    cancel();
    if (!visibleEnough) return;
    later(seenSeconds, [weak = std::weak_ptr<std::uint64_t>(generation), expected = *generation, seen = onSeen] {
        const auto current = weak.lock();
        if (current && *current == expected && seen) seen();
    });
}

} // namespace orv::ui
