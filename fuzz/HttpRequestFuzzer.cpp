// libFuzzer target: bytes as one connection of the local API, through the
// request assembler (head, guards, token, body length and budget, streamed
// and in-memory bodies) and the router, with local-network access off and on,
// the Host and Origin checks on every header value, and the mail routes'
// reading of its query parameters.
//
// Rules beyond "no crash":
//   - the outcome does not depend on how the bytes arrive: whole, or in
//     pieces of sizes chosen from the input, the connection ends the same
//     way (same answer, or the same routed request with the same body);
//   - a routed request passed every guard: with local-network access off its
//     Host names this machine, it carries the token (or its path is exempt),
//     and its body holds exactly the bytes each Content-Length value
//     announces (a repeated field lists its values, which must all agree);
//   - every answer is one head that reads back with its own status;
//   - no body keeps its room in the budget once its request is answered;
//   - a Host the guard lets through, sent as the Origin http://<host>, is not
//     foreign;
//   - every query parameter of a routed request reads as the mail routes
//     read it: an integer only from a sign and digits that name it, a flag
//     only from "true", a limit within its bounds.
#include "FuzzRules.hpp"

#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"
#include "Trovix/api/internal/AsciiText.hpp"
#include "Trovix/api/internal/BodyBudget.hpp"
#include "Trovix/api/internal/DecimalText.hpp"
#include "Trovix/api/internal/RefusedRequestLog.hpp"
#include "Trovix/api/internal/RequestAssembler.hpp"
#include "Trovix/api/mail/MailApiParameters.hpp"
#include "Trovix/api/server/ApiAuthManager.hpp"
#include "Trovix/api/server/ApiFileBody.hpp"
#include "Trovix/api/server/ApiLog.hpp"
#include "Trovix/api/server/ApiRouter.hpp"
#include "Trovix/api/server/ApiTokenVault.hpp"

#include "Platform/Paths.hpp"
#include "Platform/Scheduler.hpp"
#include "Platform/SettingsStore.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace trovix::api;

namespace {

constexpr std::string_view token = "fuzz-token-0123456789abcdef";
constexpr std::size_t budgetBytes = 48 * 1024;

struct Server {
    Server() {
        fuzzrules::freshHome();
        setApiLogSink([](ApiLogLevel, std::string_view, std::string_view) {});
        vault.setToken(std::string(token));
        // Routes of each kind the assembler tells apart: plain ones, with a
        // body and without, one with parameters, one whose body is streamed
        // after a check of its head, and the MCP endpoint with its own
        // bearer check.
        const auto echo = [](const ApiRequest& request) {
            nlohmann::ordered_json body;
            for (const auto& [name, value] : request.pathParameters) body["path"][name] = value;
            for (const auto& [name, value] : request.queryParameters) body["query"][name] = value;
            return ApiResponse::json(200, body);
        };
        router.add(HttpMethod::get, "/api/v1/health", echo);
        router.add(HttpMethod::get, "/api/v1/info", echo);
        router.add(HttpMethod::post, "/api/v1/search", echo).body = RouteBody::inMemory();
        router.add(HttpMethod::get, "/api/v1/documents/:id", echo);
        router.add(HttpMethod::delete_, "/api/v1/documents/:id", echo);
        router.add(HttpMethod::patch, "/api/v1/settings/search", echo).body = RouteBody::inMemory();
        router.add(HttpMethod::post, "/api/v1/documents/upload", echo).body =
            RouteBody::toFile([](const ApiRequest& head, std::uint64_t announced) -> std::optional<ApiResponse> {
                if (!head.query("filename")) return ApiResponse::error(400, "bad_request", "no filename");
                if (announced > budgetBytes / 2) return ApiResponse::error(413, "payload_too_large", "big");
                return std::nullopt;
            });
        router.add(HttpMethod::post, "/mcp", echo).body = RouteBody::inMemory();
        router.add(HttpMethod::get, "/mcp", echo);
    }

