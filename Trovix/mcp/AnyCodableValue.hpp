#pragma once
// AnyCodableValue — one free-form JSON value of the MCP host: parameters,
// results, tool schemas and structured tool content.
//
// Kinds, in this order: string, int (signed 64-bit), double, bool, array,
// object (unordered: keys unique, member order not kept), null.
//
// Decoding takes the first kind that fits:
//   null → null; true/false → bool (a number never becomes bool);
//   a whole number within the signed 64-bit range → int (3 and 3.0 both give 3);
//   any other number → double (1.5, 1e300, 9223372036854775808);
//   a string → string (never a number: "12" stays text); arrays and objects
//   element by element by these rules.
// Input nested deeper than maxNestingDepth is refused: the value would only
// come from a broken or hostile client, and decoding it would exhaust the stack.
//
// Encoding writes exactly the JSON form of the kind, compact, in no promised
// member order; it fails only for a double that is not finite.
//
// Equality: same kind and equal payload. Strings compare as Unicode text
// (canonically equivalent spellings are equal), doubles by IEEE comparison
// (NaN equals nothing, 0.0 equals -0.0); int 1 never equals double 1.0.
//
// Values are immutable once built and safe to share between threads.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace trovix::mcp {

enum class McpCodingErrorCase {
    decoding, ///< input that is not JSON, or JSON of the wrong shape
    encoding, ///< a double that is not finite
};

/// The one exception type of the MCP module's coding. `path` names the faulty
/// member ("params.x[2]"; empty for the top level), `description` what is wrong.
struct McpCodingError : std::runtime_error {
    McpCodingError(McpCodingErrorCase c, std::string path, std::string description);
    McpCodingErrorCase errorCase;
    std::string path;
    std::string description;
};

class AnyCodableValue {
public:
    using Array = std::vector<AnyCodableValue>;
    using Object = std::map<std::string, AnyCodableValue, std::less<>>;
    enum class Kind { string, int_, double_, bool_, array, object, null };

    /// Deeper input fails to decode.
    static constexpr int maxNestingDepth = 256;

    AnyCodableValue() = default; ///< null
    AnyCodableValue(std::nullptr_t) {}
    AnyCodableValue(std::string text) : value(std::move(text)) {}
    AnyCodableValue(const char* text) : value(std::string(text)) {}
    AnyCodableValue(std::int64_t number) : value(number) {}
    AnyCodableValue(int number) : value(std::int64_t{number}) {}
    AnyCodableValue(double number) : value(number) {}
    AnyCodableValue(bool flag) : value(flag) {}
    AnyCodableValue(Array elements) : value(std::move(elements)) {}
    AnyCodableValue(Object members) : value(std::move(members)) {}

    Kind kind() const { return static_cast<Kind>(value.index()); }
    bool isNull() const { return kind() == Kind::null; }
    /// The payload of that kind, or null/nothing for any other kind.
    const std::string* string() const { return std::get_if<std::string>(&value); }
    std::optional<std::int64_t> intValue() const;
    std::optional<double> doubleValue() const;
    std::optional<bool> boolValue() const;
    const Array* array() const { return std::get_if<Array>(&value); }
    const Object* object() const { return std::get_if<Object>(&value); }

    /// For an array, its string elements in order (others skipped); nothing for other kinds.
    std::optional<std::vector<std::string>> stringArray() const;

    /// The value of a parsed JSON document. Throws McpCodingError{decoding}.
    static AnyCodableValue decodeJson(const nlohmann::json& json);
    /// The value of a JSON text (a bare scalar included). Throws McpCodingError{decoding}.
    static AnyCodableValue decode(std::string_view jsonText);
    /// The JSON form. Throws McpCodingError{encoding} for a non-finite double.
    nlohmann::json json() const;
    /// The compact JSON text, or nothing for a non-finite double.
    std::optional<std::string> encoded() const;

    friend bool operator==(const AnyCodableValue& a, const AnyCodableValue& b);

private:
    // Alternatives in the order of Kind.
    std::variant<std::string, std::int64_t, double, bool, Array, Object, std::monostate> value{std::monostate{}};
};

/// The whole number a JSON number stands for when it is one within the signed
/// 64-bit range (3.0 counts), else nothing; nothing for non-numbers.
std::optional<std::int64_t> wholeInt64(const nlohmann::json& json);

/// Compact JSON text of `json`; invalid UTF-8 in texts is replaced, never fatal.
std::string compactJson(const nlohmann::json& json);

} // namespace trovix::mcp
