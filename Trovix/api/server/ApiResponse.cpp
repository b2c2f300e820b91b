/*
 * Builds the API's responses and turns them into HTTP/1.1 text. The factories build on each other:
 * the fixed error answers go through error(), which goes through json() and jsonText(), so they
 * share one body shape. Nothing is checked when a handler sets a header; serializeHead() does the
 * filtering and adds the framing headers. serialize() is that head plus the in-memory body, so
 * both forms announce the same length.
 */
#include "Trovix/api/server/ApiResponse.hpp"

#include "Trovix/api/internal/AsciiText.hpp"
#include "Trovix/api/server/ApiFileBody.hpp"
#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/JsonBodyReader.hpp"

#include <array>
#include <cstdint>
#include <utility>

namespace trovix::api {
namespace {

constexpr std::array<std::pair<int, std::string_view>, 14> reasonPhrases{{
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {409, "Conflict"},
    {411, "Length Required"},
    {413, "Payload Too Large"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
}};

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return asciiLowercased(a) == asciiLowercased(b); }

bool isSafeHeaderText(std::string_view text) {
    // The explicit length 3 is needed: built from the literal alone, the view would end before the
    // NUL and not search for it.
    return !text.empty() && text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

} // namespace

std::string_view reasonPhrase(int status) {
    for (const auto& [code, phrase] : reasonPhrases)
        if (code == status) return phrase;
    return "Unknown";
}

std::string ApiResponse::serialize() const {
    std::string out = serializeHead();
    if (body) out += *body;
    return out;
}

std::string ApiResponse::serializeHead() const {
    std::map<std::string, std::string> wire;
    bool hasContentType = false;
    for (const auto& [name, value] : headers) {
        // The map's keys are case-sensitive, so a handler's "content-length" would stand beside
        // the one set below and give the client two lengths. Dropping each spelling here leaves
        // one.
        if (equalsIgnoringCase(name, "Content-Length") || equalsIgnoringCase(name, "Connection")) continue;
        hasContentType = hasContentType || equalsIgnoringCase(name, "Content-Type");
        wire.emplace(name, value);
    }
    if (!hasContentType) wire.emplace("Content-Type", defaultContentType);
    // A file body takes precedence over `body`; with neither the length is 0 and is still
    // announced. For an answer to HEAD this remains the length of the body that is not sent.
    const std::uint64_t length = fileBody ? fileBody->size() : body ? body->size() : 0;
    wire.insert_or_assign("Content-Length", std::to_string(length));
    wire.insert_or_assign("Connection", "close");

    std::string out = "HTTP/1.1 " + std::to_string(statusCode) + " " + std::string(reasonPhrase(statusCode)) + "\r\n";
    for (const auto& [name, value] : wire) {
        // A value such as "a\r\nX: 1" would otherwise end its line and add a header of its own.
        // The whole header is skipped, not shortened, and the rest of the response goes out.
        if (!isSafeHeaderText(name) || !isSafeHeaderText(value)) continue;
        out += name + ": " + value + "\r\n";
    }
    out += "\r\n";
    return out;
}

ApiResponse ApiResponse::json(int status, const nlohmann::ordered_json& value) {
    // Indent -1 gives the compact form, and `replace` puts U+FFFD in place of invalid UTF-8 where
    // the default handler would throw.
    return jsonText(status, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

ApiResponse ApiResponse::jsonText(int status, std::string body) {
    ApiResponse response;
    response.statusCode = status;
    response.body = std::move(body);
    return response;
}

ApiResponse ApiResponse::error(int status, std::string_view code, std::string_view message) {
    // ordered_json keeps insertion order, so assigning "code" before "message" fixes their order
    // on the wire.
    nlohmann::ordered_json detail;
    detail["code"] = code;
    detail["message"] = message;
    nlohmann::ordered_json body;
    body["error"] = std::move(detail);
    return json(status, body);
}

ApiResponse ApiResponse::retryLater(std::string_view message, int retryAfterSeconds) {
    auto response = error(503, "service_unavailable", message);
    response.headers["Retry-After"] = std::to_string(retryAfterSeconds);
    return response;
}

ApiResponse ApiResponse::invalidBody(const std::exception& error) {
    return ApiResponse::error(400, "bad_request", describeBodyError(error));
}

ApiResponse ApiResponse::methodNotAllowed(const std::vector<HttpMethod>& allowed) {
    ApiResponse response = error(405, "bad_request", "Method not allowed");
    std::string list;
    for (HttpMethod method : allowed) {
        // The separator goes before every method but the first: GET and POST give "GET, POST", and
        // an empty list gives an empty text, which serializeHead() leaves out.
        if (!list.empty()) list += ", ";
        list += wireText(method);
    }
    response.headers["Allow"] = list;
    return response;
}

ApiResponse ApiResponse::unauthorized() { return error(401, "unauthorized", "Missing or invalid authorization token"); }

ApiResponse ApiResponse::headersTooLarge() { return error(431, "bad_request", "Request headers exceed limit"); }

} // namespace trovix::api
