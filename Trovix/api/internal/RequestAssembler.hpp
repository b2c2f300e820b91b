#pragma once
// RequestAssembler — turns the bytes of one connection into one request, or
// into the answer that refuses it, without doing any I/O itself.
//
// Steps after each read (the connection performs what a step says):
//   head     Buffer until CR LF CR LF. More than maxHeadBytes without it, or a
//            head longer than that: 431. Unparseable: 400.
//   checks   On /mcp a POST counts as "mcp.requests" first. Request guards
//            (403/400, logged; on /mcp also recorded as "mcp.rejected"); OPTIONS
//            and HEAD answered here (405 with Allow, or 404); the bearer token
//            (401); on /mcp the MCP endpoint's own bearer check, so an
//            unauthorised body is never read;
//            no headers at all: route without body; chunked: 411; no
//            Content-Length: route without body; a bad one: 400; above the
//            route's limit: 413.
//   body     Collect exactly Content-Length bytes (bytes beyond are ignored);
//            with "Expect: 100-continue" and the body not yet there, the
//            interim response goes out first.
// An answer to HEAD is its head alone (Step::headOnly), with the
// Content-Length of the body it leaves out.
// A peer that stops sending before the request is complete gets no answer.

#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/ApiResponse.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace trovix::api {

class ApiAuthManager;
class ApiRouter;
class DiagnosticsCollector;

struct AssemblerContext {
    const ApiRouter& router;
    const ApiAuthManager& auth;
    DiagnosticsCollector& diagnostics;
    /// Read for every request (the Host check follows the setting at once).
    std::function<bool()> lanAccessAllowed;
};

/// The largest head, and the largest buffer without a blank line, in bytes.
inline constexpr std::size_t maxHeadBytes = 65536;

/// The largest body accepted for a request: larger only for three POST routes.
std::size_t bodyLimit(const ApiRequest& request);

class RequestAssembler {
public:
    struct Step {
        enum class Kind {
            readMore, ///< receive again (after sending `interim`, when set)
            respond,  ///< send `response` and end
            route,    ///< hand `request` to the router
            close,    ///< end without an answer
        };
        Kind kind = Kind::readMore;
        std::string interim;
        ApiResponse response;
        /// The answer is to a HEAD request: its head only, never a body.
        bool headOnly = false;
        ApiRequest request;
    };

    explicit RequestAssembler(AssemblerContext context) : context(std::move(context)) {}

    /// The next step after `bytes` arrived.
    Step received(std::string_view bytes);
    /// The next step after the peer finished sending.
    Step peerFinished() const;
    /// True once the head is complete and the body is being read.
    bool readingBody() const { return stage == Stage::body; }

private:
    enum class Stage { head, body, done };
    Step afterHead(std::string_view head, std::string_view rest);
    Step collectBody();
    Step respond(ApiResponse response);
    Step route(ApiRequest request);

    AssemblerContext context;
    Stage stage = Stage::head;
    std::string buffer;       // the head so far; then the body so far
    ApiRequest pending;       // the parsed request while its body is read
    std::size_t announced = 0; // Content-Length while reading the body
    bool answeringHead = false; // the parsed request is a HEAD
};

} // namespace trovix::api
