/*
 * Plays a support service over HTTP, keeping tickets, messages and receipts in memory. A request
 * enters through answer(), which picks the route, applies any scripted failure, checks the
 * Authorization header and passes the rest to answerLocked(). The test changes the state from its
 * own thread while the server's thread answers, so both sides take one mutex. Scripted failures
 * come before any state change, so a client's retry meets the service as if the failed attempt had
 * never arrived.
 */
#include "TestSupport/StandInSupportService.hpp"

#include <cctype>

namespace testsupport {
namespace {

using SupportJson = nlohmann::json;

StandInResponse supportJson(int status, const SupportJson& body) {
    return {status, {{"Content-Type", "application/json"}}, body.dump()};
}

// Turns '+' into a space and "%2B" into a plus: "a%20b+c" becomes "a b c". A '%' without two
// characters after it is kept as it is.
std::string supportDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            // Skips the two digits; the loop's own step passes the '%'.
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// Splits first and decodes afterwards, so an encoded separator survives: "a=1%262" gives "1&2"
// under "a". Items without '=' are dropped, and a repeated name keeps its last value.
std::map<std::string, std::string> supportQuery(const std::string& query) {
    std::map<std::string, std::string> items;
    std::size_t start = 0;
    while (start < query.size()) {
        auto end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const auto item = query.substr(start, end - start);
        const auto eq = item.find('=');
        if (eq != std::string::npos) items[supportDecoded(item.substr(0, eq))] = supportDecoded(item.substr(eq + 1));
        start = end + 1;
    }
    return items;
}

// A ticket without a change time has no "updated_at" at all, rather than a null. The access token
// is not part of this answer.
SupportJson supportTicketJson(const StandInSupportService::Ticket& t) {
    SupportJson ticket{{"id", t.id}, {"subject", t.subject}, {"status", t.status}};
    if (t.updatedAt) ticket["updated_at"] = *t.updatedAt;
    return ticket;
}

/// "/tickets/<id><tail>": the id and the tail; nothing for other paths.
std::optional<std::pair<std::int64_t, std::string>> supportTicketPath(const std::string& path) {
    const std::string prefix = "/tickets/";
    if (!path.starts_with(prefix)) return std::nullopt;
    std::size_t end = prefix.size();
    while (end < path.size() && std::isdigit(static_cast<unsigned char>(path[end]))) ++end;
    // At least one digit is required, so "/tickets/updates" is no ticket path. At most 15 digits
    // keeps stoll within 64 bits. "/tickets/42/read" gives 42 and "/read".
    if (end == prefix.size() || end - prefix.size() > 15) return std::nullopt;
    return std::pair{std::stoll(path.substr(prefix.size(), end - prefix.size())), path.substr(end)};
}

} // namespace

// The handler runs on the server's thread and calls back into this object, so the state it reads
// must be ready when the server starts listening.
StandInSupportService::StandInSupportService()
    : availabilityBody(R"({"status":"erreichbar","number":"+4930123456789","booking_url":"https://book.example.org/t"})"),
      server([this](const StandInRequest& request) { return answer(request); }) {}

// The body goes out exactly as given, labelled as JSON, so a test can also send something
// malformed.
void StandInSupportService::setAvailabilityAnswer(int status, std::string body) {
    std::lock_guard lock(mutex);
    availabilityStatus = status;
    availabilityBody = std::move(body);
}

// An empty code means one made from the ticket id, such as "DC7". Receipts already given keep
// their old values.
void StandInSupportService::setDirectContactAnswer(std::string code, std::optional<std::string> callback) {
    std::lock_guard lock(mutex);
    directContactCode = std::move(code);
    directContactCallback = std::move(callback);
}

std::vector<StandInRequest> StandInSupportService::requests(const std::string& method, const std::string& path) const {
    std::vector<StandInRequest> matching;
    // Compares the target without its query; with no '?' the search gives npos and substr keeps
    // the whole target.
    for (auto& request : server.requests())
        if (request.method == method && request.target.substr(0, request.target.find('?')) == path)
            matching.push_back(request);
    return matching;
}

void StandInSupportService::putTicket(Ticket ticket) {
    std::lock_guard lock(mutex);
    // Keeps generated ids clear of this one: after ticket 7 the next is at least 8.
    nextTicketID = std::max(nextTicketID, ticket.id + 1);
    tickets[ticket.id] = std::move(ticket);
}

std::optional<StandInSupportService::Ticket> StandInSupportService::ticket(std::int64_t id) const {
    std::lock_guard lock(mutex);
    auto it = tickets.find(id);
    if (it == tickets.end()) return std::nullopt;
    return it->second;
}

// The ticket must exist, since at() throws otherwise. Both times are set to `createdAt`, which is
// how the updates route shows that something new has come; the status stays as it is.
std::int64_t StandInSupportService::addAgentMessage(std::int64_t ticketID, const std::string& body,
                                                     const std::string& createdAt) {
    std::lock_guard lock(mutex);
    auto& t = tickets.at(ticketID);
    const std::int64_t id = nextMessageID++;
    t.messages.push_back({{"id", id}, {"body", body}, {"created_at", createdAt}});
    t.lastAgentMessageAt = createdAt;
    t.updatedAt = createdAt;
    return id;
}

// Unlike putTicket(), this can also lower the counter. A new ticket whose id is already taken
// replaces the old one.
void StandInSupportService::setNextTicketID(std::int64_t id) {
    std::lock_guard lock(mutex);
    nextTicketID = id;
}

// Takes any JSON value, so a test can send a wrong type; without a value the field is left out.
void StandInSupportService::setPollAfter(std::optional<nlohmann::json> value) {
    std::lock_guard lock(mutex);
    pollAfter = std::move(value);
}

// Without a token here, a request that carries an Authorization header gets 401, and tickets open
// only with their own access token.
void StandInSupportService::setAcceptedBearer(std::optional<std::string> token) {
    std::lock_guard lock(mutex);
    acceptedBearer = std::move(token);
}

// Slows only what answerLocked() returns; scripted failures, 401 and routing errors go out at full
// speed.
void StandInSupportService::setSlowAnswers(std::chrono::milliseconds pause) {
    std::lock_guard lock(mutex);
    slowAnswers = pause;
}

void StandInSupportService::script(Route route, int status, std::optional<std::string> retryAfter, int times) {
    std::lock_guard lock(mutex);
    // One entry per failure; each matching request uses up the oldest, after which the route
    // answers normally again.
    for (int i = 0; i < times; ++i) scripted[route].push_back({status, retryAfter});
}

// Takes precedence over script() and leaves its queue unused meanwhile. Passing no status ends the
// failing.
void StandInSupportService::failAlways(Route route, std::optional<int> status) {
    std::lock_guard lock(mutex);
    if (status) alwaysFailing[route] = *status;
    else alwaysFailing.erase(route);
}

// The accepted bearer opens any ticket, whereas an access token opens only the one it belongs to.
bool StandInSupportService::reachable(const Ticket& t, const std::optional<std::string>& token,
                                      const StandInRequest& request) const {
    const auto authorization = request.header("authorization");
    if (acceptedBearer && authorization == "Bearer " + *acceptedBearer) return true;
    return token && *token == t.accessToken;
}

StandInResponse StandInSupportService::answer(const StandInRequest& request) {
    const auto question = request.target.find('?');
    const std::string path = request.target.substr(0, question);
    const auto query = question == std::string::npos ? std::map<std::string, std::string>{}
                                                     : supportQuery(request.target.substr(question + 1));
    Route route;
    if (request.method == "POST" && path == "/feedback") route = Route::feedback;
    else if (request.method == "POST" && path == "/tickets/updates") route = Route::updates;
    else if (request.method == "GET" && path == "/direct-contact/availability") route = Route::availability;
    else if (request.method == "POST" && path == "/direct-contact") route = Route::directContact;
    else if (const auto ticketPath = supportTicketPath(path);
             ticketPath && (ticketPath->second.empty() || ticketPath->second == "/messages" ||
                            ticketPath->second == "/read")) {
        // Only ticket paths tell a wrong method apart with 405; a GET of "/feedback" falls through
        // to 404.
        const std::string& tail = ticketPath->second;
        if (tail.empty() && request.method == "GET") route = Route::ticket;
        else if (tail == "/messages" && request.method == "GET") route = Route::messages;
        else if (tail == "/messages" && request.method == "POST") route = Route::reply;
        else if (tail == "/read" && request.method == "POST") route = Route::read;
        else return supportJson(405, {{"error", "method not allowed"}});
    } else {
        return supportJson(404, {{"error", "no such route"}});
    }

    // Held until the answer is complete, so a setter can't change the state halfway through a
    // request.
    std::lock_guard lock(mutex);
    if (auto it = alwaysFailing.find(route); it != alwaysFailing.end())
        return supportJson(it->second, {{"error", "scripted"}});
    if (auto& queue = scripted[route]; !queue.empty()) {
        // Copied because pop_front() destroys the entry.
        const auto next = queue.front();
        queue.pop_front();
        auto response = supportJson(next.status, {{"error", "scripted"}});
        if (next.retryAfter) response.headers.emplace_back("Retry-After", *next.retryAfter);
        return response;
    }
    const auto authorization = request.header("authorization");
    // A wrong bearer is refused even beside a valid access token. A request without the header
    // goes on, and the ticket routes then check its token.
    if (!authorization.empty() && (!acceptedBearer || authorization != "Bearer " + *acceptedBearer))
        return supportJson(401, {{"error", "unauthorized"}});
    auto response = answerLocked(route, request, path, query);
    response.pauseBetweenBytes = slowAnswers;
    return response;
}

// The caller must hold the mutex. Calling ticket(), putTicket() or another locking method from
// here would lock it twice.
StandInResponse StandInSupportService::answerLocked(Route route, const StandInRequest& request,
                                                    const std::string& path,
                                                    const std::map<std::string, std::string>& query) {
    // An empty body counts as "{}", so GET requests pass the object check below.
    auto body = SupportJson::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return supportJson(400, {{"error", "invalid json"}});

    if (route == Route::feedback) {
        const auto key = request.header("idempotency-key");
        if (key.empty()) return supportJson(400, {{"error", "Idempotency-Key missing"}});
        if (!body.contains("body") || !body["body"].is_string())
            return supportJson(400, {{"error", "body missing"}});
        // A repeated key gets the first ticket's id and token again with 201; the new body is
        // ignored and no second ticket appears.
        if (auto known = idempotencyKeys.find(key); known != idempotencyKeys.end()) {
            const auto& t = tickets.at(known->second);
            return supportJson(201, {{"ticket_id", t.id}, {"access_token", t.accessToken}});
        }
        Ticket t;
        t.id = nextTicketID++;
        t.accessToken = "ticket-token-" + std::to_string(t.id);
        t.subject = body["body"].get<std::string>().substr(0, 40);
        idempotencyKeys[key] = t.id;
        tickets[t.id] = t;
        return supportJson(201, {{"ticket_id", t.id}, {"access_token", t.accessToken}});
    }

    if (route == Route::availability)
        return {availabilityStatus, {{"Content-Type", "application/json"}}, availabilityBody};

    if (route == Route::directContact) {
        const auto key = request.header("idempotency-key");
        if (key.empty()) return supportJson(400, {{"error", "Idempotency-Key missing"}});
        // Looked up before the wish is checked, and the whole receipt is stored, so a repeat gets
        // the same code and callback even if the settings have changed. Refused requests store
        // nothing, so their key can be used again.
        if (auto known = directContactReceipts.find(key); known != directContactReceipts.end())
            return supportJson(201, known->second);
        const auto wish = body.value("wish", std::string{});
        if (wish != "anruf" && wish != "rueckruf" && wish != "termin")
            return supportJson(400, {{"error", "unknown wish"}});
        // Only this wish needs a phone number, a string starting with "+"; the 422 sets it apart
        // from the 400 for an unknown wish.
        if (wish == "rueckruf" && (!body.contains("phone") || !body["phone"].is_string() ||
                                   !body["phone"].get<std::string>().starts_with("+")))
            return supportJson(422, {{"error", "phone"}});
        Ticket t;
        t.id = nextTicketID++;
        t.accessToken = "ticket-token-" + std::to_string(t.id);
        t.subject = "Direct contact";
        tickets[t.id] = t;
        SupportJson receipt{{"id", t.id},
                            {"access_token", t.accessToken},
                            {"code", directContactCode.empty() ? "DC" + std::to_string(t.id) : directContactCode}};
        if (wish == "rueckruf" && directContactCallback) receipt["callback"] = *directContactCallback;
        directContactReceipts[key] = receipt;
        return supportJson(201, receipt);
    }

    if (route == Route::updates) {
        if (!body.contains("tickets") || !body["tickets"].is_array())
            return supportJson(400, {{"error", "tickets missing"}});
        // Fifty references pass; with 51 the whole request is refused.
        if (body["tickets"].size() > 50) return supportJson(400, {{"error", "too many tickets"}});
        SupportJson answers = SupportJson::array();
        for (const auto& reference : body["tickets"]) {
            // A reference without an id is looked up as 0.
            const std::int64_t id = reference.value("id", std::int64_t{0});
            std::optional<std::string> token;
            if (reference.contains("access_token")) token = reference["access_token"].get<std::string>();
            auto it = tickets.find(id);
            // An unknown ticket and a wrong token look the same to the client. The error stays
            // with this entry, and the others are still answered in the order asked.
            if (it == tickets.end() || !reachable(it->second, token, request)) {
                answers.push_back({{"id", id}, {"error", "not_found"}});
                continue;
            }
            const auto& t = it->second;
            SupportJson ids = SupportJson::array();
            // Only the ids go out here; the message contents come from the messages route.
            for (const auto& m : t.messages) ids.push_back(m["id"]);
            SupportJson update{{"id", id}, {"status", t.status}, {"agent_message_ids", ids}};
            if (t.updatedAt) update["updated_at"] = *t.updatedAt;
            if (t.lastAgentMessageAt) update["last_agent_message_at"] = *t.lastAgentMessageAt;
            if (t.lastUserMessageAt) update["last_user_message_at"] = *t.lastUserMessageAt;
            answers.push_back(update);
        }
        SupportJson answer{{"tickets", answers}};
        if (pollAfter) answer["poll_after_s"] = *pollAfter;
        return supportJson(200, answer);
    }

    // Safe to dereference: the routes left at this point were chosen in answer() only after this
    // same path had parsed.
    const std::int64_t id = supportTicketPath(path)->first;
    auto it = tickets.find(id);
    std::optional<std::string> token;
    if (auto q = query.find("access_token"); q != query.end()) token = q->second;
    // A token in the body overrides the one in the query.
    if (body.contains("access_token") && body["access_token"].is_string())
        token = body["access_token"].get<std::string>();
    if (it == tickets.end() || !reachable(it->second, token, request))
        return supportJson(404, {{"error", "ticket not found"}});
    Ticket& t = it->second;
    switch (route) {
    case Route::ticket: return supportJson(200, supportTicketJson(t));
    case Route::messages:
        return supportJson(200, {{"messages", t.messages}, {"total", static_cast<std::int64_t>(t.messages.size())}});
    case Route::read:
        // Checks the form only. Nothing is stored, so a test looks at requests() to see what was
        // marked as read.
        if (!body.contains("message_ids") || !body["message_ids"].is_array() || !body.contains("read_at"))
            return supportJson(400, {{"error", "message_ids and read_at required"}});
        return supportJson(200, {{"ok", true}});
    case Route::reply:
        // The reply is accepted but not added to the ticket's messages.
        if (!body.contains("body") || !body["body"].is_string()) return supportJson(400, {{"error", "body missing"}});
        return supportJson(201, {{"ok", true}});
    // These routes have already returned above.
    case Route::feedback:
    case Route::updates:
    case Route::availability:
    case Route::directContact: break;
    }
    return supportJson(500, {{"error", "unreachable"}});
}

} // namespace testsupport
