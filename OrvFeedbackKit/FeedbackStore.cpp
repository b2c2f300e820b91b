/*
 * Holds the feedback form, its send state and the per-entry errors, and carries messages to the
 * server and into the local history. create() builds the store and then installs its callbacks,
 * which need a shared owner. Setters change a field, notify observers and, for category, message
 * and email, arm a delayed draft save. send() and resend() snapshot the form or an entry, hand the
 * request to a worker pool through offMain(), and apply the result back on the main executor.
 * History and connectivity changes arrive as callbacks that refresh the derived state and prompt
 * the reply scheduler.
 */
#include "OrvFeedbackKit/FeedbackStore.hpp"

#include "Platform/Executor.hpp"
#include "Platform/WorkerPool.hpp"
#include "UlaTools/AppHelpers.hpp"
#include "UlaTools/JsonFiles.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/MailtoUrl.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <algorithm>
#include <clocale>
#include <cstdlib>

namespace orv {
namespace {

// Both "n/a" and an empty string become "?", so the context shows a placeholder instead of a
// blank.
std::string storeBundleText(std::string value) { return value == "n/a" || value.empty() ? "?" : value; }

/// The user's language as a tag ("de_DE.UTF-8" gives "de_DE").
std::string storeLanguage() {
    // The first variable that is set and not empty wins; the order follows the POSIX precedence of
    // LC_ALL over LC_MESSAGES over LANG.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        std::string tag(value);
        // Cuts off encoding and modifier, so "sr_RS@latin" becomes "sr_RS". With neither character
        // present, find_first_of gives npos and the whole value stays.
        tag = tag.substr(0, tag.find_first_of(".@"));
        // "C.UTF-8" has been cut to "C" by now, so it gives "en" as well.
        return tag == "C" || tag == "POSIX" ? "en" : tag;
    }
    return "en";
}

platform::WorkerPool::Options storeNetworkOptions() {
    platform::WorkerPool::Options options;
    options.label = "feedback";
    // Up to four jobs run at once, so one slow request leaves room for others.
    options.workers = 4;
    return options;
}

} // namespace

// --- Construction ------------------------------------------------------------

std::shared_ptr<FeedbackStore> FeedbackStore::create(FeedbackConfiguration configuration, Options options) {
    // install() relies on weak_from_this(), which stays empty until a shared_ptr owns the store,
    // so it has to follow construction and cannot be called from the constructor.
    std::shared_ptr<FeedbackStore> store(new FeedbackStore(std::move(configuration), std::move(options)));
    store->install();
    return store;
}

// A missing client, history, connectivity source, settings store or scheduler is replaced by a
// standard one. timers has to be set before the body runs, because now() and the default client's
// clock both read from it.
FeedbackStore::FeedbackStore(FeedbackConfiguration configuration, Options options)
    : config(std::move(configuration)), client(std::move(options.client)), historyRef(std::move(options.history)),
      connectivity(std::move(options.connectivity)), contextProvider(std::move(options.contextProvider)),
      defaults(options.defaults ? *options.defaults : platform::SettingsStore::standard()),
      timers(options.scheduler ? *options.scheduler : platform::Scheduler::shared()),
      network(std::make_unique<platform::WorkerPool>(storeNetworkOptions())) {
    // The default client reads the same clock as the store, so a manual clock steps both. It holds
    // that clock by reference, and running jobs share the client, so the clock must outlive them
    // too.
    if (!client)
        client = std::make_shared<FeedbackClient>(config, std::make_shared<HttpFeedbackTransport>(), 30,
                                                  [&clock = timers.clock()] { return clock.wallNow(); });
    if (!historyRef) historyRef = FeedbackHistory::forProduct(config.productID);
    if (!connectivity) connectivity = std::make_shared<FeedbackPathMonitor>();
    createdAt = now();
    online = connectivity->isOnline();
    // A stored value that is not a boolean is ignored and readReceipts keeps its initial value.
    if (auto stored = defaults.value(readReceiptsKey()); stored && stored->is_boolean()) readReceipts = stored->get<bool>();
}

std::shared_ptr<FeedbackStore> FeedbackStore::create(FeedbackConfiguration configuration) {
    return create(std::move(configuration), Options{});
}

