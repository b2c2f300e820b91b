#pragma once
// The response of the local API, its wire form and the standard responses.
//
// Wire form (serialize):
//   "HTTP/1.1 " status " " reason CR LF       reason from reasonPhrase(), "Unknown" otherwise
//   name ": " value CR LF                     for each header, in name order
//   CR LF, then the body bytes
// The serialiser adds "Content-Type: application/json; charset=utf-8" when the
// handler set no content type, and always sets "Content-Length" (the length
// of the body, or of the file body) and "Connection: close". A file body
// (ApiFileBody) is not part of the serialised text: the server writes it
// after the head, chunk by chunk. Header names are compared without regard to
// case, so a handler's "content-length" never doubles the one written here. A
// header whose name or value is empty or holds CR, LF or NUL is left out.
//
// Error bodies: {"error":{"code":…,"message":…}}, compact, keys in that order.

#include <nlohmann/json.hpp>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::api {

enum class HttpMethod;
class ApiFileBody;

struct ApiResponse {
    int statusCode = 200;
    /// Names as the handler spells them ("Content-Type", "Content-Disposition", ...).
    std::map<std::string, std::string> headers;
    std::optional<std::string> body;
    /// Instead of `body`: the bytes of an open file, read while they are sent.
    std::shared_ptr<const ApiFileBody> fileBody = nullptr;

    /// The complete wire form (without a file body).
    std::string serialize() const;
    /// The wire form up to and including the blank line: the answer to HEAD,
    /// and what precedes a file body.
    std::string serializeHead() const;

    /// Status with a JSON body: `value` encoded compactly (invalid UTF-8 in
    /// texts is replaced, so the encoding never fails), no headers of its own.
    static ApiResponse json(int status, const nlohmann::ordered_json& value);
    /// Status with `body`, JSON text the caller wrote, as the body; no headers
    /// of its own (the serialiser adds the JSON content type).
    static ApiResponse jsonText(int status, std::string body);
    /// Status with the error body {"error":{"code","message"}}.
    static ApiResponse error(int status, std::string_view code, std::string_view message);

    /// 503, "service_unavailable", `message`, header "Retry-After" with the seconds.
    static ApiResponse retryLater(std::string_view message, int retryAfterSeconds);
    /// 400, "bad_request", with describeBodyError() of a body decoding failure.
    static ApiResponse invalidBody(const std::exception& error);
    /// 405, "bad_request", "Method not allowed", header "Allow" with the methods joined by ", ".
    static ApiResponse methodNotAllowed(const std::vector<HttpMethod>& allowed);
    /// 401, "unauthorized", "Missing or invalid authorization token".
    static ApiResponse unauthorized();
    /// 431, "bad_request", "Request headers exceed limit".
    static ApiResponse headersTooLarge();
};

/// The reason phrase of `status`, "Unknown" for a status without one.
std::string_view reasonPhrase(int status);

/// The content type the serialiser adds when a response has none.
inline constexpr std::string_view defaultContentType = "application/json; charset=utf-8";

} // namespace trovix::api
