/*
 * Holds the state behind the direct-contact form and tells observers which property changed.
 * Loading the status and sending run the blocking client on a small worker pool. Each job carries
 * its own copies and a weak pointer to the store, then posts its result to the main executor,
 * where the store is updated if it still exists. The draft ID serves as idempotency key, so a
 * repeated send after a failure keeps its key until startOver() renews it.
 */
#include "OrvDirectContact/DirectContactStore.hpp"

#include "OrvDirectContact/DirectContactText.hpp"
#include "Platform/Executor.hpp"
#include "Platform/WorkerPool.hpp"

#include <exception>

namespace orv {
namespace {

platform::WorkerPool::Options directNetworkOptions() {
    platform::WorkerPool::Options options;
    options.label = "direct-contact";
    options.workers = 2;
    return options;
}

std::string directTrimmed(const std::string& text) {
    const char* blank = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blank);
    if (first == std::string::npos) return {};
    // The length spans first to last non-blank character: "  ab " has them at 2 and 3, so 2
    // characters remain. Only ASCII blanks are cut.
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

/// The first `limit` characters of a UTF-8 text.
std::string directPrefix(const std::string& text, std::size_t limit) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes have the form 10xxxxxx and belong to the character before them, so
        // only lead bytes are counted.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // Cuts in front of the first character past the limit, never inside one: "aéb" with limit
        // 2 stops at byte 3 and gives "aé".
        if (characters++ == limit) return text.substr(0, i);
    }
    return text;
}

} // namespace

std::shared_ptr<DirectContactStore> DirectContactStore::create(std::shared_ptr<DirectContactClient> client,
                                                               Options options) {
    // The store must belong to a shared_ptr, because weak_from_this() would otherwise be empty and
    // each result would be dropped on arrival.
    return std::shared_ptr<DirectContactStore>(new DirectContactStore(std::move(client), std::move(options)));
}

DirectContactStore::DirectContactStore(std::shared_ptr<DirectContactClient> client, Options options)
    : client(std::move(client)), feedback(std::move(options.feedback)),
      contextProvider(std::move(options.contextProvider)),
      clock(options.now ? std::move(options.now) : [] { return std::chrono::system_clock::now(); }),
      currentStatus(DirectContactStatus::fallback(options.settings ? *options.settings
                                                                   : platform::SettingsStore::standard())),
      draft(ula::Uuid::random()), network(std::make_unique<platform::WorkerPool>(directNetworkOptions())) {}

DirectContactStore::~DirectContactStore() {
    // The stop request comes first, so that calls still in flight have been told to end when the
    // pool is torn down.
    lifetime.request_stop();
    network.reset();
}

platform::WallTime DirectContactStore::now() const { return clock(); }

std::uint64_t DirectContactStore::addObserver(Observer observer) {
    const auto id = nextObserverID++;
    observers.emplace(id, std::move(observer));
    return id;
}

void DirectContactStore::removeObserver(std::uint64_t id) { observers.erase(id); }

void DirectContactStore::publish(Property property) {
    // Iterates over a copy, because an observer may add or remove observers while it is called.
    // One removed during the round is skipped, and one added hears from the next change on.
    const auto current = observers;
    for (const auto& [id, observer] : current)
        if (observers.contains(id)) observer(property);
}

void DirectContactStore::setWish(DirectContactWish wish) {
    // Setting an equal value publishes nothing, which keeps a view that writes back what it was
    // just told from looping.
    if (wish == formWish) return;
    formWish = wish;
    publish(Property::form);
}

void DirectContactStore::setPhone(std::string phone) {
    if (phone == formPhone) return;
    formPhone = std::move(phone);
    publish(Property::form);
}

void DirectContactStore::setName(std::string name) {
    if (name == formName) return;
    formName = std::move(name);
    publish(Property::form);
}

void DirectContactStore::setMessage(std::string message) {
    if (message == formMessage) return;
    formMessage = std::move(message);
    publish(Property::form);
}

void DirectContactStore::setSendState(SendState next) {
    if (next == state) return;
    state = std::move(next);
    publish(Property::sendState);
}

std::optional<std::string> DirectContactStore::normalizedPhone() const {
    return normalizedDirectContactPhone(formPhone);
}

bool DirectContactStore::showsPhoneError() const {
    // An empty field shows no error, though canSend() still refuses a callback without a valid
    // number.
    return formWish == DirectContactWish::callback && !formPhone.empty() && !normalizedPhone();
}

std::optional<std::string> DirectContactStore::trimmedMessage() const {
    // Trimmed before it is cut, so leading blanks don't use up the limit. A message of blanks only
    // counts as none.
    auto text = directTrimmed(formMessage);
    if (text.empty()) return std::nullopt;
    return directPrefix(text, messageLimit);
}

bool DirectContactStore::canSend() const {
    return !isSending() && (formWish != DirectContactWish::callback || normalizedPhone());
}