    platform::SettingsStore settings{platform::paths::settingsFile()};
    ApiTokenVault vault{std::make_shared<InMemoryApiTokenStore>(), settings};
    ApiAuthManager auth{vault};
    DiagnosticsCollector diagnostics{platform::Clock::system()};
    ApiRouter router;
    BodyBudget memoryBudget{budgetBytes};
    BodyBudget fileBudget{budgetBytes};
    RefusedRequestLog refusals{platform::Scheduler::system()};
};

Server& server() {
    static Server* shared = new Server();
    return *shared;
}

/// How a connection ended, in terms that must not depend on how its bytes arrived.
struct Outcome {
    RequestAssembler::Step::Kind kind;
    std::string answer;                 // respond: the serialised answer
    bool headOnly = false;
    std::optional<ApiRequest> request;  // route
    std::optional<std::string> body;    // route: the body, from memory or from its file
    std::shared_ptr<const void> hold;

    bool sameAs(const Outcome& other) const {
        if (kind != other.kind || answer != other.answer || headOnly != other.headOnly || body != other.body)
            return false;
        if (request.has_value() != other.request.has_value()) return false;
        return !request || (request->method == other.request->method && request->path == other.request->path &&
                            request->headers == other.request->headers &&
                            request->queryParameters == other.request->queryParameters);
    }
};

std::string fileText(const ApiFileBody& file) {
    std::string text;
    while (text.size() < file.size()) {
        const auto piece = file.read(text.size(), 65536);
        FUZZ_REQUIRE(piece && !piece->empty());
        text += *piece;
    }
    return text;
}

Outcome outcomeOf(RequestAssembler::Step step) {
    Outcome outcome{step.kind, {}, step.headOnly, std::nullopt, std::nullopt, std::move(step.hold)};
    if (step.kind == RequestAssembler::Step::Kind::respond) outcome.answer = step.response.serialize();
    if (step.kind == RequestAssembler::Step::Kind::route) {
        FUZZ_REQUIRE(!(step.request.body && step.request.bodyFile));
        if (step.request.bodyFile) outcome.body = fileText(*step.request.bodyFile);
        else outcome.body = step.request.body;
        outcome.request = std::move(step.request);
    }
    return outcome;
}

/// Feeds `bytes` in pieces of the given sizes (cycled; 0 stands for "all the rest").
Outcome feed(std::string_view bytes, const std::vector<std::size_t>& pieces, bool lanAccess) {
    auto& s = server();
    RequestAssembler assembler(AssemblerContext{s.router, s.auth, s.diagnostics, [lanAccess] { return lanAccess; },
                                                s.memoryBudget, s.fileBudget, s.refusals});
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes.size(); ++i) {
        const std::size_t size = pieces[i % pieces.size()];
        const auto piece = bytes.substr(at, size == 0 ? std::string_view::npos : size);
        at += piece.size();
        auto step = assembler.received(piece);
        if (step.kind != RequestAssembler::Step::Kind::readMore) return outcomeOf(std::move(step));
    }
    return outcomeOf(assembler.peerFinished());
}

/// The status of a serialised answer; it must be one head, then the body.
void requireOneHead(const std::string& answer, int status) {
    FUZZ_REQUIRE(answer.starts_with("HTTP/1.1 " + std::to_string(status) + " "));
    const auto end = answer.find("\r\n\r\n");
    FUZZ_REQUIRE(end != std::string::npos);
    const std::string_view head(answer.data(), end);
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\r') FUZZ_REQUIRE(i + 1 < head.size() && head[i + 1] == '\n');
        if (head[i] == '\n') FUZZ_REQUIRE(i > 0 && head[i - 1] == '\r');
        FUZZ_REQUIRE(head[i] != '\0');
    }
}

/// Whether a Content-Length field announces exactly `size` bytes. A repeated
/// field reaches the request as its values joined by commas, and equal values
/// announce one length (RFC 9110, section 8.6): every element must name it.
bool announcesLength(const std::optional<std::string>& field, std::size_t size) {
    if (!field) return false;
    std::string_view rest = *field;
    for (;;) {
        const std::size_t comma = rest.find(',');
        const auto announced = signedDecimal(trimmed(rest.substr(0, comma), " \t"));
        if (!announced || static_cast<std::uint64_t>(*announced) != size) return false;
        if (comma == std::string_view::npos) return true;
        rest.remove_prefix(comma + 1);
    }
}

