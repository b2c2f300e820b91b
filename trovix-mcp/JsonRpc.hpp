#pragma once
// JsonRpc.hpp — the bridge's line protocol, without state, network or locks:
// trimming and classifying an input line, the per-message record and its
// tracking key, and turning what the application answers into one output line.
//
// Input: one JSON-RPC message (an object) or batch (an array) per line.
// Output: at most one line per input line; errors the bridge makes up itself
// are {"jsonrpc":"2.0","id":<id or null>,"error":{"code":…,"message":…}}.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::bridge {

using Json = nlohmann::ordered_json;

/// Removes tab, line feed, carriage return and space from both ends; no other byte.
std::string_view trimWhitespace(std::string_view bytes);

/// One incoming JSON-RPC message.
struct Message {
    std::string raw;                   ///< posted to the application unchanged
    std::optional<Json> id;            ///< "id"; a JSON null counts as absent
    std::optional<std::string> method; ///< "method" when it is a string
    std::optional<Json> params;        ///< "params", any type

    /// Takes "id", "method" and "params" from `object` (moving them out of it).
    Message(std::string raw, Json* object);

    bool isNotification() const { return !id.has_value(); }

    /// The key a request is tracked (and cancelled) under: "s:<text>" for a
    /// string id, "n:<decimal>" for a number (true and false count as 1 and 0),
    /// nothing for an absent, object or array id. So the string "5" and the
    /// number 5 have different keys.
    static std::optional<std::string> idKey(const std::optional<Json>& id);
};

/// The classification of one trimmed input line.
struct Incoming {
    enum class Kind { single, batch, emptyBatch, malformed };
    Kind kind = Kind::malformed;
    std::vector<Message> messages; ///< one for `single`, in input order for `batch`

    /// An object is `single`; a non-empty array a `batch` whose elements are
    /// re-encoded compactly as their `raw` (a scalar element becomes a message
    /// without id and method); `[]` is `emptyBatch`; anything else — not JSON,
    /// JSON nested deeper than JsonRpc::maxNesting, or a string, number,
    /// boolean or null — is `malformed`.
    static Incoming parse(std::string line);
};

namespace JsonRpc {

inline constexpr int parseError = -32700;
inline constexpr int invalidRequest = -32600;
inline constexpr int unreachable = -32000;
inline constexpr int refused = -32001;
inline constexpr int internalError = -32603;

/// The longest output line: MCP clients read a message of at most 10 MiB
/// (the official SDK's stdio reader fails and closes the connection beyond
/// that, counting what it holds of the next message too), so a longer reply
/// is answered with an error instead.
inline constexpr std::size_t maxLineBytes = 9 * 1024 * 1024;

/// The deepest nesting of arrays and objects read from a line or a reply:
/// the application refuses deeper messages, and encoding a value again takes
/// a stack frame per level, so a line of a few MiB of brackets would end the
/// bridge. Deeper text reads as no JSON at all.
inline constexpr std::size_t maxNesting = 256;

/// The compact error object for `id` (null when absent); nullopt only when it
/// can't be encoded.
std::optional<std::string> errorLine(const std::optional<Json>& id, int code, const std::string& message);

/// One output line from a reply body: an event-stream body (by content type,
/// compared without case) is unwrapped first; the body must then be a JSON
/// object or array. A one-line body is passed on byte for byte, a body with
/// line breaks is re-encoded compactly. nullopt when the body isn't usable.
std::optional<std::string> line(const std::string& body, const std::optional<std::string>& contentType);

/// The concatenated payloads of an event stream's "data:" lines; a body that
/// is not valid UTF-8 comes back unchanged.
std::string sseData(const std::string& body);

/// A human-readable text from an error body: the first non-empty string among
/// "error", "message" and "detail" (or their objects' "message") of a JSON
/// object; for other bodies their first 200 bytes, trimmed. nullopt when empty.
std::optional<std::string> detail(const std::string& body);

/// Whether an output line is a JSON-RPC message (an object with "jsonrpc") or
/// a non-empty array of them.
bool isJsonRpc(const std::string& line);

/// The replies of a batch as one compact array, skipping lines that aren't
/// JSON objects or arrays; nullopt when none remain.
std::optional<std::string> batchLine(const std::vector<std::string>& lines);

} // namespace JsonRpc

} // namespace trovix::bridge
