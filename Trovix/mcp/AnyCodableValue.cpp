/*
 * Converts between nlohmann JSON documents and AnyCodableValue trees, and compares such trees.
 * Text goes through decode into decodeJson, and from there decodeAt walks the document
 * recursively, carrying the path and depth so that an error can name its place. Numbers pass
 * through wholeInt64, which settles whether they become int or double. In the other direction json
 * rebuilds the document from the tree, and encoded turns it into text with compactJson, giving
 * nothing when json throws.
 */
#include "Trovix/mcp/AnyCodableValue.hpp"

#include "UlaTools/Utf8.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace trovix::mcp {
namespace {

// 2^63 as a double: the first value beyond the signed 64-bit range.
constexpr double twoToThe63 = 9223372036854775808.0;

// The top level has the empty path, so the first key gets no leading dot: "params" and then "x"
// give "params.x".
std::string memberPath(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// The root has depth 0 and scalars count as a level. 256 nested arrays around a number still
// decode, with the number at depth 256, while one more array puts it at 257 and throws. The check
// comes before any descent, which bounds the recursion.
AnyCodableValue decodeAt(const nlohmann::json& json, const std::string& path, int depth) {
    if (depth > AnyCodableValue::maxNestingDepth)
        throw McpCodingError(McpCodingErrorCase::decoding, path, "Nesting too deep");
    switch (json.type()) {
    case nlohmann::json::value_t::null:
        return AnyCodableValue();
    case nlohmann::json::value_t::boolean:
        return AnyCodableValue(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
        // The three number types share this path because the parser's type does not settle the
        // kind: 3.0 arrives as a float but becomes int, and 2^63 arrives as unsigned but becomes
        // double.
        if (auto whole = wholeInt64(json)) return AnyCodableValue(*whole);
        return AnyCodableValue(json.get<double>());
    case nlohmann::json::value_t::string:
        return AnyCodableValue(json.get<std::string>());
    case nlohmann::json::value_t::array: {
        AnyCodableValue::Array elements;
        elements.reserve(json.size());
        for (std::size_t i = 0; i < json.size(); ++i)
            elements.push_back(decodeAt(json[i], path + "[" + std::to_string(i) + "]", depth + 1));
        return AnyCodableValue(std::move(elements));
    }
    case nlohmann::json::value_t::object: {
        AnyCodableValue::Object members;
        for (const auto& [key, member] : json.items())
            members.insert_or_assign(key, decodeAt(member, memberPath(path, key), depth + 1));
        return AnyCodableValue(std::move(members));
    }
    // JSON text never parses to binary; such a value can come only from a document built in code.
    // Both cases leave the switch and reach the throw below.
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
        break;
    }
    throw McpCodingError(McpCodingErrorCase::decoding, path, "Unsupported JSON type");
}

} // namespace

// The base class is initialised first, so the message is put together while both parameters still
// hold their text. They are moved into the members after that.
McpCodingError::McpCodingError(McpCodingErrorCase c, std::string path, std::string description)
    : std::runtime_error(path.empty() ? description : path + ": " + description), errorCase(c), path(std::move(path)),
      description(std::move(description)) {}

std::optional<std::int64_t> wholeInt64(const nlohmann::json& json) {
    switch (json.type()) {
    case nlohmann::json::value_t::number_integer:
        return json.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
        const auto number = json.get<std::uint64_t>();
        // A larger number would turn negative in the cast below.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    case nlohmann::json::value_t::number_float: {
        const double number = json.get<double>();
        if (!std::isfinite(number) || number != std::trunc(number)) return std::nullopt;
        // The limits differ because -2^63 fits the signed range and 2^63 does not. The largest
        // int64 has no exact double and would round up to 2^63, hence the test with >=. Converting
        // a double outside the range is undefined behaviour.
        if (number < -twoToThe63 || number >= twoToThe63) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    default:
        return std::nullopt;
    }
}

// With the default handler dump throws its own exception type on invalid UTF-8, which encoded does
// not catch.
std::string compactJson(const nlohmann::json& json) {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::int64_t> AnyCodableValue::intValue() const {
    if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
    return std::nullopt;
}

// Gives the stored kind without converting. A decoded 3.0 is held as int, so this returns nothing
// for it, and a caller that accepts any number must ask intValue as well.
std::optional<double> AnyCodableValue::doubleValue() const {
    if (const auto* number = std::get_if<double>(&value)) return *number;
    return std::nullopt;
}

std::optional<bool> AnyCodableValue::boolValue() const {
    if (const auto* flag = std::get_if<bool>(&value)) return *flag;
    return std::nullopt;
}

std::optional<std::vector<std::string>> AnyCodableValue::stringArray() const {
    const Array* elements = array();
    if (!elements) return std::nullopt;
    // An array without strings gives an empty list, which differs from the nothing returned for
    // other kinds.
    std::vector<std::string> texts;
    for (const AnyCodableValue& element : *elements)
        if (const std::string* text = element.string()) texts.push_back(*text);
    return texts;
}

AnyCodableValue AnyCodableValue::decodeJson(const nlohmann::json& json) { return decodeAt(json, "", 0); }

AnyCodableValue AnyCodableValue::decode(std::string_view jsonText) {
    // The false argument makes a parse failure come back as a discarded value instead of an
    // nlohmann exception, so callers see just McpCodingError.
    const auto json = nlohmann::json::parse(jsonText, nullptr, false);
    if (json.is_discarded()) throw McpCodingError(McpCodingErrorCase::decoding, "", "The data is not valid JSON");
    return decodeJson(json);
}

nlohmann::json AnyCodableValue::json() const {
    switch (kind()) {
    case Kind::string:
        return *string();
    case Kind::int_:
        return *intValue();
    case Kind::double_: {
        const double number = *doubleValue();
        // nlohmann would write a non-finite number as null, silently changing the value, so it is
        // refused here.
        if (!std::isfinite(number))
            throw McpCodingError(McpCodingErrorCase::encoding, "", "Cannot encode a non-finite number");
        return number;
    }
    case Kind::bool_:
        return *boolValue();
    case Kind::array: {
        // Starting from an explicit array keeps an empty one as []; a default json value would
        // stay null. The object case below does the same for {}.
        nlohmann::json elements = nlohmann::json::array();
        for (const AnyCodableValue& element : *array()) elements.push_back(element.json());
        return elements;
    }
    case Kind::object: {
        nlohmann::json members = nlohmann::json::object();
        for (const auto& [key, member] : *object()) members[key] = member.json();
        return members;
    }
    case Kind::null:
        return nullptr;
    }
    std::abort();
}

std::optional<std::string> AnyCodableValue::encoded() const {
    try {
        return compactJson(json());
    } catch (const McpCodingError&) {
        return std::nullopt;
    }
}

bool operator==(const AnyCodableValue& a, const AnyCodableValue& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case AnyCodableValue::Kind::string:
        // Equal bytes settle the matter at once, and the composed forms are worked out only when
        // the bytes differ.
        return *a.string() == *b.string() || ula::composedIfUtf8(*a.string()) == ula::composedIfUtf8(*b.string());
    case AnyCodableValue::Kind::int_:
        return *a.intValue() == *b.intValue();
    case AnyCodableValue::Kind::double_:
        return *a.doubleValue() == *b.doubleValue();
    case AnyCodableValue::Kind::bool_:
        return *a.boolValue() == *b.boolValue();
    case AnyCodableValue::Kind::array:
        return *a.array() == *b.array();
    case AnyCodableValue::Kind::object:
        // The map compares its keys byte by byte and the members with this operator, so
        // canonically equivalent spellings match as values but not as keys.
        return *a.object() == *b.object();
    case AnyCodableValue::Kind::null:
        return true;
    }
    std::abort();
}

} // namespace trovix::mcp
