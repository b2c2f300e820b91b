#pragma once
// Decoding JSON request bodies, and the wording of body errors.
//
// A handler reads its request type field by field through a JsonBodyReader;
// every read knows its path in the body, so a failure names the field:
//   Invalid JSON body: field `limit` must be an integer, but is a string.
//   Invalid JSON body: missing field `items[0].path`.
//   Invalid JSON body: not valid JSON (<the parser's detail>).
//   Invalid JSON body: field `limit`: number overflow parsing '1e400'.
// Unknown keys are ignored; a present key of the wrong type fails the body.
// Optional reads treat a missing key and null alike.
//
// Bodies are read by parseJsonBody, which refuses nesting deeper than
// maxJsonNesting as soon as it meets it, so a hostile body of nested arrays
// costs no more than its first few hundred bytes.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::api {

/// The request has no body or an empty one.
struct EmptyBodyError : std::runtime_error {
    EmptyBodyError() : std::runtime_error("empty body") {}
};

/// The kinds a field can be expected to hold.
enum class JsonKind { string, boolean, integer, number, array, object };

/// One step of a path into the body: a member name or an array index.
struct CodingKey {
    std::string name;
    std::optional<std::size_t> index;
};

struct DecodingError : std::runtime_error {
    enum class Kind {
        typeMismatch,  ///< a value of another kind is present
        valueNotFound, ///< null where a value is required
        keyNotFound,   ///< a required member is missing
        dataCorrupted, ///< not JSON at all (empty path), or a value that doesn't fit its field
    };
    DecodingError(Kind kind, std::vector<CodingKey> codingPath, std::string detail);

    Kind kind;
    std::vector<CodingKey> codingPath;
    JsonKind expected = JsonKind::object;   ///< typeMismatch, valueNotFound
    std::optional<std::string> foundKind;   ///< "null", "a string", ... of the value met, when there is one
    std::string missingKey;                 ///< keyNotFound
    std::string detail;                     ///< the decoder's own description
};

/// The deepest nesting of arrays and objects a body may have: far more than
/// any request of the API needs, as the MCP messages allow.
inline constexpr std::size_t maxJsonNesting = 256;

/// `text` as JSON. Throws DecodingError (dataCorrupted) when it is not JSON
/// or nests deeper than maxJsonNesting (empty path), or when a value can't be
/// held, such as a number beyond the range of a double (the member's path).
nlohmann::json parseJsonBody(std::string_view text);

class JsonBodyReader {
public:
    /// The reader of a request body, which must hold a JSON object. Throws
    /// EmptyBodyError, or DecodingError when the body is not JSON or not an object.
    static JsonBodyReader parse(const std::optional<std::string>& body);

    /// A required member; throws DecodingError when it is missing, null or of
    /// another kind. T is std::string, bool, std::int64_t or double.
    template <class T> T get(std::string_view key) const;
    /// An optional member: nothing when missing or null; throws when of another kind.
    template <class T> std::optional<T> getOptional(std::string_view key) const;
    /// A required member holding an object.
    JsonBodyReader object(std::string_view key) const;
    /// A required member holding an array: one reader per element.
    std::vector<JsonBodyReader> array(std::string_view key) const;
    /// This reader's own value as T (for array elements).
    template <class T> T as() const;
    /// Throws DecodingError (data corrupted, at the member) for the first
    /// member of this object that `members` doesn't name, with the detail
    /// "not a member of <what> (<members joined by ", ">)." — for bodies
    /// in which a misspelt member must not pass for an absent one.
    void refuseUnknownMembers(std::span<const std::string_view> members, std::string_view what) const;

    const nlohmann::json& value() const { return *node; }

private:
    JsonBodyReader(std::shared_ptr<const nlohmann::json> document, const nlohmann::json* node,
                   std::vector<CodingKey> path);
    /// The member `key` (nothing when missing); throws when this value is not an object.
    const nlohmann::json* find(std::string_view key) const;
    /// The member `key`, present, not null and of kind `expected`; else throws.
    const nlohmann::json* required(std::string_view key, JsonKind expected) const;
    [[noreturn]] void fail(DecodingError::Kind kind, JsonKind expected, const nlohmann::json* found,
                           std::vector<CodingKey> path, std::string detail = {}) const;
    std::vector<CodingKey> pathTo(std::string_view key) const;

    std::shared_ptr<const nlohmann::json> document; // keeps `node` alive
    const nlohmann::json* node;
    std::vector<CodingKey> path;
};

/// "the body" for an empty path, else "field `a.b[0].c`".
std::string fieldPath(const std::vector<CodingKey>& codingPath);
/// The text after "Invalid JSON body: " for a decoding error.
std::string describeDecodingError(const DecodingError& error);
/// "Missing JSON body", "Invalid JSON body: …" or "Invalid JSON body".
std::string describeBodyError(const std::exception& error);

} // namespace trovix::api
