/*
 * Builds the feedback and direct-contact stores from one configuration and keeps them in
 * function-local statics, so the first call does the work and later calls return the same object.
 * Creating the direct-contact store creates the feedback store too, and that first moves the old
 * ticket list from the settings into the history. Apart from this, a replaceable callback, guarded
 * by a mutex, recounts the launcher badge on the main thread.
 */
#include "Trovix/state/FeedbackSupport.hpp"

#include "Platform/Executor.hpp"
#include "UlaTools/JsonFiles.hpp"
#include "UlaTools/Log.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

namespace trovix::state {
namespace {

struct LegacySupportTicket {
    std::int64_t id = 0;
    std::string accessToken;
    std::string subject;
    std::string lastStatus;
};

/// The stored tickets; nothing when the value is not a list of complete tickets.
std::optional<std::vector<LegacySupportTicket>> legacyTickets(const nlohmann::json& stored) {
    // The list may be stored as an array or as a string holding its JSON text; text that doesn't
    // parse gives a discarded value, which fails the array test below.
    auto value = stored;
    if (value.is_string()) value = nlohmann::json::parse(value.get<std::string>(), nullptr, false);
    if (!value.is_array()) return std::nullopt;
    std::vector<LegacySupportTicket> tickets;
    for (const auto& item : value) {
        // One incomplete item rejects the whole list. `createdAt` must be a number but is not
        // carried over.
        if (!item.is_object()) return std::nullopt;
        const auto id = item.find("id");
        const auto token = item.find("accessToken");
        const auto subject = item.find("subject");
        const auto status = item.find("lastStatus");
        const auto created = item.find("createdAt");
        if (id == item.end() || !id->is_number_integer() || token == item.end() || !token->is_string() ||
            subject == item.end() || !subject->is_string() || status == item.end() || !status->is_string() ||
            created == item.end() || !created->is_number())
            return std::nullopt;
        tickets.push_back({id->get<std::int64_t>(), token->get<std::string>(), subject->get<std::string>(),
                           status->get<std::string>()});
    }
    return tickets;
}

std::mutex& dockBadgeMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void()>& dockBadgeRefresher() {
    static std::function<void()> refresher;
    return refresher;
}

// The old list goes once its tickets are in the history; removing it is tried
// again at the next start when the settings can't be written.
void removeLegacySupportTickets(platform::SettingsStore& settings) {
    try {
        settings.remove(legacySupportTicketsKey);
    } catch (const platform::SettingsError& error) {
        ula::logMessage(std::string("[Feedback] the old ticket list stays until the next start: ") + error.what());
    }
}

} // namespace

orv::FeedbackConfiguration makeFeedbackConfiguration(const platform::SettingsStore& settings) {
    auto configuration = orv::FeedbackConfiguration::fromSettings(settings, ula::appVersionString());
    configuration.checksForReplies = true;
    configuration.replyCheckInterval = 10800;
    return configuration;
}

void migrateLegacySupportTickets(orv::FeedbackHistory& history, platform::SettingsStore& settings) {
    const auto stored = settings.value(legacySupportTicketsKey);
    if (!stored) return;
    const auto tickets = legacyTickets(*stored);
    // An empty array is not this case: it passes through both loops and the key is removed at the
    // end.
    if (!tickets) {
        removeLegacySupportTickets(settings);
        return;
    }
    const auto context = orv::currentFeedbackContext(makeFeedbackConfiguration(settings));
    // Walks from the back: a stored list 7, 5, 3 is recorded as 3, 5, 7.
    for (auto ticket = tickets->rbegin(); ticket != tickets->rend(); ++ticket) {
        // Already there, for example from an earlier run that had to keep the key; skipping it
        // avoids recording it twice and leaves its status alone.
        if (history.entry(ticket->id)) continue;
        const orv::FeedbackSubmission submission(ula::Uuid::random(), orv::FeedbackCategory::other, ticket->subject,
                                                 std::nullopt, context);
        history.recordSent(submission, ticket->id, ticket->accessToken);
        orv::FeedbackTicketUpdate status;
        status.id = ticket->id;
        status.status = ticket->lastStatus;
        history.apply(status);
    }
    // Reads the tokens back before the old list goes: one missing or empty token keeps the whole
    // list.
    for (const auto& ticket : *tickets) {
        const auto token = history.entry(ticket.id) ? history.tokens().token(ticket.id) : std::nullopt;
        if (!token || token->empty()) return; // tried again at the next start
    }
    removeLegacySupportTickets(settings);
}

std::shared_ptr<orv::FeedbackStore> sharedFeedbackStore() {
    static const auto store = [] {
        auto& settings = platform::SettingsStore::standard();
        const auto configuration = makeFeedbackConfiguration(settings);
        orv::FeedbackStore::Options options;
        options.history = orv::FeedbackHistory::forProduct(configuration.productID);
        // Done before the store is created, so the history it is given already holds the migrated
        // tickets.
        migrateLegacySupportTickets(*options.history, settings);
        return orv::FeedbackStore::create(configuration, options);
    }();
    return store;
}

std::shared_ptr<orv::DirectContactStore> sharedDirectContactStore() {
    static const auto store = [] {
        auto client = std::make_shared<orv::DirectContactClient>(
            makeFeedbackConfiguration(platform::SettingsStore::standard()),
            std::make_shared<orv::HttpFeedbackTransport>(), 15);
        orv::DirectContactStore::Options options;
        options.feedback = sharedFeedbackStore();
        return orv::DirectContactStore::create(std::move(client), options);
    }();
    return store;
}

void setDockBadgeRefresher(std::function<void()> refresher) {
    std::lock_guard lock(dockBadgeMutex());
    dockBadgeRefresher() = std::move(refresher);
}

void refreshDockBadge() {
    auto refresh = [] {
        std::function<void()> refresher;
        {
            // Only the copy is made under the lock; the refresher runs after the release, so it
            // may call setDockBadgeRefresher() without blocking on this mutex.
            std::lock_guard lock(dockBadgeMutex());
            refresher = dockBadgeRefresher();
        }
        if (refresher) refresher();
    };
    // A posted refresh looks the refresher up when it runs, so one installed in the meantime is
    // used.
    if (platform::isMainThread()) refresh();
    else platform::mainExecutor().post(refresh);
}

} // namespace trovix::state
