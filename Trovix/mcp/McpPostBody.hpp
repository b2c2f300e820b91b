#pragma once
// McpPostBody — the MCP endpoint's reading of a POST body (the steps "body"
// and "responses" of McpHandler.hpp), before any session or method is
// looked at. The JSON is read with the API's bound on nesting, so a message
// of nested arrays is refused at the bound instead of being built whole.
//
// Kinds, in the order they are told apart:
//   empty            no body
//   unreadable       not JSON, or nested deeper than the bound
//   batch            a JSON array (batching is not supported)
//   clientResponse   an object with an id, no method, and a result or an error
//   invalidEnvelope  no JSON-RPC request object (JsonRpcRequest::decodeJson fails)
//   wrongEnvelope    a request object whose jsonrpc is not "2.0" or whose method is empty
//   notification     a valid request without an id
//   request          a valid request with an id
//
// Pure; any thread.

#include "Trovix/mcp/JsonRpc.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace trovix::mcp {

struct McpPostBody {
    enum class Kind { empty, unreadable, batch, clientResponse, invalidEnvelope, wrongEnvelope, notification, request };
    Kind kind = Kind::empty;
    /// The body is an object with method "initialize" and an id that is not
    /// null, whatever else it holds: such a request negotiates the version
    /// itself, so the version header of an earlier session doesn't refuse it.
    bool initialize = false;
    /// The decoded request: wrongEnvelope, notification, request.
    JsonRpcRequest request;

    static McpPostBody read(std::string_view body);
};

} // namespace trovix::mcp
