#pragma once
// RequestAssembler — turns the bytes of one connection into one request, or
// into the answer that refuses it, without doing any network I/O itself (a
// body its route streams is written to its temporary file here, as it
// arrives).
//
// Steps after each read (the connection performs what a step says):
//   head     Buffer until CR LF CR LF. More than maxHeadBytes without it, or a
//            head longer than that: 431. Unparseable: 400.
//   checks   On /mcp a POST counts as "mcp.requests" first. Request guards
//            (403/400, logged within the bounds of RefusedRequestLog; on /mcp
//            also recorded as "mcp.rejected"); OPTIONS
//            and HEAD answered here (405 with Allow, or 404); the bearer token
//            (401); on /mcp the MCP endpoint's own bearer check, so an
//            unauthorised body is never read;
//            no headers at all: route without body; Transfer-Encoding with
//            Content-Length: 400; chunked: 411; no Content-Length: route
//            without body; a bad one, or lengths that differ (repeated, or a
//            list; the same length repeated is that length): 400; above the
//            route's limit: 413; a route that reads no body, or none that
//            serves the method and path: route without body (the router
//            answers 404 or 405 for the latter), nothing read or held; the
//            route's own check of the head (name, type, room left: its
//            refusal as it comes); no room in the budget of bodies in flight
//            (in memory, or in files for a route that streams): 503 with
//            Retry-After.
//   body     Collect exactly Content-Length bytes (bytes beyond are ignored)
//            into memory reserved once for all of them, or, for a route
//            that streams its body, into an unnamed file of the private
//            temporary folder (a file that can't be made or written: 500);
//            with "Expect: 100-continue" and the body not yet there, the
//            interim response goes out first.
// The hold on the budget travels with the routed request (Step::hold); the
// bytes count until the last copy of it goes, after the handler answered.
// An answer to HEAD is its head alone (Step::headOnly), with the
// Content-Length of the body it leaves out.
// A peer that stops sending before the request is complete gets no answer.

#include "Platform/DirectoryHandles.hpp"
#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/ApiResponse.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace trovix::api {

class ApiAuthManager;
class ApiRouter;
class BodyBudget;
class DiagnosticsCollector;
class RefusedRequestLog;

struct AssemblerContext {
    const ApiRouter& router;
    const ApiAuthManager& auth;
    DiagnosticsCollector& diagnostics;
    /// Read for every request (the Host check follows the setting at once).
    std::function<bool()> lanAccessAllowed;
    /// The bodies held in memory, and those written to temporary files;
    /// shared by every connection of the server.
    BodyBudget& memoryBudget;
    BodyBudget& fileBudget;
    /// Where the guard's refusals are logged; shared by every connection of the server.
    RefusedRequestLog& refusals;
};

/// Seconds a client refused for want of room in the budget is told to wait.
inline constexpr int bodyBudgetRetrySeconds = 5;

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
        /// The routed request's hold on the budget of bodies in flight (null
        /// without a body): keep it until the request has been answered.
        std::shared_ptr<const void> hold;
    };

    explicit RequestAssembler(AssemblerContext context) : context(std::move(context)) {}

    /// The next step after `bytes` arrived.
    Step received(std::string_view bytes);
    /// The next step after the peer finished sending.
    Step peerFinished() const;
    /// True until the head is complete (or the request refused).
    bool readingHead() const { return stage == Stage::head; }
    /// True once the head is complete and the body is being read.
    bool readingBody() const { return stage == Stage::body; }

private:
    enum class Stage { head, body, done };
    Step afterHead(std::string_view head, std::string_view rest);
    /// Takes the body bytes among `bytes` (none beyond the announced length).
    Step takeBody(std::string_view bytes);
    Step respond(ApiResponse response);
    Step route(ApiRequest request);

    AssemblerContext context;
    Stage stage = Stage::head;
    std::string buffer;       // the head so far; then the body so far (in memory)
    ApiRequest pending;       // the parsed request while its body is read
    std::size_t announced = 0; // Content-Length while reading the body
    std::size_t takenBytes = 0; // body bytes taken so far
    platform::UniqueFd file;  // a streamed body's file while it is written
    std::shared_ptr<const void> hold; // the body's room in the budget
    bool answeringHead = false; // the parsed request is a HEAD
};

} // namespace trovix::api
