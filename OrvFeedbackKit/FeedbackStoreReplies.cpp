// The feedback store's reply checks: which tickets are watched and how urgent
// each is, when the next check is due, the gate that lets a check request run
// or skips it with its reason, the batched check with its error handling
// (per-ticket tokens, servers without the batch endpoint, rate limits,
// back-off, cancellation), the report, and the upkeep of the reply scheduler.

#include "OrvFeedbackKit/FeedbackStore.hpp"

#include "Platform/Executor.hpp"
#include "UlaTools/Log.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orv {
namespace {

// Seconds.
constexpr double repliesDay = 86'400;
// Up to this age of the user's last activity a waiting ticket keeps the one-hour cap; afterwards
// the configured interval applies alone.
constexpr double repliesWeek = 604'800;
// 30 days after its last activity a closed ticket is no longer watched.
constexpr double repliesClosedWatch = 2'592'000;
constexpr double repliesFreshCap = 1'800;
constexpr double repliesRecentCap = 3'600;
// Least time since the last check before activation, the menu or a regained connection may start
// another while a ticket is waiting.
constexpr double repliesWaitingThrottle = 120;
constexpr double repliesAnsweredThrottle = 900;
// Doubles with each failure in a row: 900, 1800, 3600, 7200 and 14,400 s, then the maximum of
// 21,600 s from the sixth on.
constexpr double repliesBackoffBase = 900;
constexpr double repliesBackoffMax = 21'600;
constexpr double repliesFormThrottle = 30;
constexpr double repliesWakeGrace = 30;
// Least gap after a timer check that was blocked. An overdue date is scheduled for now, so without
// the gap a blocked timer would be due again immediately.
constexpr double repliesSkippedTimerGap = 300;
constexpr double repliesMinPollAfter = 600;
constexpr double repliesTimerEarliness = 1;
constexpr double repliesToleranceFraction = 0.1;
constexpr std::size_t repliesLegacyRefreshLimit = 10;

double repliesSecondsBetween(platform::WallTime from, platform::WallTime to) {
    return std::chrono::duration<double>(to - from).count();
}

platform::WallTime repliesPlus(platform::WallTime time, double seconds) {
    return time + std::chrono::duration_cast<platform::WallTime::duration>(std::chrono::duration<double>(seconds));
}

} // namespace

// --- Rules per entry -----------------------------------------------------------

bool FeedbackStore::shouldWatchReplies(const FeedbackHistoryEntry& entry) const {
    // Only delivered feedback with a ticket can get a reply, and callers rely on this check when
    // they read the ticket id of a watched entry.
    if (entry.delivery != FeedbackHistoryEntry::Delivery::sent || !entry.ticketID) return false;
    const auto current = now();
    // An unreachable ticket is tried again once a day; one never refreshed is due straight away.
    if (entry.isUnreachable)
        return !entry.lastRefreshedAt || repliesSecondsBetween(*entry.lastRefreshedAt, current) >= repliesDay;
    // A missing status counts as open. A closed ticket stays watched for a while because support
    // may still write to it.
    return !entry.status || *entry.status != "closed" ||
           repliesSecondsBetween(entry.lastActivityAt(), current) <= repliesClosedWatch;
}

std::optional<FollowUp> FeedbackStore::followUp(const FeedbackHistoryEntry& entry) const {
    if (!shouldWatchReplies(entry)) return std::nullopt;
    if (entry.status == "closed") return FollowUp::closed;
    if (entry.isWaitingForSupport()) return FollowUp::waiting;
    return FollowUp::answered;
}

// The most urgent follow-up over the history, which relies on FollowUp's values being ordered by
// urgency. Unreachable tickets are left out, so they do not make the triggers eager.
std::optional<FollowUp> FeedbackStore::overallFollowUp() const {
    std::optional<FollowUp> highest;
    for (const auto& entry : entries()) {
        if (entry.isUnreachable) continue;
        if (auto value = followUp(entry); value && (!highest || *value > *highest)) highest = value;
    }
    return highest;
}