void FeedbackStore::install() {
    std::weak_ptr<FeedbackStore> weak = weak_from_this();
    // Computed before the observer is registered, so that the first history change is compared
    // with a real count.
    unread = computeUnreadCount();
    historyObserver = historyRef->addObserver([weak] {
        if (auto self = weak.lock()) self->historyChanged();
    });
    connectivity->onChange = [weak](bool isOnline) {
        if (auto self = weak.lock()) self->connectivityChanged(isOnline);
    };
    restoreDraft();
}

// Stop requests go out before the pool is stopped, so running jobs can notice them while it winds
// down. The history and connectivity objects may be shared and live longer than the store, so its
// callbacks are taken out of both.
FeedbackStore::~FeedbackStore() {
    if (checkStop) checkStop->request_stop();
    lifetime.request_stop();
    historyRef->removeObserver(historyObserver);
    connectivity->onChange = nullptr;
    if (scheduler) scheduler->stop();
    if (draftSaveTimer) timers.cancel(*draftSaveTimer);
    if (receiptFlushTimer) timers.cancel(*receiptFlushTimer);
    network->stop();
}

platform::WallTime FeedbackStore::now() const { return timers.clock().wallNow(); }

// Runs work on the pool and hands its result to resume on the main executor. Whatever work throws
// is caught and travels as outcome.error, so resume must look at value first and treat its absence
// as failure. If the store is gone by then, resume is dropped, together with any completion
// callback inside it. work runs off the main thread and should capture what it needs, such as the
// client, and not the store. Without a stop token of its own, a job gets the lifetime token, which
// the destructor triggers.
template <class T>
void FeedbackStore::offMain(std::function<T(std::stop_token)> work,
                            std::function<void(FeedbackStore&, Outcome<T>)> resume, std::stop_token stop) {
    if (!stop.stop_possible()) stop = lifetime.get_token();
    network->post([weak = weak_from_this(), work = std::move(work), resume = std::move(resume), stop] {
        Outcome<T> outcome;
        try {
            outcome.value = work(stop);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        platform::mainExecutor().post([weak, resume, outcome = std::move(outcome)] {
            if (auto self = weak.lock()) resume(*self, outcome);
        });
    });
}

// Sorts an exception into one of three outcomes: a FeedbackError kept whole, a cancellation flag,
// or a plain description. Callers use failure.error to tell a feedback error, which has a status,
// from the other two. The specific types are caught ahead of std::exception so that the general
// handler cannot take them first.
FeedbackStore::Failure FeedbackStore::failureOf(const std::exception_ptr& error) {
    Failure failure;
    try {
        std::rethrow_exception(error);
    } catch (const FeedbackError& e) {
        failure.error = e;
    } catch (const FeedbackCancelled&) {
        failure.cancelled = true;
    } catch (const std::exception& e) {
        failure.description = e.what();
    } catch (...) {
        failure.description = "Something went wrong.";
    }
    return failure;
}

// Gives the interface one error type to show: a cancellation or foreign exception becomes an
// unknown error without a status.
FeedbackError FeedbackStore::Failure::asFeedbackError() const {
    if (error) return *error;
    return FeedbackError::unknown(std::nullopt, cancelled ? std::string("cancelled") : description);
}

// --- Observation -------------------------------------------------------------

std::uint64_t FeedbackStore::addObserver(Observer observer) {
    // Both kinds of observer draw ids from the same counter, so an id is found in at most one of
    // the two maps and removeObserver() can erase from both.
    observers.emplace(nextObserverId, std::move(observer));
    return nextObserverId++;
}

void FeedbackStore::removeObserver(std::uint64_t id) {
    observers.erase(id);
    noticeObservers.erase(id);
}

std::uint64_t
FeedbackStore::addNewRepliesObserver(std::function<void(const std::vector<FeedbackReplyNotice>&)> observer) {
    noticeObservers.emplace(nextObserverId, std::move(observer));
    return nextObserverId++;
}

void FeedbackStore::notify(Property property) {
    // Iterates over a copy, because an observer may add or remove observers while it runs. One
    // removed during this round can therefore still be called once more.
    auto current = observers;
    for (auto& [id, observer] : current) observer(property);
}

// Observers of entries are told first, while unread still holds the old count; the unread
// notification follows only if the count really changed.
void FeedbackStore::historyChanged() {
    notify(Property::entries);
    const auto count = computeUnreadCount();
    if (count != unread) {
        unread = count;
        notify(Property::unreadCount);
    }
    // The scheduler upkeep runs after the change that caused it, never inside it.
    platform::mainExecutor().post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->updateReplyScheduler(false);
    });
}

