#include "Trovix/api/internal/RequestAssembler.hpp"

#include "Platform/Paths.hpp"
#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"
#include "Trovix/api/internal/AsciiText.hpp"
#include "Trovix/api/internal/BodyBudget.hpp"
#include "Trovix/api/internal/DecimalText.hpp"
#include "Trovix/api/internal/RefusedRequestLog.hpp"
#include "Trovix/api/server/ApiAuthManager.hpp"
#include "Trovix/api/server/ApiFileBody.hpp"
#include "Trovix/api/server/ApiLog.hpp"
#include "Trovix/api/server/ApiRouter.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>

namespace trovix::api {
namespace {

constexpr std::string_view blankLine = "\r\n\r\n";
constexpr std::string_view continueInterim = "HTTP/1.1 100 Continue\r\n\r\n";

/// The server's guard: a refusal (logged to `refusals`) or nothing.
std::optional<ApiResponse> checkRequestGuards(const ApiRequest& request, bool lanAccessAllowed,
                                              RefusedRequestLog& refusals) {
    const auto verdict =
        ApiAuthManager::checkHostOriginAndContentType(request.method, request.path, request.headers, lanAccessAllowed);
    switch (verdict.kind) {
    case ApiRequestGuardVerdict::Kind::foreignHost:
        refusals.refused(verdict.kind,
                         "Abgelehnt: fremder Host-Header '" + loggedValue(verdict.value) + "' (DNS-Rebinding-Schutz)");
        break;
    case ApiRequestGuardVerdict::Kind::foreignOrigin:
        refusals.refused(verdict.kind, "Abgelehnt: fremder Origin '" + loggedValue(verdict.value) + "'");
        break;
    case ApiRequestGuardVerdict::Kind::badContentType:
        refusals.refused(verdict.kind, "Abgelehnt: /mcp ohne Content-Type application/json");
        break;
    case ApiRequestGuardVerdict::Kind::allowed:
        break;
    }
    return ApiAuthManager::guardRefusal(verdict);
}

ApiResponse noRoomForBody() {
    return ApiResponse::retryLater("Too many request bodies are being received at once; try again in " +
                                       std::to_string(bodyBudgetRetrySeconds) + " seconds",
                                   bodyBudgetRetrySeconds);
}

ApiResponse bodyNotStored(int code) {
    return ApiResponse::error(500, "internal_error", "The request body could not be stored: " + platform::errorText(code));
}

/// An unnamed file of the private temporary folder for a body; invalid with errno set.
platform::UniqueFd bodyFileOrError() {
    try {
        return platform::createUnnamed(platform::paths::privateTempDir());
    } catch (const std::exception&) {
        if (errno == 0) errno = EIO;
        return platform::UniqueFd();
    }
}

/// The body length a "content-length" field announces: one length, or a list
/// of lengths that are all the same (a repeated field reads as such a list,
/// ApiRequest::parseHead). Nothing when an element is no length or two differ:
/// the body could then be framed more than one way.
std::optional<std::int64_t> announcedLength(std::string_view field) {
    std::optional<std::int64_t> length;
    for (std::size_t start = 0;;) {
        const std::size_t comma = field.find(',', start);
        const auto element = signedDecimal(trimmed(field.substr(start, comma - start), " \t"));
        if (!element || *element < 0 || (length && *element != *length)) return std::nullopt;
        length = element;
        if (comma == std::string_view::npos) return length;
        start = comma + 1;
    }
}

} // namespace

std::size_t bodyLimit(const ApiRequest& request) {
    constexpr std::size_t mebibyte = 1024 * 1024;
    if (request.method == HttpMethod::post) {
        if (request.path == "/api/v1/mail/draft") return 64 * mebibyte;
        if (request.path == "/api/v1/mail/attachments") return 20 * mebibyte;
        if (request.path == "/api/v1/documents/upload") return 100 * mebibyte;
    }
    return 16 * mebibyte;
}

RequestAssembler::Step RequestAssembler::respond(ApiResponse response) {
    stage = Stage::done;
    // A refused body is not kept: its room goes back at once.
    file = platform::UniqueFd();
    hold.reset();
    buffer = std::string();
    Step step;
    step.kind = Step::Kind::respond;
    step.response = std::move(response);
    step.headOnly = answeringHead;
    return step;
}

RequestAssembler::Step RequestAssembler::route(ApiRequest request) {
    stage = Stage::done;
    Step step;
    step.kind = Step::Kind::route;
    step.request = std::move(request);
    step.hold = std::move(hold);
    return step;
}

RequestAssembler::Step RequestAssembler::peerFinished() const {
    Step step;
    step.kind = Step::Kind::close;
    return step;
}

RequestAssembler::Step RequestAssembler::received(std::string_view bytes) {
    switch (stage) {
    case Stage::head: {
        // Only the new bytes (and the three before them) can complete the blank line.
        const std::size_t searchFrom = buffer.size() < 3 ? 0 : buffer.size() - 3;
        buffer.append(bytes);
        const std::size_t end = buffer.find(blankLine, searchFrom);
        if (end == std::string::npos) {
            if (buffer.size() > maxHeadBytes) return respond(ApiResponse::headersTooLarge());
            return Step{};
        }
        if (end > maxHeadBytes) return respond(ApiResponse::headersTooLarge());
        std::string head = buffer.substr(0, end);
        std::string rest = buffer.substr(end + blankLine.size());
        buffer.clear();
        return afterHead(head, rest);
    }
    case Stage::body:
        return takeBody(bytes);
    case Stage::done:
        return Step{};
    }
    std::abort();
}

RequestAssembler::Step RequestAssembler::afterHead(std::string_view head, std::string_view rest) {
    auto parsed = ApiRequest::parseHead(head);
    if (!parsed) return respond(ApiResponse::error(400, "bad_request", "Malformed HTTP request"));
    ApiRequest request = std::move(*parsed);
    answeringHead = request.method == HttpMethod::head;

    const bool isMcp = request.path == "/mcp";
    if (isMcp && request.method == HttpMethod::post) context.diagnostics.increment("mcp.requests");
    if (auto refusal = checkRequestGuards(request, context.lanAccessAllowed(), context.refusals)) {
        if (isMcp)
            context.diagnostics.record("mcp.rejected", std::string(wireText(request.method)) + " /mcp → " +
                                                          std::to_string(refusal->statusCode));
        return respond(std::move(*refusal));
    }

    if (request.method == HttpMethod::options || request.method == HttpMethod::head) {
        const auto allowed = context.router.allowedMethods(request.path);
        if (!allowed.empty()) return respond(ApiResponse::methodNotAllowed(allowed));
        return respond(ApiResponse::error(404, "not_found", "Resource not found"));
    }

    if (!context.auth.isAuthorized(request)) return respond(ApiResponse::unauthorized());
    // The MCP endpoint is exempt from the check above because it answers with
    // a refusal of its own; it is applied here so that no unauthorised body is read.
    if (isMcp) {
        if (auto refusal = context.auth.mcpBearerRefusal(request, context.diagnostics))
            return respond(std::move(*refusal));
    }

    if (request.headers.empty()) return route(std::move(request));

    const auto encoding = request.header("transfer-encoding");
    const auto lengthText = request.header("content-length");
    // Either header could frame the body; we forward nothing, so such a
    // request is refused rather than read one way of two.
    if (encoding && lengthText)
        return respond(ApiResponse::error(
            400, "bad_request", "Transfer-Encoding together with Content-Length is not accepted — send Content-Length alone"));
    if (encoding && asciiLowercased(*encoding).find("chunked") != std::string::npos)
        return respond(ApiResponse::error(411, "bad_request",
                                          "Chunked transfer encoding is not supported — send Content-Length"));

    if (!lengthText) return route(std::move(request));
    const auto length = announcedLength(*lengthText);
    if (!length) return respond(ApiResponse::error(400, "bad_request", "Invalid Content-Length"));
    const std::size_t limit = bodyLimit(request);
    if (static_cast<std::uint64_t>(*length) > limit)
        return respond(ApiResponse::error(413, "payload_too_large",
                                          "Body of " + std::to_string(*length) + " bytes exceeds the limit of " +
                                              std::to_string(limit) + " bytes"));

    // Only a body its handler reads is read, and room is held only for it: a
    // request to any other route (or one no route serves, answered 404 or
    // 405) is answered as it stands, so a client can hold no room in the
    // budget without passing the token check and naming a route that takes
    // a body.
    const RouteBody& how = context.router.bodyOf(request);
    if (!how.taken) return route(std::move(request));
    announced = static_cast<std::size_t>(*length);
    if (how.check) {
        if (auto refusal = how.check(request, announced)) return respond(std::move(*refusal));
    }
    if (announced == 0) return route(std::move(request));
    hold = (how.streamed ? context.fileBudget : context.memoryBudget).reserve(announced);
    if (!hold) return respond(noRoomForBody());
    if (how.streamed) {
        file = bodyFileOrError();
        if (!file) return respond(bodyNotStored(errno));
    } else {
        // Once, for all of it: a body that grows by appending would be
        // copied on the way and held up to twice over.
        buffer.reserve(announced);
    }
    pending = std::move(request);
    stage = Stage::body;
    auto step = takeBody(rest);
    if (step.kind != Step::Kind::readMore) return step;
    if (auto expect = pending.header("expect"); expect && asciiLowercased(*expect) == "100-continue")
        step.interim = std::string(continueInterim);
    return step;
}

RequestAssembler::Step RequestAssembler::takeBody(std::string_view bytes) {
    bytes = bytes.substr(0, announced - takenBytes);
    if (file) {
        if (!platform::writeAll(file.get(), bytes)) return respond(bodyNotStored(errno));
    } else {
        buffer.append(bytes);
    }
    takenBytes += bytes.size();
    if (takenBytes < announced) return Step{};
    if (file) {
        struct stat status {};
        if (::fstat(file.get(), &status) != 0) return respond(bodyNotStored(errno));
        pending.bodyFile = std::make_shared<const ApiFileBody>(std::move(file), status);
    } else {
        pending.body = std::move(buffer);
    }
    buffer.clear();
    return route(std::move(pending));
}

} // namespace trovix::api