std::optional<double> FeedbackStore::replyCheckInterval(const FeedbackHistoryEntry& entry) const {
    const double interval = config.replyCheckInterval;
    if (!shouldWatchReplies(entry)) return std::nullopt;
    if (entry.isUnreachable) return interval;
    switch (*followUp(entry)) {
    // A closed ticket asks for no checks of its own; it is only included when a launch or an
    // opened view starts one.
    case FollowUp::closed: return std::nullopt;
    case FollowUp::answered: return interval;
    case FollowUp::waiting: {
        const double age = repliesSecondsBetween(entry.lastUserActivityAt(), now());
        // With a configured interval of 7200 s, a waiting ticket is checked every 1800 s on the
        // first day, every 3600 s up to a week and every 7200 s after that. A configured 900 s is
        // kept throughout, as the caps only shorten.
        if (age < repliesDay) return std::min(interval, repliesFreshCap);
        if (age < repliesWeek) return std::min(interval, repliesRecentCap);
        return interval;
    }
    }
    std::abort();
}

std::optional<double> FeedbackStore::shortestReplyCheckInterval() const {
    std::optional<double> shortest;
    for (const auto& entry : entries())
        if (auto interval = replyCheckInterval(entry); interval && (!shortest || *interval < *shortest))
            shortest = interval;
    return shortest;
}

// --- Due times ------------------------------------------------------------------

std::optional<platform::WallTime> FeedbackStore::replyCheckBaseDate() const {
    // The user's own activity moves the base forward: checked at 12:00 and written to at 12:20, a
    // ticket with a 30 minute interval is due at 12:50, not 12:30. Before the first check the
    // store's creation time stands in.
    auto base = lastCheckAt.value_or(createdAt);
    for (const auto& entry : entries())
        if (shouldWatchReplies(entry)) base = std::max(base, entry.lastUserActivityAt());
    return base;
}

std::optional<platform::WallTime> FeedbackStore::nextReplyCheckAt() const {
    std::optional<platform::WallTime> earliest;
    auto consider = [&](platform::WallTime candidate) {
        if (!earliest || candidate < *earliest) earliest = candidate;
    };
    // The service's advised pause replaces the shortest interval, whether longer or shorter. The
    // base date is always set, so it can be dereferenced here.
    if (auto shortest = shortestReplyCheckInterval())
        consider(repliesPlus(*replyCheckBaseDate(), pollAfter.value_or(*shortest)));
    // Unreachable tickets add their daily retry even while shouldWatchReplies still turns them
    // down; otherwise a history holding only such tickets would have no due date.
    for (const auto& entry : entries())
        if (entry.isUnreachable && entry.delivery == FeedbackHistoryEntry::Delivery::sent && entry.ticketID &&
            entry.lastRefreshedAt)
            consider(repliesPlus(*entry.lastRefreshedAt, repliesDay));
    if (!earliest) return std::nullopt;
    // Back-off and rate limit can only push the date later. Without a ticket to check they do not
    // create one, hence the early return above.
    if (backoffUntil && *backoffUntil > *earliest) earliest = backoffUntil;
    if (rateLimitedUntilDate && *rateLimitedUntilDate > *earliest) earliest = rateLimitedUntilDate;
    return earliest;
}

// Holds only when the service asks for a longer pause than the store's own interval: with 1800 s
// of its own and 3600 s advised, a check at 12:00 blocks until 13:00.
std::optional<platform::WallTime> FeedbackStore::serverThrottleUntil() const {
    const auto shortest = shortestReplyCheckInterval();
    if (!pollAfter || !lastCheckAt || !shortest || !(*shortest < *pollAfter)) return std::nullopt;
    return repliesPlus(*lastCheckAt, *pollAfter);
}

// Turns the due date into the one to arm: an overdue date becomes now, then the gap after a
// blocked timer and the grace after waking may move it later.
std::optional<platform::WallTime> FeedbackStore::scheduledReplyCheckDate() const {
    auto next = nextReplyCheckAt();
    if (!next) return std::nullopt;
    auto date = std::max(now(), *next);
    if (skippedTimerAt) date = std::max(date, repliesPlus(*skippedTimerAt, repliesSkippedTimerGap));
    if (wakeGraceUntil) date = std::max(date, *wakeGraceUntil);
    return date;
}

// --- Scheduler upkeep -----------------------------------------------------------

void FeedbackStore::rearmScheduler() {
    if (!scheduler) return;
    // The timer may drift by a tenth of the interval, 180 s for 1800 s. With neither an advised
    // pause nor an interval, as when only a daily retry is left, the tolerance is 0.
    const double interval = pollAfter.value_or(shortestReplyCheckInterval().value_or(0));
    scheduler->schedule(scheduledReplyCheckDate(), repliesToleranceFraction * interval);
}

