#pragma once
// A stand-in for the support service on 127.0.0.1, for the feedback kit's tests:
//   POST feedback                      opens a ticket; the same Idempotency-Key
//                                      answers the same ticket again
//   GET  tickets/<id>[?access_token]   the ticket
//   GET  tickets/<id>/messages[?…]     support's messages
//   POST tickets/updates               {"tickets":[{"id","access_token"?}]}; more
//                                      than 50 references are refused (400)
//   POST tickets/<id>/read             read receipts, recorded
//   POST tickets/<id>/messages         an answer of the user, recorded
//   GET  direct-contact/availability   the set availability answer
//   POST direct-contact                opens a ticket and answers a receipt
//                                      {"id","access_token","code","callback"?};
//                                      the same Idempotency-Key answers the
//                                      same receipt again; a callback without a
//                                      "+" number is refused (422)
// A ticket is reached with its access token, or with the accepted bearer token
// of a signed-in user; otherwise 404. A bearer token that is not the accepted
// one is refused with 401. Scripted answers (a status, a Retry-After) take the
// place of the next requests of a route. Every request is recorded.

#include "TestSupport/StandInHttpServer.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class StandInSupportService {
public:
    enum class Route { feedback, ticket, messages, updates, read, reply, availability, directContact };

    struct Ticket {
        std::int64_t id = 0;
        std::string accessToken;
        std::string status = "open";
        std::string subject{};
        std::vector<nlohmann::json> messages{}; ///< {"id","body","created_at"}
        std::optional<std::string> updatedAt{};
        std::optional<std::string> lastAgentMessageAt{};
        std::optional<std::string> lastUserMessageAt{};
    };

    StandInSupportService();

    /// "http://127.0.0.1:<port>/": the feedback and support base URL to configure.
    std::string baseUrl() const { return server.baseUrl(); }
    std::vector<StandInRequest> requests() const { return server.requests(); }
    /// The recorded requests whose method and path (without query) match.
    std::vector<StandInRequest> requests(const std::string& method, const std::string& path) const;

    /// Adds or replaces a ticket.
    void putTicket(Ticket ticket);
    std::optional<Ticket> ticket(std::int64_t id) const;
    /// Adds a message of support to a ticket; its id is returned.
    std::int64_t addAgentMessage(std::int64_t ticketID, const std::string& body, const std::string& createdAt);
    /// The next ticket opened by POST feedback gets this id (and then the next ones).
    void setNextTicketID(std::int64_t id);
    /// poll_after_s of the update answers; nothing leaves it out.
    void setPollAfter(std::optional<nlohmann::json> value);
    /// The signed-in user's bearer token the service accepts.
    void setAcceptedBearer(std::optional<std::string> token);

    /// The answer of GET direct-contact/availability (200 with {"status":"erreichbar",…} at first).
    void setAvailabilityAnswer(int status, std::string body);
    /// The code of the next direct-contact receipts ("DC" and the ticket id when empty)
    /// and the callback state they report (nothing leaves it out).
    void setDirectContactAnswer(std::string code, std::optional<std::string> callback);

    /// The next `times` requests of `route` get `status` (and the Retry-After header when given).
    void script(Route route, int status, std::optional<std::string> retryAfter = std::nullopt, int times = 1);
    /// Answers trickle their body with this pause before every byte after the
    /// first, so a test can stop a transfer midway; 0 answers at once.
    void setSlowAnswers(std::chrono::milliseconds pause);
    /// Every request of `route` gets `status` from now on; nothing: answer normally again.
    void failAlways(Route route, std::optional<int> status);

private:
    StandInResponse answer(const StandInRequest& request);
    StandInResponse answerLocked(Route route, const StandInRequest& request, const std::string& path,
                                 const std::map<std::string, std::string>& query);
    bool reachable(const Ticket& ticket, const std::optional<std::string>& token,
                   const StandInRequest& request) const;

    struct Scripted {
        int status;
        std::optional<std::string> retryAfter;
    };

    mutable std::mutex mutex;
    std::map<std::int64_t, Ticket> tickets;               // guarded by mutex
    std::map<std::string, std::int64_t> idempotencyKeys;  // guarded by mutex
    std::map<std::string, nlohmann::json> directContactReceipts; // guarded by mutex, by Idempotency-Key
    int availabilityStatus = 200;                         // guarded by mutex
    std::string availabilityBody;                         // guarded by mutex
    std::string directContactCode;                        // guarded by mutex
    std::optional<std::string> directContactCallback = "auftrag"; // guarded by mutex
    std::map<Route, std::deque<Scripted>> scripted;       // guarded by mutex
    std::map<Route, int> alwaysFailing;                   // guarded by mutex
    std::int64_t nextTicketID = 1;                        // guarded by mutex
    std::int64_t nextMessageID = 1;                       // guarded by mutex
    std::optional<nlohmann::json> pollAfter;              // guarded by mutex
    std::optional<std::string> acceptedBearer;            // guarded by mutex
    std::chrono::milliseconds slowAnswers{0};             // guarded by mutex
    StandInHttpServer server;                             // last: answers only once the rest exists
};

} // namespace testsupport
