#pragma once
// The JSON-RPC 2.0 messages of the MCP host, the protocol versions it speaks
// and the one table of JSON-RPC error codes the system uses.
//
// Request (decoded only):
//   "jsonrpc"  string, required (any text; the endpoint refuses all but "2.0")
//   "id"       string | whole number | null, optional; missing or null: a notification
//   "method"   string, required
//   "params"   object, optional (null counts as missing; an array fails)
//   other members are ignored.
// Response (encoded only): "jsonrpc", "id" (null written as null), then
// "result" or "error" ({"code","message","data"?}) only when present. Nothing
// absent is ever written as null. Compact, no promised member order.
//
// Plain values; any thread.

#include "Trovix/mcp/AnyCodableValue.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace trovix::mcp {

namespace McpProtocol {
/// The versions the host accepts; the first is its current one.
inline constexpr std::array<std::string_view, 2> supportedVersions{"2025-06-18", "2025-03-26"};
inline constexpr std::string_view currentVersion = supportedVersions[0];
bool isSupported(std::string_view version);
/// True for a version in the protocol's date form that is later than the
/// current one: a newer client, which the answer of initialize offers the
/// current version (the ordinary negotiation, not a fault).
bool isNewerThanSupported(std::string_view version);
} // namespace McpProtocol

/// The JSON-RPC error codes of the system and who raises them.
namespace JsonRpcErrorCode {
inline constexpr int parseError = -32700;       ///< not JSON (endpoint, bridge)
inline constexpr int invalidRequest = -32600;   ///< not a request object, or a batch (endpoint, bridge)
inline constexpr int methodNotFound = -32601;   ///< method dispatch
inline constexpr int invalidParams = -32602;    ///< method dispatch
inline constexpr int internalError = -32603;    ///< a reply that can't be written (endpoint, bridge)
inline constexpr int unreachable = -32001;      ///< the bridge: application unreachable or session lost
inline constexpr int resourceNotFound = -32002; ///< MCP resources
inline constexpr int unsupportedVersion = -32022; ///< the endpoint
} // namespace JsonRpcErrorCode

/// A request identifier: a text, a whole number or null.
class JsonRpcId {
public:
    enum class Kind { string, int_, null };

    JsonRpcId() = default; ///< null
    JsonRpcId(std::string text) : value(std::move(text)) {}
    JsonRpcId(std::int64_t number) : value(number) {}

    Kind kind() const { return static_cast<Kind>(value.index()); }
    /// Throws McpCodingError{decoding} "Expected String, Int or null for JSON-RPC id".
    static JsonRpcId decode(const nlohmann::json& json);
    nlohmann::json json() const;

    friend bool operator==(const JsonRpcId& a, const JsonRpcId& b);

private:
    std::variant<std::string, std::int64_t, std::monostate> value{std::monostate{}};
};

struct JsonRpcRequest {
    std::string jsonrpc;
    std::optional<JsonRpcId> id; ///< absent: a notification
    std::string method;
    std::optional<AnyCodableValue::Object> params;

    /// Throws McpCodingError{decoding} for a value that is not a request object.
    static JsonRpcRequest decodeJson(const nlohmann::json& json);
    /// The same from bytes; input that is not JSON fails too.
    static JsonRpcRequest decode(std::string_view bytes);
};

struct JsonRpcError {
    int code = 0;
    std::string message;
    std::optional<AnyCodableValue> data;

    /// -32022 "Unsupported protocol version: <version>", data {"supported": [...]}.
    static JsonRpcError unsupportedProtocolVersion(std::string_view version);
    /// Throws McpCodingError{encoding} for a non-finite double in `data`.
    nlohmann::json json() const;
};

struct JsonRpcResponse {
    std::string jsonrpc = "2.0";
    JsonRpcId id;
    std::optional<AnyCodableValue> result;
    std::optional<JsonRpcError> error;

    static JsonRpcResponse success(JsonRpcId id, AnyCodableValue result);
    static JsonRpcResponse failure(JsonRpcId id, JsonRpcError error);
    /// Compact JSON text, or nothing when a double in it is not finite.
    std::optional<std::string> encoded() const;
};

} // namespace trovix::mcp