void FeedbackStore::updateReplyScheduler(bool launchCheck) {
    if (!replyChecksEnabled) return;
    const auto current = now();
    // Wider than shouldWatchReplies: an unreachable ticket counts between its daily tries as well,
    // so the scheduler survives until the next one.
    const bool needed = std::any_of(entries().begin(), entries().end(), [&](const FeedbackHistoryEntry& e) {
        if (e.delivery != FeedbackHistoryEntry::Delivery::sent || !e.ticketID) return false;
        return e.isUnreachable || !e.status || *e.status != "closed" ||
               repliesSecondsBetween(e.lastActivityAt(), current) <= repliesClosedWatch;
    });
    if (!needed) {
        if (scheduler) scheduler->stop();
        scheduler.reset();
        return;
    }
    if (!scheduler) {
        // The store owns the scheduler, so a strong pointer in its callbacks would form a cycle
        // and keep both alive.
        std::weak_ptr<FeedbackStore> weak = weak_from_this();
        scheduler = FeedbackReplyScheduler::create(
            replySchedulerLaunchDelay,
            [weak](ReplyCheckTrigger trigger) {
                if (auto self = weak.lock()) self->checkForReplies(trigger);
            },
            [weak] {
                if (auto self = weak.lock()) self->handleWake();
            },
            timers);
        // The launch check goes only with a newly made scheduler; later calls just rearm the
        // existing one.
        scheduler->start(launchCheck);
    }
    rearmScheduler();
}

void FeedbackStore::startReplyChecks() {
    if (replyChecksEnabled || !config.checksForReplies) return;
    // Set first, because updateReplyScheduler returns without doing anything until this is true.
    // It also makes a second call a no-op.
    replyChecksEnabled = true;
    updateReplyScheduler(true);
}

void FeedbackStore::handleWake() {
    // Delays the scheduled timer only. The gate does not look at it, so a manual check runs right
    // after waking.
    wakeGraceUntil = repliesPlus(now(), repliesWakeGrace);
    rearmScheduler();
}

void FeedbackStore::menuDidOpen() {
    platform::mainExecutor().post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->checkForReplies(ReplyCheckTrigger::menuOpened);
    });
}

void FeedbackStore::cancelReplyCheck() {
    // Only requests the stop. The token goes to the batch request alone, whose cancelled outcome
    // then ends the check; message fetches, notices and receipts that follow do not see it.
    if (checkStop) checkStop->request_stop();
}

// --- The gate -------------------------------------------------------------------

std::optional<std::string> FeedbackStore::replyCheckSkipReason(ReplyCheckTrigger trigger,
                                                               platform::WallTime at) const {
    using T = ReplyCheckTrigger;
    if (!online) return "offline";
    // Checking stays true until receipts are flushed and the report is made, so there is one check
    // at a time, whatever the trigger.
    if (checking) return "busy";
    if (std::none_of(entries().begin(), entries().end(), [&](const auto& e) { return shouldWatchReplies(e); }))
        return "no-tickets";
    // The order matters from here on: a rate limit holds for manual checks too, while back-off and
    // the throttles below do not.
    if (rateLimitedUntilDate && at < *rateLimitedUntilDate) return "rate-limited";
    if (trigger == T::manual) return std::nullopt;
    // Opening the view passes the back-off, so the user sees current replies, subject to the 30 s
    // throttle.
    if (backoffUntil && at < *backoffUntil && trigger != T::viewAppeared) return "backoff";
    // A store that has not checked yet counts as infinitely long ago, so no elapsed-time throttle
    // applies.
    const double elapsed = lastCheckAt ? repliesSecondsBetween(*lastCheckAt, at)
                                       : std::numeric_limits<double>::infinity();
    const auto overall = overallFollowUp();
    const auto throttle = serverThrottleUntil();
    switch (trigger) {
    case T::launch:
        if (lastCheckAt) return "launch-done";
        return std::nullopt;
    case T::activation:
    case T::menuOpened:
        // Comparing the optional also covers an empty one: no open ticket is reported as not
        // waiting.
        if (overall != FollowUp::waiting) return "not-waiting";
        if (elapsed < repliesWaitingThrottle) return "throttled";
        if (throttle && at < *throttle) return "server-throttle";
        return std::nullopt;
    case T::timer: {
        const auto next = nextReplyCheckAt();
        if (!next) return "no-schedule";
        // Allows a timer that fires a little early: due at 12:00:00 and fired at 11:59:59.5, it
        // runs; without the slack it would be skipped as not due.
        if (repliesPlus(at, repliesTimerEarliness) < *next) return "not-due";
        return std::nullopt;
    }
    case T::connectivity:
        if (!overall || *overall == FollowUp::closed) return "nothing-open";
        // A regained connection needs 2 minutes since the last check when a ticket is waiting, and
        // 15 minutes when all are answered.
        if ((*overall == FollowUp::waiting && elapsed < repliesWaitingThrottle) ||
            (*overall == FollowUp::answered && elapsed < repliesAnsweredThrottle))
            return "throttled";
        if (throttle && at < *throttle) return "server-throttle";
        return std::nullopt;
    case T::viewAppeared:
        if (elapsed < repliesFormThrottle) return "throttled";
        return std::nullopt;
    case T::manual: return std::nullopt;
    }
    std::abort();
}