FeedbackContext DirectContactStore::currentContext() const {
    // The feedback store's context wins over the provider, and the one built from the client's
    // configuration is the last resort.
    if (feedback) return feedback->currentContext();
    if (contextProvider) return contextProvider();
    return currentFeedbackContext(client->configuration());
}

std::optional<std::string> DirectContactStore::bearer() const {
    const auto& provider = client->configuration().accessTokenProvider;
    if (!provider) return std::nullopt;
    return provider();
}

void DirectContactStore::loadStatus(bool force, std::function<void()> done) {
    if (!force && statusLoadedAt &&
        std::chrono::duration<double>(now() - *statusLoadedAt).count() < statusMaxAge) {
        // While the last answer is young enough, done runs right away, inside this call; otherwise
        // it runs later on the main executor.
        if (done) done();
        return;
    }
    if (!loadingStatus) {
        loadingStatus = true;
        publish(Property::isLoadingStatus);
    }
    // The token is fetched here, on the caller's thread. The worker never touches the store and
    // holds its own share of the client.
    network->post([weak = weak_from_this(), client = client, token = bearer(), stop = lifetime.get_token(),
                   done = std::move(done)] {
        auto status = client->fetchStatus(token, stop);
        platform::mainExecutor().post([weak, status = std::move(status), done] {
            auto self = weak.lock();
            if (!self) return;
            // Observers hear of the status only when it differs, but the load time is renewed
            // either way.
            if (!(status == self->currentStatus)) {
                self->currentStatus = status;
                self->publish(Property::status);
            }
            self->statusLoadedAt = self->now();
            if (self->loadingStatus) {
                self->loadingStatus = false;
                self->publish(Property::isLoadingStatus);
            }
            if (done) done();
        });
    });
}

void DirectContactStore::send(std::function<void(std::optional<DirectContactReceipt>)> done) {
    // A refused send still calls done, with no receipt, so the caller isn't left waiting.
    if (!canSend()) {
        if (done) done(std::nullopt);
        return;
    }
    // Entered before the job is posted, so that a second send is refused by canSend() while this
    // one runs.
    setSendState(SendState::sending());
    const auto context = currentContext();
    auto name = directTrimmed(formName);
    const DirectContactRequest request(formWish, trimmedMessage(), normalizedPhone(),
                                       name.empty() ? std::nullopt : std::optional(std::move(name)), std::nullopt,
                                       context);
    // Request, context and key are copied now; edits to the form during the send don't reach this
    // submission.
    network->post([weak = weak_from_this(), client = client, request, context, key = draft, token = bearer(),
                   stop = lifetime.get_token(), done = std::move(done)] {
        std::optional<DirectContactReceipt> receipt;
        std::optional<SendState> failure;
        try {
            receipt = client->submit(request, key, token, stop);
        } catch (const DirectContactError& error) {
            failure = SendState::failed(error);
        } catch (const FeedbackCancelled&) {
            // A cancelled send is no failure to show, so the form returns to idle.
            failure = SendState::idle();
        } catch (const std::exception&) {
            failure = SendState::failed(DirectContactError::failed());
        }
        platform::mainExecutor().post([weak, request, context, receipt, failure, done] {
            auto self = weak.lock();
            if (!self) return;
            if (receipt) {
                // History comes first because it reads the draft ID, which an observer of the sent
                // state could renew through startOver().
                self->recordInHistory(*receipt, request, context);
                self->setSendState(SendState::sent(*receipt));
            } else {
                // Without a receipt one of the handlers above has set failure, so it holds a value
                // here.
                self->setSendState(*failure);
            }
            if (done) done(receipt);
        });
    });
}

void DirectContactStore::recordInHistory(const DirectContactReceipt& receipt, const DirectContactRequest& request,
                                         const FeedbackContext& context) {
    // Without a feedback store there is no history to write to, and a receipt without a ticket
    // number is not recorded.
    if (!feedback || !receipt.ticketID) return;
    std::string body = request.message.value_or("");
    const auto line = DirectContactText::history(request.wish, receipt.code);
    // The blank line only separates the two parts; when either is empty, the body is just the
    // other.
    if (!body.empty() && !line.empty()) body += "\n\n";
    body += line;
    const FeedbackSubmission submission(draft, FeedbackCategory::technical, body, request.email, context);
    feedback->history().recordSent(submission, receipt.ticketID, receipt.accessToken);
}

void DirectContactStore::startOver() {
    if (!formMessage.empty()) {
        // Only the message is cleared; wish, phone and name stay for the next request.
        formMessage.clear();
        publish(Property::form);
    }
    // A new ID gives the next submission its own idempotency key, so the service can tell it from
    // a repeat of the last one.
    draft = ula::Uuid::random();
    publish(Property::draftID);
    setSendState(SendState::idle());
}

} // namespace orv
