#include "Trovix/api/internal/RequestAssembler.hpp"

#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"
#include "Trovix/api/internal/AsciiText.hpp"
#include "Trovix/api/internal/DecimalText.hpp"
#include "Trovix/api/server/ApiAuthManager.hpp"
#include "Trovix/api/server/ApiLog.hpp"
#include "Trovix/api/server/ApiRouter.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace trovix::api {
namespace {

constexpr std::string_view blankLine = "\r\n\r\n";
constexpr std::string_view continueInterim = "HTTP/1.1 100 Continue\r\n\r\n";

/// The server's guard: a refusal (logged) or nothing.
std::optional<ApiResponse> checkRequestGuards(const ApiRequest& request, bool lanAccessAllowed) {
    const auto verdict =
        ApiAuthManager::checkHostOriginAndContentType(request.method, request.path, request.headers, lanAccessAllowed);
    switch (verdict.kind) {
    case ApiRequestGuardVerdict::Kind::foreignHost:
        apiLog("Abgelehnt: fremder Host-Header '" + loggedValue(verdict.value) + "' (DNS-Rebinding-Schutz)");
        break;
    case ApiRequestGuardVerdict::Kind::foreignOrigin:
        apiLog("Abgelehnt: fremder Origin '" + loggedValue(verdict.value) + "'");
        break;
    case ApiRequestGuardVerdict::Kind::badContentType:
        apiLog("Abgelehnt: /mcp ohne Content-Type application/json");
        break;
    case ApiRequestGuardVerdict::Kind::allowed:
        break;
    }
    return ApiAuthManager::guardRefusal(verdict);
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
        buffer.append(bytes);
        return collectBody();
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
    if (auto refusal = checkRequestGuards(request, context.lanAccessAllowed())) {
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

    if (auto encoding = request.header("transfer-encoding"); encoding && asciiLowercased(*encoding).find("chunked") != std::string::npos)
        return respond(ApiResponse::error(411, "bad_request",
                                          "Chunked transfer encoding is not supported — send Content-Length"));

    const auto lengthText = request.header("content-length");
    if (!lengthText) return route(std::move(request));
    const auto length = signedDecimal(*lengthText);
    if (!length || *length < 0) return respond(ApiResponse::error(400, "bad_request", "Invalid Content-Length"));
    const std::size_t limit = bodyLimit(request);
    if (static_cast<std::uint64_t>(*length) > limit)
        return respond(ApiResponse::error(413, "payload_too_large",
                                          "Body of " + std::to_string(*length) + " bytes exceeds the limit of " +
                                              std::to_string(limit) + " bytes"));

    announced = static_cast<std::size_t>(*length);
    pending = std::move(request);
    stage = Stage::body;
    buffer.assign(rest);
    if (buffer.size() >= announced) return collectBody();
    Step step;
    if (auto expect = pending.header("expect"); expect && asciiLowercased(*expect) == "100-continue")
        step.interim = std::string(continueInterim);
    return step;
}

RequestAssembler::Step RequestAssembler::collectBody() {
    if (buffer.size() < announced) return Step{};
    if (announced > 0) {
        buffer.resize(announced);
        pending.body = std::move(buffer);
    }
    buffer.clear();
    return route(std::move(pending));
}

} // namespace trovix::api