void FeedbackStore::logReplySkip(ReplyCheckTrigger trigger, const std::string& reason) {
    // Only a timer blocked by some hold, such as offline or busy, starts the five-minute gap. The
    // reasons are matched by their text, so a changed string in the gate or in checkForReplies
    // must change here too.
    if (trigger == ReplyCheckTrigger::timer && reason != "not-due" && reason != "no-schedule" &&
        reason != "no-candidates")
        skippedTimerAt = now();
}

// --- The check ------------------------------------------------------------------

void FeedbackStore::checkForRepliesNow(std::function<void(bool)> done) {
    // The completion also runs when the check was skipped, so true means that no hold is set, not
    // that a check took place. A store that is gone gives false.
    checkForReplies(ReplyCheckTrigger::manual, [weak = weak_from_this(), done] {
        auto self = weak.lock();
        if (done) done(self && !self->backoffUntil && !self->rateLimitedUntilDate);
    });
}

void FeedbackStore::checkForReplies(ReplyCheckTrigger trigger, Done done) {
    const auto arrived = now();
    if (auto reason = replyCheckSkipReason(trigger, arrived)) {
        logReplySkip(trigger, *reason);
        // A skipped request still rearms, because a timer that has fired needs its next date.
        rearmScheduler();
        if (done) done();
        return;
    }
    // Set before observers are notified, so a check they request from there is turned away as
    // busy.
    checking = true;
    notify(Property::isCheckingForReplies);
    // Taken before the request, since the answers change the tickets' statuses; the report shows
    // the urgency that held at the start.
    const auto followUpAtStart = overallFollowUp();
    refreshAuthentication();

    std::vector<FeedbackTicketReference> references;
    std::set<std::int64_t> withoutToken;
    const bool includeClosed = trigger == ReplyCheckTrigger::launch || trigger == ReplyCheckTrigger::viewAppeared;
    for (const auto& entry : entries()) {
        if (!shouldWatchReplies(entry) || !canCheckStatus(entry)) continue;
        if (!includeClosed && entry.status == "closed") continue;
        auto token = tokenFor(entry);
        // Remembered for applyUpdates, which must not take an error for such a ticket as proof
        // that it is unreachable.
        if (!token) withoutToken.insert(*entry.ticketID);
        references.push_back({*entry.ticketID, std::move(token)});
    }
    // The arrival time, not the finish, and set whatever the outcome, so a failed check counts for
    // the throttles as well. Only a cancelled one is taken back.
    lastCheckAt = arrived;
    skippedTimerAt.reset();
    wakeGraceUntil.reset();
    if (references.empty()) {
        logReplySkip(trigger, "no-candidates");
        checking = false;
        notify(Property::isCheckingForReplies);
        rearmScheduler();
        if (done) done();
        return;
    }
    // A new source for each check, because a stop source that was used once stays stopped.
    checkStop.emplace();
    // Counted before the call: the same call moves the list away, and the order in which arguments
    // are evaluated is not fixed.
    const auto tickets = static_cast<std::int64_t>(references.size());
    requestUpdates(trigger, followUpAtStart, tickets, std::move(references), std::move(withoutToken), true,
                   checkStop->get_token(), std::move(done));
}