// Counts entries, not replies: one entry with three unread replies adds 1.
std::int64_t FeedbackStore::computeUnreadCount() const {
    return std::count_if(entries().begin(), entries().end(), [](const auto& e) { return e.hasUnreadReplies(); });
}

// --- Form and draft ----------------------------------------------------------

void FeedbackStore::setCategory(FeedbackCategory value) {
    // An unchanged value ends here in each form setter, so observers are not called and the
    // pending draft save is not pushed back.
    if (value == formCategory) return;
    formCategory = value;
    notify(Property::form);
    scheduleDraftSave();
}

void FeedbackStore::setMessage(std::string value) {
    if (value == formMessage) return;
    formMessage = std::move(value);
    notify(Property::form);
    scheduleDraftSave();
}

void FeedbackStore::setEmail(std::string value) {
    if (value == formEmail) return;
    formEmail = std::move(value);
    notify(Property::form);
    scheduleDraftSave();
}

// Unlike the other form setters this arms no draft save, so a caller that needs the new id stored
// at once calls saveDraftNow() afterwards, as adopt() and clearHistory() do.
void FeedbackStore::setDraftID(ula::Uuid id) {
    if (id == formDraftID) return;
    formDraftID = id;
    notify(Property::form);
}

std::size_t FeedbackStore::messageLength() const { return ula::characterCount(formMessage); }

