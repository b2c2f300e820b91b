#pragma once
// The parsed HTTP request of the local API and the reading of its head.
//
// The server builds an ApiRequest from the bytes before the blank line
// (parseHead) and adds the body; the router fills pathParameters. The MCP host
// and the tool executor build requests themselves and call handlers directly.
//
// Head parsing never throws: text that is not a request gives nothing, which
// the server answers with 400 "Malformed HTTP request".
//   request line  METHOD SP+ target [SP+ version]   (runs of spaces are one separator)
//   header line   name ":" value                    (name lower-cased, both trimmed of spaces
//                                                     and tabs; a line without ":" is skipped;
//                                                     a repeated name keeps its last value,
//                                                     but a second Host gives no request and
//                                                     repeated Content-Length values are
//                                                     joined into one list "a, b")
// The target is split at its first "?": the path stays as sent (not
// percent-decoded); the query pieces are percent-decoded ("+" stays "+").

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace trovix::api {

class ApiFileBody;

enum class HttpMethod { get, post, put, delete_, patch, options, head };

/// The wire text ("GET", "POST", ...).
std::string_view wireText(HttpMethod method);
/// The method whose wire text is exactly `text` (upper case); nothing otherwise.
std::optional<HttpMethod> httpMethodFromWireText(std::string_view text);

struct ApiRequest {
    HttpMethod method = HttpMethod::get;
    /// The request target up to the first "?", exactly as sent.
    std::string path;
    /// Lower-cased names, trimmed values; the last of a repeated name wins,
    /// except "content-length", which lists every value in order.
    std::map<std::string, std::string> headers;
    /// Absent when the request has none or announces 0 bytes, and when it
    /// came as `bodyFile`.
    std::optional<std::string> body;
    /// The body of a route that takes it as a file (RouteBody::toFile): an
    /// unnamed temporary file holding all of it; null otherwise.
    std::shared_ptr<const ApiFileBody> bodyFile;
    /// The values of the pattern's ":name" segments (raw path text); set by the router.
    std::map<std::string, std::string> pathParameters;
    /// The query string, percent-decoded; the last of a repeated key wins.
    std::map<std::string, std::string> queryParameters;

    /// The header `lowerCaseName`, or nothing.
    std::optional<std::string> header(const std::string& lowerCaseName) const;
    /// The query parameter `name`, or nothing.
    std::optional<std::string> query(const std::string& name) const;

    /// The request of a head (the bytes before CR LF CR LF), or nothing when
    /// they are not UTF-8, the request line has fewer than two parts, the
    /// method is unknown, the target leaves no path or Host comes twice.
    static std::optional<ApiRequest> parseHead(std::string_view head);
    /// Path and query dictionary of a request target. The path is empty when
    /// the target holds nothing but "?" characters.
    static std::pair<std::string, std::map<std::string, std::string>> parseTarget(std::string_view target);
};

/// `text` with every %XX escape decoded; nothing when an escape is malformed
/// or the result is not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);

} // namespace trovix::api
