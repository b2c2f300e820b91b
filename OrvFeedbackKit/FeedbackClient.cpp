/*
 * Talks to the support service in JSON over HTTP: sends feedback and replies, fetches tickets and
 * messages, and asks for updates. Each call builds its request with makeRequest, adds the bearer
 * if there is one, and hands it to perform, which returns the body of a 2xx answer and turns
 * everything else into an exception. The field readers throw std::invalid_argument for a wrong
 * type, and the calling method turns that into the error for an unreadable answer. A ticket's
 * access token travels in the query of a GET and in the body of a POST. Calls block until the
 * transport returns.
 */
#include "OrvFeedbackKit/FeedbackClient.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace orv {
namespace {

using nlohmann::json;

/// An answer that is not what the wire format promises.
FeedbackError clientUnreadable(long status) {
    return FeedbackError::unknown(static_cast<int>(status), "The support service's answer could not be read.");
}

// Parsing runs with exceptions off, so broken JSON comes back as a discarded value. Arrays and
// plain values are refused too, which lets callers use find without checking.
json clientParse(const std::string& body, long status) {
    auto value = json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) throw clientUnreadable(status);
    return value;
}

// A missing key and null both mean no value, but any other type is an error: a status of 5 throws.
// Call it where std::invalid_argument is caught.
std::optional<std::string> clientOptionalText(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::invalid_argument(key);
    return it->get<std::string>();
}

// For required numbers: missing, null, text and even 5.0 are refused, since JSON keeps 5.0 as a
// floating-point value.
std::int64_t clientInteger(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) throw std::invalid_argument(key);
    return it->get<std::int64_t>();
}

// Only the id is required; a missing body becomes empty text. One bad message fails the whole
// answer, as the exception leaves the caller's loop.
FeedbackMessage clientMessage(const json& item) {
    if (!item.is_object()) throw std::invalid_argument("message");
    return {clientInteger(item, "id"), clientOptionalText(item, "body").value_or(""),
            clientOptionalText(item, "created_at")};
}

FeedbackTicketUpdate clientUpdate(const json& item) {
    if (!item.is_object()) throw std::invalid_argument("ticket");
    FeedbackTicketUpdate update;
    update.id = clientInteger(item, "id");
    update.status = clientOptionalText(item, "status");
    update.updatedAt = clientOptionalText(item, "updated_at");
    // Missing or null leaves the list empty; a single entry that is no integer refuses the update.
    if (auto ids = item.find("agent_message_ids"); ids != item.end() && !ids->is_null()) {
        if (!ids->is_array()) throw std::invalid_argument("agent_message_ids");
        for (const auto& id : *ids) {
            if (!id.is_number_integer()) throw std::invalid_argument("agent_message_ids");
            update.agentMessageIDs.push_back(id.get<std::int64_t>());
        }
    }
    update.lastAgentMessageAt = clientOptionalText(item, "last_agent_message_at");
    update.lastUserMessageAt = clientOptionalText(item, "last_user_message_at");
    update.error = clientOptionalText(item, "error");
    return update;
}

// An explanation is a sentence or two; the window shows it in a banner.
constexpr std::size_t maxServiceMessageBytes = 1024;

/// The service's own explanation of a refusal, when its body carries one.
std::optional<std::string> clientServiceMessage(const std::string& body) {
    // This runs while an error is already being built, so an unreadable body gives nothing instead
    // of throwing, and the error for the status still gets out.
    auto value = json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    const auto bounded = [](std::string text) {
        cutFeedbackText(text, maxServiceMessageBytes);
        return text;
    };
    // The first usable key wins, and an empty text passes on to the next:
    // {"message":"","error":{"message":"Closed"}} gives "Closed".
    for (const char* key : {"message", "error", "detail"}) {
        auto it = value.find(key);
        if (it != value.end() && it->is_string() && !it->get<std::string>().empty())
            return bounded(it->get<std::string>());
        if (it != value.end() && it->is_object())
            if (auto inner = it->find("message"); inner != it->end() && inner->is_string())
                return bounded(inner->get<std::string>());
    }
    return std::nullopt;
}

/// Seconds since 1970 of an HTTP date, of any year: counted in seconds, a date
/// far off makes no instant the clock can't hold.
std::optional<std::time_t> clientHttpDate(const std::string& text) {
    std::tm parts{};
    const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    // The whole text must match; anything left after GMT makes it no date.
    if (!end || *end != '\0') return std::nullopt;
    // timegm reads the fields as UTC; mktime would shift them by the local time zone.
    const std::time_t seconds = timegm(&parts);
    // -1 is how timegm reports failure, so the last second before 1970 counts as unreadable too.
    if (seconds == -1) return std::nullopt;
    return seconds;
}

} // namespace