/// The mail routes' reading of every query parameter: an integer is an
/// optional sign and digits that name it (leading zeros aside), a flag is
/// exactly "true", a limit stays within its bounds.
void checkQueryParameters(const ApiRequest& request) {
    for (const auto& [name, value] : request.queryParameters) {
        const auto integer = integerParameter(request, name);
        const std::string_view digits = std::string_view(value).substr(value.starts_with('+') || value.starts_with('-'));
        const bool decimal = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
        const auto significant = digits.find_first_not_of('0');
        const std::string magnitude(significant == std::string_view::npos ? "0" : digits.substr(significant));
        if (integer) {
            FUZZ_REQUIRE(decimal && std::to_string(*integer) == (*integer < 0 ? "-" : "") + magnitude);
        } else {
            FUZZ_REQUIRE(!decimal || magnitude.size() >= 19); // beyond 64 bits
        }
        const auto limit = limitParameter(request, name, 50, 1, 500);
        FUZZ_REQUIRE(limit >= 1 && limit <= 500 && (integer || limit == 50));
        FUZZ_REQUIRE(flagParameter(request, name) == (value == "true"));
        FUZZ_REQUIRE(nonEmptyParameter(request, name).has_value() == !value.empty());
    }
}

void checkRouted(const Outcome& outcome, bool lanAccess) {
    const ApiRequest& request = *outcome.request;
    FUZZ_REQUIRE(!request.path.empty());
    if (!lanAccess) {
        const auto host = request.header("host");
        FUZZ_REQUIRE(isLoopbackHost(host) || isLocalHostName(host, localHostName()));
    }
    FUZZ_REQUIRE(server().auth.isAuthorized(request));
    if (request.path == "/mcp") FUZZ_REQUIRE(request.header("authorization") == "Bearer " + std::string(token));
    if (outcome.body) {
        FUZZ_REQUIRE(announcesLength(request.header("content-length"), outcome.body->size()));
        FUZZ_REQUIRE(outcome.body->size() <= bodyLimit(request));
    }
    checkQueryParameters(request);
    const auto answer = server().router.handle(request);
    requireOneHead(answer.serialize(), answer.statusCode);
}

/// The Host and Origin checks on one header value.
void checkAuthority(const std::string& value) {
    const auto host = hostWithoutPort(value);
    if (host) {
        FUZZ_REQUIRE(host->find_first_of("@/ \t\r\n?#") == std::string::npos);
    }
    const std::string local = localHostName();
    const bool hostPasses = isLoopbackHost(value) || isLocalHostName(value, local);
    if (hostPasses) FUZZ_REQUIRE(host.has_value());
    if (hostPasses) FUZZ_REQUIRE(!isForeignOrigin("http://" + value, local));
    isForeignOrigin(value, local);
    isJsonContentType(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Piece sizes from the input itself, so each input is split the same way every run.
    std::uint32_t hash = 2166136261u;
    for (const char c : bytes) hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
    const std::vector<std::size_t> pieces{1 + hash % 7, 1 + (hash >> 8) % 300, 2, 1 + (hash >> 16) % 40};

    for (const bool lanAccess : {false, true}) {
        auto whole = feed(bytes, {0}, lanAccess);
        {
            const auto split = feed(bytes, pieces, lanAccess);
            FUZZ_REQUIRE(whole.sameAs(split));
        }
        if (whole.kind == RequestAssembler::Step::Kind::respond) {
            const int status = std::stoi(whole.answer.substr(9, 3));
            requireOneHead(whole.answer, status);
            FUZZ_REQUIRE(status >= 400);
        }
        if (whole.kind == RequestAssembler::Step::Kind::route) checkRouted(whole, lanAccess);
        whole = Outcome{};
        FUZZ_REQUIRE(server().memoryBudget.inFlight() == 0 && server().fileBudget.inFlight() == 0);
    }

    // Every header value as a Host or an Origin, whatever the assembler made of the head.
    const auto end = bytes.find("\r\n\r\n");
    if (const auto head = ApiRequest::parseHead(bytes.substr(0, end))) {
        for (const auto& [name, value] : head->headers) checkAuthority(value);
        ApiAuthManager::checkHostOriginAndContentType(head->method, head->path, head->headers, false);
    }
    return 0;
}