void FeedbackStore::requestUpdates(ReplyCheckTrigger trigger, std::optional<FollowUp> followUpAtStart,
                                   std::int64_t tickets, std::vector<FeedbackTicketReference> references,
                                   std::set<std::int64_t> withoutToken, bool authorized, std::stop_token stop,
                                   Done done) {
    using Outcome = FeedbackReplyCheckReport::Outcome;
    auto succeeded = [trigger, followUpAtStart, tickets, withoutToken, done](FeedbackStore& self,
                                                                            FeedbackTicketUpdateBatch batch) {
        const auto advised = batch.pollAfter;
        // The holds are cleared only after the updates are applied, including any message fetches
        // they needed.
        self.applyUpdates(std::move(batch.tickets), 0, withoutToken,
                          [weak = self.weak_from_this(), advised, trigger, followUpAtStart, tickets, done] {
                              auto store = weak.lock();
                              if (!store) return;
                              // Pauses outside [600 s, 1 day] are not taken.
                              store->pollAfter = advised && std::isfinite(*advised) &&
                                                         *advised >= repliesMinPollAfter && *advised <= repliesDay
                                                     ? advised
                                                     : std::nullopt;
                              store->failures = 0;
                              store->backoffIsFromOffline = false;
                              store->backoffUntil.reset();
                              store->rateLimitedUntilDate.reset();
                              store->afterServerPhase(trigger, followUpAtStart, tickets, Outcome::ok, std::nullopt,
                                                      done);
                          });
    };
    offMain<FeedbackTicketUpdateBatch>(
        [client = client, references, token = authorized ? bearer() : std::nullopt](std::stop_token s) {
            return client->ticketUpdates(references, token, s);
        },
        [=](FeedbackStore& self, FeedbackStore::Outcome<FeedbackTicketUpdateBatch> outcome) {
            if (outcome.value) {
                succeeded(self, std::move(*outcome.value));
                return;
            }
            const auto failure = failureOf(outcome.error);
            const auto& error = failure.error;
            const bool isInvalid = error && error->errorCase == FeedbackError::Case::invalid;
            // The account's token was refused, so the batch is sent again without it, with only
            // the tickets that have their own token. With authorized false a second 401 goes to
            // the back-off below.
            if (isInvalid && error->httpStatus == 401 && authorized) {
                std::vector<FeedbackTicketReference> withTokens;
                for (const auto& reference : references)
                    if (reference.accessToken && !reference.accessToken->empty()) withTokens.push_back(reference);
                // No ticket could be asked on its own token, so the check ends as a success with
                // an empty batch and sets no back-off.
                if (withTokens.empty()) {
                    succeeded(self, {});
                    return;
                }
                self.requestUpdates(trigger, followUpAtStart, tickets, std::move(withTokens), withoutToken, false,
                                    stop, done);
                return;
            }
            // Taken as a service without the batch endpoint: the first ten tickets are refreshed
            // one by one instead. Failures and back-off are cleared, but a rate limit and the
            // advised pause stay as they were.
            if (isInvalid && (error->httpStatus == 404 || error->httpStatus == 405)) {
                self.refreshStatuses(repliesLegacyRefreshLimit, [weak = self.weak_from_this(), trigger,
                                                                 followUpAtStart, tickets, done] {
                    auto store = weak.lock();
                    if (!store) return;
                    store->failures = 0;
                    store->backoffIsFromOffline = false;
                    store->backoffUntil.reset();
                    store->afterServerPhase(trigger, followUpAtStart, tickets, Outcome::legacyFallback,
                                            std::nullopt, done);
                });
                return;
            }
            // A rate limit with a retry time is not counted as a failure. Without that time it
            // falls through to the ordinary back-off.
            if (error && error->errorCase == FeedbackError::Case::rateLimited && error->retryAt) {
                self.rateLimitedUntilDate = error->retryAt;
                self.afterServerPhase(trigger, followUpAtStart, tickets, Outcome::rateLimited, std::nullopt, done);
                return;
            }
            if (failure.cancelled) {
                // A cancelled check does not count as done, so the throttles and the launch check
                // see the store as unchecked. The skipped-timer mark keeps the timer from starting
                // again at once.
                self.lastCheckAt.reset();
                self.skippedTimerAt = self.now();
                self.finishReplyCheck(trigger, followUpAtStart, tickets, Outcome::cancelled, std::nullopt);
                self.checking = false;
                self.notify(Property::isCheckingForReplies);
                self.rearmScheduler();
                if (done) done();
                return;
            }
            self.failures += 1;
            const double backoff =
                std::min(repliesBackoffBase * std::pow(2.0, static_cast<double>(self.failures - 1)), repliesBackoffMax);
            self.backoffUntil = repliesPlus(self.now(), backoff);
            self.backoffIsFromOffline = error && error->errorCase == FeedbackError::Case::offline;
            self.afterServerPhase(trigger, followUpAtStart, tickets, Outcome::failed, error ? error->status() : std::nullopt,
                                  done);
        },
        stop);
}