// Passes the platform's exceptions through unchanged, because perform tells a too large answer
// from a failed connection by their type.
platform::http::Response HttpFeedbackTransport::send(const platform::http::Request& request) {
    return platform::http::send(request);
}

// Reads a Retry-After value, either a number of seconds or an HTTP date. "120" gives now plus two
// minutes, "-5" gives now, and other text gives nothing.
std::optional<platform::WallTime> feedbackRetryDate(const std::optional<std::string>& value, platform::WallTime now) {
    if (!value) return std::nullopt;
    std::string text = *value;
    // For a text of blanks alone the search finds nothing and this erases everything; the next
    // line then works on an empty text.
    text.erase(0, text.find_first_not_of(" \t"));
    text.erase(text.find_last_not_of(" \t") + 1);
    if (text.empty()) return std::nullopt;
    double seconds = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // strtod also accepts words such as "nan" and "inf", so the text must start with a digit or
    // sign. A signed one like "+inf" still gets through and is caught by the limits below.
    if (end && *end == '\0' && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '+')) {
        seconds = parsed;
    } else if (auto date = clientHttpDate(text)) {
        // A date becomes a distance from now, so one in the past turns negative and ends up as
        // now.
        seconds = static_cast<double>(*date) - std::chrono::duration<double>(now.time_since_epoch()).count();
    } else {
        return std::nullopt;
    }
    // Out of bounds, negative or not a number: clamped before anyone schedules it.
    if (std::isnan(seconds) || seconds < 0) seconds = 0;
    // Must come before the cast: a value like 1e30 does not fit the clock's integer ticks, and
    // converting it would be undefined.
    seconds = std::min(seconds, FeedbackClient::maxRetryAfterSeconds);
    return now + std::chrono::duration_cast<platform::WallTime::duration>(std::chrono::duration<double>(seconds));
}

// An empty clock falls back to the system's. Inside the initializers the bracketed names mean the
// parameters, not the members of the same name. perform uses the clock to turn a Retry-After delay
// into an instant.
FeedbackClient::FeedbackClient(FeedbackConfiguration configuration, std::shared_ptr<FeedbackTransport> transport,
                               double timeoutSeconds, std::function<platform::WallTime()> now)
    : config(std::move(configuration)), transport(std::move(transport)), timeout(timeoutSeconds),
      now(now ? std::move(now) : [] { return std::chrono::system_clock::now(); }) {}

platform::http::Request FeedbackClient::makeRequest(const std::string& url, const std::string& method) const {
    platform::http::Request request;
    request.method = method;
    request.url = url;
    request.timeoutSeconds = timeout;
    // 16 MiB (16 times 1,048,576 bytes). An answer above the limit reaches perform as
    // ResponseTooLarge.
    request.maxBodyBytes = 16u << 20;
    request.headers.emplace_back("Accept", "application/json");
    if (method == "POST") request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("X-Orv-Client", config.clientHeaderValue);
    return request;
}

// An empty bearer counts as none, so no header with a bare "Bearer " goes out.
void FeedbackClient::authorize(platform::http::Request& request, const std::optional<std::string>& bearer) {
    if (bearer && !bearer->empty()) request.headers.emplace_back("Authorization", "Bearer " + *bearer);
}

// Takes the request by value so it can attach the stop token to its own copy. It returns only for
// a 2xx status.
std::string FeedbackClient::perform(platform::http::Request request, std::stop_token stop) const {
    request.stop = stop;
    platform::http::Response response;
    try {
        response = transport->send(request);
    } catch (const platform::http::ResponseTooLarge& error) {
        // The service answered: the network works, the answer is what can't be read.
        throw FeedbackError::unknown(static_cast<int>(error.status),
                                     "The support service's answer is too large to be read.");
    } catch (const platform::http::TransportError&) {
        // A cancelled transfer also arrives as a transport error. The token tells the two apart,
        // so a cancel is not reported as being offline.
        if (stop.stop_requested()) throw FeedbackCancelled();
        throw FeedbackError::offline();
    }
    const long status = response.status;
    if (status >= 200 && status < 300) return std::move(response.body);
    // Has to stand before the 4xx check, which would otherwise report 429 as an invalid request
    // and lose the retry time.
    if (status == 429) throw FeedbackError::rateLimited(feedbackRetryDate(response.header("retry-after"), now()));
    if (status >= 500 && status < 600) throw FeedbackError::serverUnavailable(static_cast<int>(status));
    if (status >= 400 && status < 500)
        throw FeedbackError::invalid(static_cast<int>(status), clientServiceMessage(response.body));
    // What is left is neither success nor a 4xx or 5xx status, for example 304.
    throw FeedbackError::unknown(static_cast<int>(status), clientServiceMessage(response.body));
}