std::optional<std::string> FeedbackStore::trimmedEmail() const {
    auto trimmed = trimmedFeedbackText(formEmail);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// Measured on the trimmed text, so surrounding blanks do not count against the limit; an email
// that trims to nothing is not too long.
bool FeedbackStore::isEmailTooLong() const {
    const auto trimmed = trimmedEmail();
    return trimmed && ula::characterCount(*trimmed) > maxEmailLength;
}

// Has a value only while the last send failed with a rate limit whose retry date is still ahead. A
// date equal to now counts as passed. Nothing is notified when it passes, since the answer is
// worked out on each call.
std::optional<platform::WallTime> FeedbackStore::rateLimitedUntil() const {
    if (state.state != SendState::Case::failed || !state.error ||
        state.error->errorCase != FeedbackError::Case::rateLimited || !state.error->retryAt)
        return std::nullopt;
    if (*state.error->retryAt <= now()) return std::nullopt;
    return state.error->retryAt;
}

// Being offline is deliberately not a condition here: send() accepts the message and records it as
// a failed one.
bool FeedbackStore::canSend() const {
    return !trimmedFeedbackText(formMessage).empty() && !isMessageTooLong() && !isEmailTooLong() && !isSending() &&
           !rateLimitedUntil();
}

// Each edit cancels the previous timer and starts a new one, so the save comes draftSaveDelay
// after the last edit, not after the first.
void FeedbackStore::scheduleDraftSave() {
    if (draftSaveTimer) timers.cancel(*draftSaveTimer);
    draftSaveTimer = timers.after(platform::seconds(draftSaveDelay), [weak = weak_from_this()] {
        platform::mainExecutor().post([weak] {
            // A direct save empties draftSaveTimer, so a callback already posted at that moment
            // finds nothing left to do.
            if (auto self = weak.lock(); self && self->draftSaveTimer) self->saveDraftNow();
        });
    });
}

// Drops the pending delayed save first, since this one already stores the current fields.
void FeedbackStore::saveDraftNow() {
    if (draftSaveTimer) timers.cancel(*draftSaveTimer);
    draftSaveTimer.reset();
    historyRef->setDraft(FeedbackDraft{formDraftID, wireValue(formCategory), formMessage, formEmail});
}

// Writes the fields directly instead of through the setters, so restoring neither notifies
// observers nor saves the draft again. An unrecognised category leaves the form's default in
// place.
void FeedbackStore::restoreDraft() {
    const auto& draft = historyRef->draft();
    if (!draft) return;
    formDraftID = draft->id;
    if (auto category = feedbackCategory(draft->category)) formCategory = *category;
    formMessage = draft->body;
    formEmail = draft->email;
}

void FeedbackStore::setSendState(SendState value) {
    if (value == state) return;
    state = std::move(value);
    notify(Property::sendState);
}

void FeedbackStore::resetSendState() { setSendState(SendState::idle()); }

void FeedbackStore::dismissFailure() {
    if (state.state == SendState::Case::failed) setSendState(SendState::idle());
}

// An empty error removes the entry's error. Observers hear about it only when the map really
// changes, so clearing twice or setting an equal error is silent.
void FeedbackStore::setEntryError(const ula::Uuid& id, std::optional<FeedbackError> error) {
    auto it = errors.find(id);
    if (!error) {
        if (it == errors.end()) return;
        errors.erase(it);
    } else {
        if (it != errors.end() && it->second == *error) return;
        errors.insert_or_assign(id, *error);
    }
    notify(Property::entryErrors);
}

// --- Sending -----------------------------------------------------------------

std::optional<std::string> FeedbackStore::bearer() const {
    // No provider, no token and an empty token all count as signed out.
    if (!config.accessTokenProvider) return std::nullopt;
    auto token = config.accessTokenProvider();
    if (!token || token->empty()) return std::nullopt;
    return token;
}

void FeedbackStore::refreshAuthentication() {
    // Asks the provider afresh; authenticated is only a cached answer and can be out of date until
    // this runs.
    const bool value = config.accessTokenProvider && bearer().has_value();
    if (value == authenticated) return;
    authenticated = value;
    notify(Property::isAuthenticated);
}

// Sends the form's current content. done is called once on every path, including refusals and the
// offline case, unless the store is destroyed before the answer arrives. The submission is a copy,
// so edits made during the request do not alter what is sent or recorded.
void FeedbackStore::send(Done done) {
    if (isSending()) {
        if (done) done();
        return;
    }
    refreshAuthentication();
    if (!canSend()) {
        if (done) done();
        return;
    }
    // A signed-in user is identified by the token, so the typed email is left out of the
    // submission.
    const std::optional<std::string> email = authenticated ? std::nullopt : trimmedEmail();
    const FeedbackSubmission submission(formDraftID, formCategory, trimmedFeedbackText(formMessage), email, currentContext());
    // Writes the draft now instead of waiting for the delayed save, so the history has the
    // submitted text and id before the request begins.
    saveDraftNow();
    if (!online) {
        // No request was made, so there is no status to record.
        historyRef->recordSendFailure(submission, std::nullopt);
        setSendState(SendState::failed(FeedbackError::offline()));
        if (done) done();
        return;
    }
    setSendState(SendState::sending());
    offMain<FeedbackReceipt>(
        [client = client, submission, token = bearer()](std::stop_token stop) {
            return client->submit(submission, token, stop);
        },
        [submission, email, done](FeedbackStore& self, Outcome<FeedbackReceipt> outcome) {
            if (outcome.value) {
                self.historyRef->recordSent(submission, outcome.value->ticketID, outcome.value->accessToken);
                self.didSend(outcome.value->ticketID, email);
            } else {
                const auto failure = failureOf(outcome.error);
                if (failure.error) {
                    // An invalid error reaches the send state but not the history; other feedback
                    // errors are recorded with their status. Cancellations and foreign exceptions
                    // are recorded without one.
                    if (failure.error->errorCase != FeedbackError::Case::invalid)
                        self.historyRef->recordSendFailure(submission, failure.error->status());
                } else {
                    self.historyRef->recordSendFailure(submission, std::nullopt);
                }
                self.setSendState(SendState::failed(failure.asFeedbackError()));
            }
            if (done) done();
        });
}

// Shared by send() and by a resend of the message that is still in the form. It clears the message
// but keeps category and email for the next one.
void FeedbackStore::didSend(std::optional<std::int64_t> ticketID, const std::optional<std::string>& email) {
    // The second argument is true when an email was sent along or the user is signed in.
    setSendState(SendState::sent(ticketID, email.has_value() || authenticated));
    setMessage("");
    // The next message needs its own id, because the old one now belongs to the sent entry.
    setDraftID(ula::Uuid::random());
    historyRef->setDraft(std::nullopt);
}

// Sends a failed entry again under its own id and with the context saved in it, not the current
// one. retrying holds a single id, so a second resend is refused until the first has finished;
// each path past this check must therefore go through finish.
void FeedbackStore::resend(const FeedbackHistoryEntry& entry, Done done) {
    if (entry.delivery != FeedbackHistoryEntry::Delivery::failed || retrying) {
        if (done) done();
        return;
    }
    retrying = entry.id;
    notify(Property::retryingEntryID);
    setEntryError(entry.id, std::nullopt);
    const FeedbackSubmission submission(entry.id, entry.category, entry.body, entry.email,
                                        entry.context(config.productID));
    auto finish = [done](FeedbackStore& self) {
        self.retrying.reset();
        self.notify(Property::retryingEntryID);
        if (done) done();
    };
    if (!online) {
        setEntryError(entry.id, FeedbackError::offline());
        finish(*this);
        return;
    }
    offMain<FeedbackReceipt>(
        [client = client, submission, token = bearer()](std::stop_token stop) {
            return client->submit(submission, token, stop);
        },
        [submission, finish](FeedbackStore& self, Outcome<FeedbackReceipt> outcome) {
            const auto id = submission.draftID;
            if (outcome.value) {
                self.historyRef->markResent(id, outcome.value->ticketID, outcome.value->accessToken);
                // The form can still hold this very message, after a failed send() or adopt(). It
                // is then cleared too, or the user could send the same text again.
                if (id == self.formDraftID) self.didSend(outcome.value->ticketID, submission.email);
            } else {
                const auto failure = failureOf(outcome.error);
                self.setEntryError(id, failure.asFeedbackError());
                // Only feedback errors other than invalid update the history here. A cancellation
                // or foreign exception changes just the entry's error, whereas send() would record
                // it.
                if (failure.error && failure.error->errorCase != FeedbackError::Case::invalid)
                    self.historyRef->recordSendFailure(submission, failure.error->status());
            }
            finish(self);
        });
}

// Copies an entry back into the form for editing. The stored email is left out while signed in, as
// send() would not use it.
void FeedbackStore::adopt(const FeedbackHistoryEntry& entry) {
    if (auto category = feedbackCategory(entry.category)) setCategory(*category);
    setMessage(entry.body);
    if (entry.email && !authenticated) setEmail(*entry.email);
    // A failed entry keeps its id, so sending the form continues that entry. Any other entry was
    // delivered or is still its own message, so the copy gets a new id.
    setDraftID(entry.delivery == FeedbackHistoryEntry::Delivery::failed ? entry.id : ula::Uuid::random());
    setSendState(SendState::idle());
    // Stores the new id along with the text, and replaces the delayed save that the setters above
    // armed.
    saveDraftNow();
}

void FeedbackStore::removeEntry(const ula::Uuid& id) {
    setEntryError(id, std::nullopt);
    historyRef->removeEntry(id);
    // Keeps a later send of the form from reusing the id of the entry just removed.
    if (id == formDraftID) setDraftID(ula::Uuid::random());
}

// Forgets the entries and their errors but not what is being typed: the form's text is saved again
// as the draft, under a new id, after the clear.
void FeedbackStore::clearHistory() {
    if (!errors.empty()) {
        errors.clear();
        notify(Property::entryErrors);
    }
    historyRef->clear();
    setDraftID(ula::Uuid::random());
    saveDraftNow();
}

bool FeedbackStore::canCheckStatus(const FeedbackHistoryEntry& entry) const {
    // Signed-in users need no per-ticket token; for the rest the token stored for the ticket is
    // what permits the request.
    return entry.delivery == FeedbackHistoryEntry::Delivery::sent && entry.ticketID &&
           (authenticated || historyRef->tokens().token(*entry.ticketID).has_value());
}

std::optional<std::string> FeedbackStore::tokenFor(const FeedbackHistoryEntry& entry) const {
    if (!entry.ticketID) return std::nullopt;
    return historyRef->tokens().token(*entry.ticketID);
}

// --- Navigation --------------------------------------------------------------

void FeedbackStore::setFocus(std::optional<FeedbackFocus> value) {
    if (value == focus) return;
    focus = std::move(value);
    notify(Property::focusRequest);
}

void FeedbackStore::open(std::optional<FeedbackFocus> request) {
    if (request) setFocus(std::move(request));
    if (openHandler) openHandler();
}

// Picks the most useful place to show. A known entry opens at its first unread reply, or at the
// notified reply when nothing is unread. An unknown or missing entry falls back to the first one
// with unread replies. openHandler runs even when no focus was found.
void FeedbackStore::openFromNotification(std::optional<ula::Uuid> entryID, std::optional<std::int64_t> replyID) {
    const FeedbackHistoryEntry* entry = entryID ? historyRef->entry(*entryID) : nullptr;
    if (entry) {
        const auto first = entry->firstUnreadReplyID();
        setFocus(FeedbackFocus{ula::Uuid::random(), entry->id, first ? first : replyID});
    } else if (auto latest = latestUnreadFocus()) {
        setFocus(std::move(latest));
    }
    if (openHandler) openHandler();
}

// Takes the first unread entry in the order of entries(), and the first id of its unread replies.
// The random id marks this request apart from others.
std::optional<FeedbackFocus> FeedbackStore::latestUnreadFocus() const {
    for (const auto& entry : entries()) {
        if (!entry.hasUnreadReplies()) continue;
        const auto ids = entry.unreadReplyIDsInOrder();
        return FeedbackFocus{ula::Uuid::random(), entry.id,
                             ids.empty() ? std::nullopt : std::optional<std::int64_t>(ids.front())};
    }
    return std::nullopt;
}

void FeedbackStore::consumeFocusRequest(const ula::Uuid& id) {
    // The id check keeps a late consumer of an old request from wiping out a newer one.
    if (focus && focus->id == id) setFocus(std::nullopt);
}

// --- Context, mail fallback, settings ----------------------------------------

FeedbackContext FeedbackStore::currentContext() const {
    if (contextProvider) return contextProvider();
    return currentFeedbackContext(config);
}

// An absent and an empty product name are treated alike: the product id stands in.
FeedbackContext currentFeedbackContext(const FeedbackConfiguration& config) {
    std::string name = config.productName.value_or("");
    if (name.empty()) name = config.productID;
    return {config.productID,
            name,
            storeBundleText(ula::appVersionString()),
            storeBundleText(ula::appBuildString()),
            "linux",
            ula::operatingSystemName(),
            config.channel,
            storeLanguage()};
}

// Gives nothing when no support address is configured. The text is the trimmed message, a blank
// line, a dash line and the context summary, one item per line without a trailing line break.
std::optional<std::string> FeedbackStore::mailto(const FeedbackContext& context, const std::string& categoryTitle,
                                                 const std::string& body) const {
    if (config.supportEmail.empty()) return std::nullopt;
    const std::string subject = context.productName + " \u00B7 " + categoryTitle;
    std::string text = trimmedFeedbackText(body) + "\n\n\u2014\n";
    const auto lines = context.summary();
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return ula::mailtoUrl(config.supportEmail, subject, text);
}

std::optional<std::string> FeedbackStore::mailtoFallbackURL() const {
    return mailto(currentContext(), title(formCategory), formMessage);
}

// Uses the context saved with the entry, so the mail describes the setup the message was written
// in.
std::optional<std::string> FeedbackStore::mailtoFallbackURL(const FeedbackHistoryEntry& entry) const {
    return mailto(entry.context(config.productID), categoryTitle(entry.category), entry.body);
}

std::string FeedbackStore::readReceiptsKey() const {
    return "software.velmar." + config.productID + ".feedback.sendsReadReceipts";
}

// The new value applies in memory even if storing it fails; the failure is only logged, and the
// next start reads whatever was stored before.
void FeedbackStore::setSendsReadReceipts(bool value) {
    if (value == readReceipts) return;
    readReceipts = value;
    try {
        defaults.set(readReceiptsKey(), value);
    } catch (const platform::SettingsError& error) {
        ula::logMessage(std::string("[Feedback] the read-receipt setting could not be stored: ") + error.what());
    }
    // Receipts still waiting are dropped, so switching off also covers replies already read.
    if (!value) historyRef->discardPendingReadReceipts();
    notify(Property::sendsReadReceipts);
}

// Observers hear only real changes, but each online report goes on to the scheduler, even a
// repeated one.
void FeedbackStore::connectivityChanged(bool isOnline) {
    if (isOnline != online) {
        online = isOnline;
        notify(Property::isOnline);
    }
    if (!isOnline) return;
    // Only a backoff caused by being offline is lifted; one from another cause keeps running. This
    // comes before connectivityRestored(), so the check it posts finds the wait already gone.
    if (backoffIsFromOffline) {
        backoffUntil.reset();
        failures = 0;
        backoffIsFromOffline = false;
    }
    if (scheduler) scheduler->connectivityRestored();
}

void FeedbackStore::applicationEvent(AppEvent event) {
    // Without a scheduler, events are dropped and not kept for later.
    if (!scheduler) return;
    switch (event) {
    case AppEvent::becameActive: scheduler->applicationDidBecomeActive(); return;
    case AppEvent::menuOpened: scheduler->menuDidBeginTracking(); return;
    case AppEvent::wokeFromSleep: scheduler->systemDidWake(); return;
    }
}

} // namespace orv
