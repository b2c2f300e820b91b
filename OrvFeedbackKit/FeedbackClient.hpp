#pragma once
// The support service's HTTP client: sending feedback, reading a ticket and its
// messages, the batched ticket updates, read receipts and answers.
//
// Wire (JSON, snake_case keys; every request carries "Accept:
// application/json" and "X-Orv-Client", POSTs "Content-Type: application/json"):
//   POST <baseURL>feedback            product_id category body email app_version
//                                     build platform os_version channel;
//                                     header Idempotency-Key = draft id
//                                     → {"ticket_id"?, "access_token"?}
//   GET  <supportBaseURL>tickets/<id>[?access_token=…]           → ticket
//   GET  <supportBaseURL>tickets/<id>/messages[?access_token=…]  → {"messages", "total"?}
//   POST <supportBaseURL>tickets/updates  {"tickets":[{"id","access_token"?}]} (≤ 50)
//                                     → {"tickets":[…], "poll_after_s"?}
//   POST <supportBaseURL>tickets/<id>/read {"access_token"?, "message_ids", "read_at"}
//   POST <supportBaseURL>tickets/<id>/messages {"access_token"?, "body"}
// Failures: 429 → rateLimited (Retry-After in seconds or as an HTTP date), 5xx →
// serverUnavailable, other 4xx → invalid (with the service's message), other
// statuses and unreadable answers → unknown (an answer over the 16 MiB cap
// too, with its status), no connection → offline, a stop request →
// FeedbackCancelled.
//
// Tokens travel only in request bodies and query items; they are never logged.
// Threading: blocking calls, any thread but the main one; the signed-in user's
// bearer token is read on the main thread by the caller and handed in.

#include "OrvFeedbackKit/FeedbackConfiguration.hpp"
#include "OrvFeedbackKit/FeedbackRecords.hpp"
#include "Platform/Http/HttpClient.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace orv {

/// A request that was stopped before it finished.
struct FeedbackCancelled : std::exception {
    const char* what() const noexcept override { return "cancelled"; }
};

/// Sends one request and returns the response whatever its status; throws
/// platform::http::TransportError when no response arrived.
class FeedbackTransport {
public:
    virtual ~FeedbackTransport() = default;
    virtual platform::http::Response send(const platform::http::Request& request) = 0;
};

/// The transport of the application: Platform/Http.
class HttpFeedbackTransport final : public FeedbackTransport {
public:
    platform::http::Response send(const platform::http::Request& request) override;
};

class FeedbackClient {
public:
    /// Most ticket references in one update request.
    static constexpr std::size_t maxTicketsPerUpdateRequest = 50;
    /// Longest pause a Retry-After can ask for, in seconds.
    static constexpr double maxRetryAfterSeconds = 86400;

    FeedbackClient(FeedbackConfiguration configuration, std::shared_ptr<FeedbackTransport> transport,
                   double timeoutSeconds = 30, std::function<platform::WallTime()> now = {});

    const FeedbackConfiguration& configuration() const { return config; }

    platform::http::Request makeRequest(const std::string& url, const std::string& method) const;
    /// Adds "Authorization: Bearer <token>" when `bearer` is a non-empty token.
    static void authorize(platform::http::Request& request, const std::optional<std::string>& bearer);
    /// Sends and returns the body of a 2xx answer; throws FeedbackError or FeedbackCancelled.
    std::string perform(platform::http::Request request, std::stop_token stop = {}) const;

    FeedbackReceipt submit(const FeedbackSubmission& submission, const std::optional<std::string>& bearer = {},
                           std::stop_token stop = {}) const;
    FeedbackTicket fetchTicket(std::int64_t id, const std::optional<std::string>& accessToken,
                               const std::optional<std::string>& bearer = {}, std::stop_token stop = {}) const;
    std::vector<FeedbackMessage> fetchMessages(std::int64_t ticketID, const std::optional<std::string>& accessToken,
                                               const std::optional<std::string>& bearer = {},
                                               std::stop_token stop = {}) const;
    /// Slices of at most 50 references; the tickets of all answers in order and
    /// the largest poll_after_s. `bearer` is added when given (authorised requests).
    FeedbackTicketUpdateBatch ticketUpdates(const std::vector<FeedbackTicketReference>& references,
                                            const std::optional<std::string>& bearer,
                                            std::stop_token stop = {}) const;
    void postMessage(std::int64_t ticketID, const std::optional<std::string>& accessToken, const std::string& body,
                     const std::optional<std::string>& bearer = {}, std::stop_token stop = {}) const;
    /// POST tickets/<id>/read for one group of receipts.
    void sendReadReceipts(std::int64_t ticketID, const std::optional<std::string>& accessToken,
                          const std::vector<std::int64_t>& messageIDs, platform::WallTime readAt,
                          const std::optional<std::string>& bearer, std::stop_token stop = {}) const;

private:
    std::string ticketURL(std::int64_t id, const std::string& tail,
                          const std::optional<std::string>& accessToken) const;

    FeedbackConfiguration config;
    std::shared_ptr<FeedbackTransport> transport;
    double timeout;
    std::function<platform::WallTime()> now;
};

/// The moment a Retry-After value names (seconds, or an HTTP date), clamped to
/// [now, now + maxRetryAfterSeconds]; nothing when it reads as neither.
std::optional<platform::WallTime> feedbackRetryDate(const std::optional<std::string>& value, platform::WallTime now);

} // namespace orv