// Sends one draft and returns its receipt, whose ticket id and access token may both be missing.
FeedbackReceipt FeedbackClient::submit(const FeedbackSubmission& submission, const std::optional<std::string>& bearer,
                                       std::stop_token stop) const {
    auto request = makeRequest(config.baseURL + "feedback", "POST");
    // The key is the draft's own id, so sending the same draft again repeats the key and the
    // service can recognise it.
    request.headers.emplace_back("Idempotency-Key", submission.draftID.toString());
    authorize(request, bearer);
    json body{{"product_id", submission.context.productID},
              {"category", submission.category},
              {"body", submission.body},
              {"email", submission.email ? json(*submission.email) : json(nullptr)},
              {"app_version", submission.context.appVersion},
              {"build", submission.context.build},
              {"platform", submission.context.platform},
              {"os_version", submission.context.osVersion},
              {"channel", submission.context.channel}};
    // The replace handler swaps invalid UTF-8 for the replacement character; by default dump would
    // throw on such text and the feedback could not be sent.
    request.body.emplace_back(body.dump(-1, ' ', false, json::error_handler_t::replace));
    const std::string answer = perform(std::move(request), stop);
    // A blank body after a 2xx status still means the feedback was accepted, so it gives an empty
    // receipt and no error.
    if (answer.find_first_not_of(" \t\r\n") == std::string::npos) return {};
    // perform hands back only the body, so a parse error carries 200 even if the status was
    // another 2xx.
    const auto value = clientParse(answer, 200);
    try {
        FeedbackReceipt receipt;
        if (auto id = value.find("ticket_id"); id != value.end() && !id->is_null()) {
            if (!id->is_number_integer()) throw std::invalid_argument("ticket_id");
            receipt.ticketID = id->get<std::int64_t>();
        }
        receipt.accessToken = clientOptionalText(value, "access_token");
        return receipt;
    } catch (const std::invalid_argument&) {
        throw clientUnreadable(200);
    }
}

// The tail has to come before the query. For id 42, tail "/messages" and token "a b" the result is
// the base plus "tickets/42/messages?access_token=a%20b". The base must end in a slash, as none is
// added.
std::string FeedbackClient::ticketURL(std::int64_t id, const std::string& tail,
                                      const std::optional<std::string>& accessToken) const {
    std::string url = config.supportBaseURL + "tickets/" + std::to_string(id) + tail;
    if (accessToken && !accessToken->empty())
        url += "?access_token=" + platform::http::encodePathSegment(*accessToken);
    return url;
}

FeedbackTicket FeedbackClient::fetchTicket(std::int64_t id, const std::optional<std::string>& accessToken,
                                           const std::optional<std::string>& bearer, std::stop_token stop) const {
    auto request = makeRequest(ticketURL(id, "", accessToken), "GET");
    authorize(request, bearer);
    auto value = clientParse(perform(std::move(request), stop), 200);
    // The ticket may stand at the top level or under "ticket". The json assignment takes its
    // argument by value, so the inner object is copied before the outer one that owns it is
    // replaced.
    if (auto inner = value.find("ticket"); inner != value.end() && inner->is_object()) value = *inner;
    try {
        FeedbackTicket ticket;
        // The one required field. Without a subject the text is empty, without a status the ticket
        // counts as open, and the other fields stay unset.
        ticket.id = clientInteger(value, "id");
        ticket.subject = clientOptionalText(value, "subject").value_or("");
        ticket.status = clientOptionalText(value, "status").value_or("open");
        ticket.priority = clientOptionalText(value, "priority");
        ticket.category = clientOptionalText(value, "category");
        ticket.source = clientOptionalText(value, "source");
        ticket.userEmail = clientOptionalText(value, "user_email");
        ticket.userName = clientOptionalText(value, "user_name");
        ticket.project = clientOptionalText(value, "project");
        ticket.assigneeName = clientOptionalText(value, "assignee_name");
        ticket.createdAt = clientOptionalText(value, "created_at");
        ticket.updatedAt = clientOptionalText(value, "updated_at");
        return ticket;
    } catch (const std::invalid_argument&) {
        throw clientUnreadable(200);
    }
}

