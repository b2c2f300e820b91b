#pragma once
// The model behind the direct-contact sheet: the support line's availability,
// the user's wish (call, callback, appointment) and the form's fields. It loads
// the availability (at most once per 30 s unless forced), sends the contact
// request and writes a request that opened a ticket into the feedback history
// as a delivered "technical" entry with the ticket's access token, so replies
// to it are checked, counted and announced like replies to written feedback.
//
// (1) Main executor: every member is called there and every observer runs
//     there. Requests run on the store's own worker and resume on the main
//     executor; a store that is gone by then is not resumed.
// (2) The draft id is the request's idempotency key; it stays the same across
//     failed attempts and changes only in startOver(), so a retry never opens
//     a second ticket.
// (3) Observers hear of a property only when its value changed.

#include "OrvDirectContact/DirectContactClient.hpp"
#include "OrvFeedbackKit/FeedbackStore.hpp"
#include "Platform/Clock.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace platform {
class WorkerPool;
}

namespace orv {

class DirectContactStore : public std::enable_shared_from_this<DirectContactStore> {
public:
    struct SendState {
        enum class Case { idle, sending, sent, failed };
        Case state = Case::idle;
        std::optional<DirectContactReceipt> receipt; ///< sent
        std::optional<DirectContactError> error;     ///< failed
        bool operator==(const SendState&) const = default;

        static SendState idle() { return {}; }
        static SendState sending() { return {Case::sending, std::nullopt, std::nullopt}; }
        static SendState sent(DirectContactReceipt receipt) { return {Case::sent, std::move(receipt), std::nullopt}; }
        static SendState failed(DirectContactError error) { return {Case::failed, std::nullopt, std::move(error)}; }
    };

    enum class Property { status, isLoadingStatus, form, sendState, draftID };
    using Observer = std::function<void(Property)>;

    /// An availability younger than this is used without a new query, in seconds.
    static constexpr double statusMaxAge = 30;
    /// The most characters of the message that are sent.
    static constexpr std::size_t messageLimit = 2000;

    struct Options {
        std::shared_ptr<FeedbackStore> feedback;          ///< receives requests that opened a ticket
        std::function<FeedbackContext()> contextProvider; ///< without a feedback store; nothing: the running app's
        std::function<platform::WallTime()> now;          ///< nothing: the system clock
        const platform::SettingsStore* settings = nullptr; ///< the fallback status; nothing: standard
    };

    /// Main executor. Starts no request.
    static std::shared_ptr<DirectContactStore> create(std::shared_ptr<DirectContactClient> client, Options options);
    ~DirectContactStore();
    DirectContactStore(const DirectContactStore&) = delete;
    DirectContactStore& operator=(const DirectContactStore&) = delete;

    std::uint64_t addObserver(Observer observer);
    void removeObserver(std::uint64_t id);

    const DirectContactStatus& status() const { return currentStatus; }
    bool isLoadingStatus() const { return loadingStatus; }
    DirectContactWish wish() const { return formWish; }
    const std::string& phone() const { return formPhone; }
    const std::string& name() const { return formName; }
    const std::string& message() const { return formMessage; }
    const SendState& sendState() const { return state; }
    const ula::Uuid& draftID() const { return draft; }

    void setWish(DirectContactWish wish);
    void setPhone(std::string phone);
    void setName(std::string name);
    void setMessage(std::string message);

    std::optional<std::string> normalizedPhone() const;
    /// A callback with a typed number that doesn't pass the phone rule.
    bool showsPhoneError() const;
    /// The message without surrounding white space, at most 2000 characters; nothing when empty.
    std::optional<std::string> trimmedMessage() const;
    bool isSending() const { return state.state == SendState::Case::sending; }
    bool canSend() const;

    /// Queries the availability unless one younger than 30 s is known (or `force`).
    void loadStatus(bool force, std::function<void()> done = {});
    /// Sends the request when canSend(); `done` gets the receipt of a success.
    void send(std::function<void(std::optional<DirectContactReceipt>)> done = {});
    /// Clears the message, takes a new draft id and goes back to idle.
    void startOver();

private:
    DirectContactStore(std::shared_ptr<DirectContactClient> client, Options options);
    void publish(Property property);
    void setSendState(SendState next);
    FeedbackContext currentContext() const;
    std::optional<std::string> bearer() const;
    void recordInHistory(const DirectContactReceipt& receipt, const DirectContactRequest& request,
                         const FeedbackContext& context);
    platform::WallTime now() const;

    std::shared_ptr<DirectContactClient> client;
    std::shared_ptr<FeedbackStore> feedback;
    std::function<FeedbackContext()> contextProvider;
    std::function<platform::WallTime()> clock;

    DirectContactStatus currentStatus;
    bool loadingStatus = false;
    DirectContactWish formWish = DirectContactWish::callback;
    std::string formPhone;
    std::string formName;
    std::string formMessage;
    SendState state;
    ula::Uuid draft;
    std::optional<platform::WallTime> statusLoadedAt;

    std::map<std::uint64_t, Observer> observers;
    std::uint64_t nextObserverID = 1;
    std::stop_source lifetime;
    std::unique_ptr<platform::WorkerPool> network; ///< last: its work ends before the rest goes
};

} // namespace orv