void FeedbackStore::applyUpdates(std::vector<FeedbackTicketUpdate> updates, std::size_t index,
                                 std::set<std::int64_t> withoutToken, Done done) {
    for (; index < updates.size(); ++index) {
        const auto& update = updates[index];
        // A ticket sent without a token that the service can't find is not
        // unreachable: the signed-in account may simply not reach it.
        if (update.error && withoutToken.contains(update.id)) continue;
        historyRef->apply(update);
        const auto* entry = historyRef->entry(update.id);
        if (!entry || entry->isUnreachable) continue;
        // The service announces reply ids separately from their texts. With ids 7 and 8 announced
        // and only 7 stored, the ticket's messages are fetched.
        const bool missing = std::any_of(entry->remoteReplyIDs.begin(), entry->remoteReplyIDs.end(), [&](auto id) {
            return std::none_of(entry->replies.begin(), entry->replies.end(), [&](const auto& r) { return r.id == id; });
        });
        if (!missing) continue;
        // The loop pauses here and goes on from index + 1 once the fetch is done, so messages are
        // fetched for one ticket at a time.
        fetchReplies(*entry, [weak = weak_from_this(), updates = std::move(updates), index, withoutToken, done] {
            if (auto self = weak.lock()) self->applyUpdates(std::move(updates), index + 1, withoutToken, done);
        });
        return;
    }
    if (done) done();
}

void FeedbackStore::fetchReplies(const FeedbackHistoryEntry& entry, Done done) {
    if (!entry.ticketID) {
        if (done) done();
        return;
    }
    const auto ticketID = *entry.ticketID;
    const auto entryID = entry.id;
    const auto statusAtStart = entry.status;
    offMain<std::vector<FeedbackMessage>>(
        [client = client, ticketID, token = tokenFor(entry), bearerToken = bearer()](std::stop_token stop) {
            return client->fetchMessages(ticketID, token, bearerToken, stop);
        },
        [ticketID, entryID, statusAtStart, done](FeedbackStore& self, Outcome<std::vector<FeedbackMessage>> outcome) {
            // A failed fetch is silent: the announced ids stay, so it is due again next time.
            if (outcome.value) {
                const auto* current = self.historyRef->entry(entryID);
                FeedbackTicket ticket;
                ticket.id = ticketID;
                // Only messages were fetched, yet apply takes a ticket as well, so the known
                // status is passed on to leave it unchanged. If the entry has none by now, the
                // status at the start is used, then open.
                ticket.status = (current && current->status) ? *current->status : statusAtStart.value_or("open");
                self.historyRef->apply(ticket, *outcome.value, entryID);
            }
            // Runs after a failed fetch too; otherwise applyUpdates would not go on and checking
            // would stay true.
            if (done) done();
        });
}

void FeedbackStore::afterServerPhase(ReplyCheckTrigger trigger, std::optional<FollowUp> followUpAtStart,
                                     std::int64_t tickets, FeedbackReplyCheckReport::Outcome outcome,
                                     std::optional<int> status, Done done) {
    // Notices go out first, then receipts, then the report. Failed and rate-limited checks come
    // through here as well; a cancelled one does not.
    publishNewReplies([weak = weak_from_this(), trigger, followUpAtStart, tickets, outcome, status, done] {
        auto self = weak.lock();
        if (!self) return;
        self->flushReadReceipts([weak, trigger, followUpAtStart, tickets, outcome, status, done] {
            auto store = weak.lock();
            if (!store) return;
            store->finishReplyCheck(trigger, followUpAtStart, tickets, outcome, status);
            store->checking = false;
            store->checkStop.reset();
            store->notify(Property::isCheckingForReplies);
            // Comes last so that the new date reflects the pause, back-off or rate limit this
            // check has left behind.
            store->rearmScheduler();
            if (done) done();
        });
    });
}

void FeedbackStore::finishReplyCheck(ReplyCheckTrigger trigger, std::optional<FollowUp> followUpAtStart,
                                     std::int64_t tickets, FeedbackReplyCheckReport::Outcome outcome,
                                     std::optional<int> status) {
    FeedbackReplyCheckReport report;
    report.trigger = trigger;
    report.followUp = followUpAtStart;
    report.tickets = tickets;
    report.outcome = outcome;
    report.failedStatus = status;
    report.unreadCount = computeUnreadCount();
    // The plain due date, without the skipped-timer gap or wake grace that scheduledReplyCheckDate
    // adds, so the timer may be armed for later than the report says.
    report.nextCheckAt = nextReplyCheckAt();
    report.pollAfter = pollAfter;
    ula::logMessage("[Feedback] " + report.description());
    if (onReplyCheck) onReplyCheck(report);
}

} // namespace orv
