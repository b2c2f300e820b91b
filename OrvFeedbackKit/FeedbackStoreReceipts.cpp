// The feedback store's side of support's replies: marking them seen, the
// debounced delivery of read receipts (grouped by the second they were read
// in), answering a ticket, refreshing a ticket's status and messages, and
// publishing notices of new replies.

#include "OrvFeedbackKit/FeedbackStore.hpp"

#include "Platform/Executor.hpp"

#include <algorithm>
#include <cmath>

namespace orv {

// --- Seen replies and read receipts ----------------------------------------------

void FeedbackStore::markRepliesSeen(const std::vector<std::int64_t>& replyIDs, const FeedbackHistoryEntry& entry) {
    // Only a non-empty result from the history restarts the debounce, so marking that yields
    // nothing leaves a running timer alone.
    if (!historyRef->markSeen(entry.id, replyIDs, now(), readReceipts).empty()) scheduleReadReceiptFlush();
}

void FeedbackStore::markAllRepliesRead() {
    if (historyRef->markAllSeen(now(), readReceipts) > 0) scheduleReadReceiptFlush();
}

void FeedbackStore::scheduleReadReceiptFlush() {
    if (!readReceipts) return;
    if (receiptFlushTimer) timers.cancel(*receiptFlushTimer);
    receiptFlushTimer = timers.after(platform::seconds(readReceiptFlushDelay), [weak = weak_from_this()] {
        // The timer only posts to the main executor, because the store's members may be touched
        // nowhere else. The weak pointer lets the store go away while the timer or the posted task
        // is still waiting.
        platform::mainExecutor().post([weak] {
            auto self = weak.lock();
            // A posted task can still run after a newer timer was set. It then clears that timer's
            // id and flushes, and the later task finds no id and returns.
            if (!self || !self->receiptFlushTimer) return;
            self->receiptFlushTimer.reset();
            self->flushReadReceipts();
        });
    });
}

void FeedbackStore::flushReadReceipts(Done done) {
    // Switched off or offline, the receipts stay pending in the history. Nothing is rearmed here;
    // a later flush, such as the one ending each reply check, picks them up.
    if (!readReceipts || !online) {
        if (done) done();
        return;
    }
    // The ids are copied because the flush spans several network calls, during which the history's
    // entries can change.
    std::vector<ula::Uuid> ids;
    for (const auto& entry : entries()) ids.push_back(entry.id);
    flushEntries(std::move(ids), 0, std::move(done));
}

// Walks the tickets one at a time: the loop passes over entries with nothing to deliver, starts
// one request chain and returns, and that chain's completion calls back in with the next index.
void FeedbackStore::flushEntries(std::vector<ula::Uuid> entryIDs, std::size_t index, Done done) {
    for (; index < entryIDs.size(); ++index) {
        // Looked up again at each step, since the entry may have been removed while an earlier
        // ticket's receipts were being sent.
        const auto* entry = historyRef->entry(entryIDs[index]);
        if (!entry || entry->pendingReadReceipts.empty() || !entry->ticketID ||
            entry->delivery != FeedbackHistoryEntry::Delivery::sent || entry->isUnreachable)
            continue;
        auto token = tokenFor(*entry);
        // Without a signed-in account or a token of the ticket's own there is nothing to authorise
        // the request with, so the receipts keep waiting.
        if (!authenticated && !token) continue;
        // One request per second in which replies were read, earliest first.
        std::map<std::int64_t, ReceiptGroup> bySecond;
        for (const auto& receipt : entry->pendingReadReceipts) {
            // Rounds to the nearest second: replies read at 99.6 s and 100.4 s both fall under 100
            // and share one request, which carries the earlier time, 99.6 s.
            const auto second = std::llround(std::chrono::duration<double>(receipt.readAt.time_since_epoch()).count());
            auto [it, added] = bySecond.try_emplace(second, ReceiptGroup{{}, receipt.readAt});
            it->second.messageIDs.push_back(receipt.messageID);
            it->second.readAt = std::min(it->second.readAt, receipt.readAt);
        }
        std::vector<ReceiptGroup> groups;
        for (auto& [second, group] : bySecond) groups.push_back(std::move(group));
        flushGroups(entry->id, *entry->ticketID, std::move(token), std::move(groups), 0, false,
                    [weak = weak_from_this(), entryIDs = std::move(entryIDs), index, done](bool stopFlush) mutable {
                        auto self = weak.lock();
                        if (!self) return;
                        if (stopFlush) {
                            if (done) done();
                            return;
                        }
                        self->flushEntries(std::move(entryIDs), index + 1, std::move(done));
                    });
        return;
    }
    if (done) done();
}

// Sends one group per call and calls itself for the next. done(false) lets the flush go on to the
// next ticket, done(true) ends the whole flush.
void FeedbackStore::flushGroups(ula::Uuid entryID, std::int64_t ticketID, std::optional<std::string> token,
                                std::vector<ReceiptGroup> groups, std::size_t index, bool withoutBearer,
                                std::function<void(bool stopFlush)> done) {
    if (index >= groups.size()) {
        done(false);
        return;
    }
    const auto group = groups[index];
    offMain<Nothing>(
        [client = client, ticketID, token, group,
         bearerToken = withoutBearer ? std::nullopt : bearer()](std::stop_token stop) {
            client->sendReadReceipts(ticketID, token, group.messageIDs, group.readAt, bearerToken, stop);
            return Nothing{};
        },
        [=](FeedbackStore& self, Outcome<Nothing> outcome) {
            auto next = [&] {
                // Receipts leave the history only once their own group is settled, so an
                // interruption between groups loses none of the remaining ones. The next group
                // starts with the account's token again, even if this one needed the fallback.
                self.historyRef->removePendingReadReceipts(group.messageIDs, entryID);
                self.flushGroups(entryID, ticketID, token, groups, index + 1, false, done);
            };
            if (outcome.value) {
                next();
                return;
            }
            const auto failure = failureOf(outcome.error);
            const auto& error = failure.error;
            // Offline, rate limited, cancelled or an unknown error would likely hit the other
            // tickets too, so the flush stops and everything unsent stays pending.
            if (!error || error->errorCase != FeedbackError::Case::invalid) {
                done(true);
                return;
            }
            // An invalid request without a status counts as 0, matches none of the cases below and
            // is dropped like other final refusals.
            const auto status = error->httpStatus.value_or(0);
            // The same index is sent again with withoutBearer set, and that flag also keeps a
            // second 401 from repeating the attempt.
            if (status == 401 && !withoutBearer && token && self.authenticated) {
                // The account's token was refused; the ticket's own token may still do.
                self.flushGroups(entryID, ticketID, token, groups, index, true, done);
                return;
            }
            // Here the ticket's remaining groups are skipped but stay pending, and the flush moves
            // on to the next ticket.
            if (status == 401 || status == 404 || status == 405) {
                done(false);
                return;
            }
            next(); // refused for good: these receipts are dropped
        });
}

// --- Answers ------------------------------------------------------------------------

void FeedbackStore::sendReply(const std::string& text, const FeedbackHistoryEntry& entry,
                              std::function<void(bool)> done) {
    const auto trimmed = trimmedFeedbackText(text);
    if (!entry.ticketID || !canCheckStatus(entry) || trimmed.empty()) {
        if (done) done(false);
        return;
    }
    if (!online) {
        // Offline shows up as the entry's error without a request being tried; the text is not
        // queued, so the caller has to keep it.
        setEntryError(entry.id, FeedbackError::offline());
        if (done) done(false);
        return;
    }
    const auto entryID = entry.id;
    const auto ticketID = *entry.ticketID;
    // Both tokens are read here, on the main executor, and captured by value, so the worker thread
    // never reads the store.
    offMain<Nothing>(
        [client = client, ticketID, token = tokenFor(entry), trimmed, bearerToken = bearer()](std::stop_token stop) {
            client->postMessage(ticketID, token, trimmed, bearerToken, stop);
            return Nothing{};
        },
        [entryID, done](FeedbackStore& self, Outcome<Nothing> outcome) {
            if (!outcome.value) {
                self.setEntryError(entryID, failureOf(outcome.error).asFeedbackError());
                if (done) done(false);
                return;
            }
            self.setEntryError(entryID, std::nullopt);
            self.historyRef->recordUserMessage(entryID, self.now());
            // The entry may have been removed while the answer was under way. The answer did reach
            // the service, so the result is still true.
            const auto* current = self.historyRef->entry(entryID);
            if (!current) {
                if (done) done(true);
                return;
            }
            // Reports true even when this refresh fails: only the refresh failed, and it leaves
            // its own entry error.
            self.refreshStatus(*current, [done] {
                if (done) done(true);
            });
        });
}

// --- Status refresh ----------------------------------------------------------------

void FeedbackStore::refreshStatus(const FeedbackHistoryEntry& entry, Done done) {
    // A second refresh of the same entry returns at once and calls done without waiting for the
    // one under way.
    if (!entry.ticketID || !canCheckStatus(entry) || refreshing.contains(entry.id)) {
        if (done) done();
        return;
    }
    const auto entryID = entry.id;
    const auto ticketID = *entry.ticketID;
    refreshing.insert(entryID);
    notify(Property::refreshingEntryIDs);
    using Answer = std::pair<FeedbackTicket, std::vector<FeedbackMessage>>;
    offMain<Answer>(
        [client = client, ticketID, token = tokenFor(entry), bearerToken = bearer()](std::stop_token stop) {
            // If either call throws, neither result is applied, so the history never takes the
            // ticket from this refresh without its messages.
            auto ticket = client->fetchTicket(ticketID, token, bearerToken, stop);
            auto messages = client->fetchMessages(ticketID, token, bearerToken, stop);
            return Answer{std::move(ticket), std::move(messages)};
        },
        [entryID, done](FeedbackStore& self, Outcome<Answer> outcome) {
            auto finish = [entryID, done](FeedbackStore& store) {
                store.refreshing.erase(entryID);
                store.notify(Property::refreshingEntryIDs);
                if (done) done();
            };
            if (!outcome.value) {
                self.setEntryError(entryID, failureOf(outcome.error).asFeedbackError());
                finish(self);
                return;
            }
            // Must come before publishNewReplies, which finds new replies by reading the history.
            // The entry stays in the refreshing set until the notices have been handled.
            self.historyRef->apply(outcome.value->first, outcome.value->second, entryID);
            self.setEntryError(entryID, std::nullopt);
            self.publishNewReplies([weak = self.weak_from_this(), finish] {
                if (auto store = weak.lock()) finish(*store);
            });
        });
}

void FeedbackStore::refreshStatuses(std::size_t limit, Done done) {
    if (!online) {
        if (done) done();
        return;
    }
    std::vector<FeedbackHistoryEntry> chosen;
    for (const auto& entry : entries()) {
        // Tested before adding, so a limit of 0 chooses nothing; otherwise the first matching
        // entries in history order are taken.
        if (chosen.size() >= limit) break;
        if (canCheckStatus(entry)) chosen.push_back(entry);
    }
    refreshNext(std::move(chosen), 0, std::move(done));
}

void FeedbackStore::refreshNext(std::vector<FeedbackHistoryEntry> chosen, std::size_t index, Done done) {
    if (index >= chosen.size()) {
        if (done) done();
        return;
    }
    // A copy, because the list is moved into the completion while refreshStatus still works with
    // the entry.
    const auto entry = chosen[index];
    refreshStatus(entry, [weak = weak_from_this(), chosen = std::move(chosen), index, done]() mutable {
        if (auto self = weak.lock()) self->refreshNext(std::move(chosen), index + 1, std::move(done));
    });
}

// --- New-reply notices ---------------------------------------------------------------

void FeedbackStore::publishNewReplies(Done done) {
    std::vector<FeedbackReplyNotice> notices;
    for (const auto& entry : entries()) {
        if (!entry.ticketID) continue;
        std::vector<std::int64_t> ids;
        for (auto id : entry.unreadReplyIDsInOrder())
            if (!entry.notifiedReplyIDs.contains(id)) ids.push_back(id);
        if (!ids.empty())
            notices.push_back({entry.id, *entry.ticketID, std::move(ids), categoryTitle(entry.category)});
    }
    if (notices.empty()) {
        if (done) done();
        return;
    }
    // Marked before anyone is told, so an observer that triggers another publish does not get the
    // same replies twice.
    for (const auto& notice : notices) historyRef->markNotified(notice.entryID, notice.replyIDs);
    // Iterating over a copy lets an observer add or remove observers from within its own call.
    auto current = noticeObservers;
    for (auto& [id, observer] : current) observer(notices);
    if (replyNoticeHandler) {
        // With a handler installed, done waits for the handler to report back, and so does a
        // refresh or reply check that is waiting on it.
        replyNoticeHandler(notices, [done] {
            if (done) done();
        });
        return;
    }
    if (done) done();
}

} // namespace orv