std::vector<FeedbackMessage> FeedbackClient::fetchMessages(std::int64_t ticketID,
                                                           const std::optional<std::string>& accessToken,
                                                           const std::optional<std::string>& bearer,
                                                           std::stop_token stop) const {
    auto request = makeRequest(ticketURL(ticketID, "/messages", accessToken), "GET");
    authorize(request, bearer);
    const auto value = clientParse(perform(std::move(request), stop), 200);
    try {
        auto list = value.find("messages");
        if (list == value.end() || !list->is_array()) throw std::invalid_argument("messages");
        // The total is checked for its type alone; its value is not used.
        if (auto total = value.find("total"); total != value.end() && !total->is_null() && !total->is_number_integer())
            throw std::invalid_argument("total");
        std::vector<FeedbackMessage> messages;
        for (const auto& item : *list) messages.push_back(clientMessage(item));
        // What the history keeps: the rest of a long answer never reaches the main thread.
        return boundedReplies(std::move(messages));
    } catch (const std::invalid_argument&) {
        throw clientUnreadable(200);
    }
}

// Asks in groups of at most maxTicketsPerUpdateRequest, one request after the other, and joins the
// answers. With a limit of n, 2n + 1 references make three requests; an empty list makes none. If
// one request fails, its exception also drops the updates already collected.
FeedbackTicketUpdateBatch FeedbackClient::ticketUpdates(const std::vector<FeedbackTicketReference>& references,
                                                        const std::optional<std::string>& bearer,
                                                        std::stop_token stop) const {
    FeedbackTicketUpdateBatch batch;
    for (std::size_t start = 0; start < references.size(); start += maxTicketsPerUpdateRequest) {
        json tickets = json::array();
        const std::size_t end = std::min(references.size(), start + maxTicketsPerUpdateRequest);
        for (std::size_t i = start; i < end; ++i) {
            json item{{"id", references[i].id}};
            if (references[i].accessToken && !references[i].accessToken->empty())
                item["access_token"] = *references[i].accessToken;
            tickets.push_back(std::move(item));
        }
        auto request = makeRequest(config.supportBaseURL + "tickets/updates", "POST");
        authorize(request, bearer);
        request.body.emplace_back(json{{"tickets", tickets}}.dump());
        const auto value = clientParse(perform(std::move(request), stop), 200);
        try {
            auto list = value.find("tickets");
            if (list == value.end() || !list->is_array()) throw std::invalid_argument("tickets");
            for (const auto& item : *list) batch.tickets.push_back(clientUpdate(item));
        } catch (const std::invalid_argument&) {
            throw clientUnreadable(200);
        }
        // Only a hint, so a missing or wrongly typed value is ignored and does not refuse the
        // answer.
        if (auto pause = value.find("poll_after_s"); pause != value.end() && pause->is_number_integer()) {
            const double seconds = static_cast<double>(pause->get<std::int64_t>());
            // The longest pause wins: 30 from one group and 60 from the next give 60.
            batch.pollAfter = batch.pollAfter ? std::max(*batch.pollAfter, seconds) : seconds;
        }
    }
    return batch;
}

// Here the access token goes into the body, so ticketURL is not used.
void FeedbackClient::postMessage(std::int64_t ticketID, const std::optional<std::string>& accessToken,
                                 const std::string& body, const std::optional<std::string>& bearer,
                                 std::stop_token stop) const {
    auto request = makeRequest(config.supportBaseURL + "tickets/" + std::to_string(ticketID) + "/messages", "POST");
    authorize(request, bearer);
    json payload{{"body", body}};
    if (accessToken && !accessToken->empty()) payload["access_token"] = *accessToken;
    // The message is free text, so invalid UTF-8 is replaced here as in submit.
    request.body.emplace_back(payload.dump(-1, ' ', false, json::error_handler_t::replace));
    // The answer's body is dropped; returning without an exception is the sign of success.
    perform(std::move(request), stop);
}

void FeedbackClient::sendReadReceipts(std::int64_t ticketID, const std::optional<std::string>& accessToken,
                                      const std::vector<std::int64_t>& messageIDs, platform::WallTime readAt,
                                      const std::optional<std::string>& bearer, std::stop_token stop) const {
    auto request = makeRequest(config.supportBaseURL + "tickets/" + std::to_string(ticketID) + "/read", "POST");
    authorize(request, bearer);
    // One instant stands for all the listed messages.
    json payload{{"message_ids", messageIDs}, {"read_at", feedbackTimestampText(readAt)}};
    if (accessToken && !accessToken->empty()) payload["access_token"] = *accessToken;
    request.body.emplace_back(payload.dump());
    perform(std::move(request), stop);
}

} // namespace orv
