/*
 * Turns a request body into a JSON document and reads typed members from it, reporting failures by
 * the path of the field at fault. parseJsonBody() runs the parser's events through a builder that
 * limits nesting and tracks the current path. A JsonBodyReader is a view of one node: it holds the
 * shared document, a pointer into it and the path from the root, so child readers keep the
 * document alive. Failed checks throw a DecodingError, which describeBodyError() turns into a
 * sentence for the client.
 */
#include "Trovix/api/server/JsonBodyReader.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace trovix::api {
namespace {

using BodyJson = nlohmann::json;

std::string_view expectedText(JsonKind kind) {
    switch (kind) {
    case JsonKind::string: return "a string";
    case JsonKind::boolean: return "a boolean";
    case JsonKind::integer: return "an integer";
    case JsonKind::number: return "a number";
    case JsonKind::array: return "an array";
    case JsonKind::object: return "an object";
    }
    std::abort();
}

// Integers and fractions are both "a number" here, since this describes what was found, not what
// was expected.
std::string valueKindText(const BodyJson& value) {
    if (value.is_null()) return "null";
    if (value.is_boolean()) return "a boolean";
    if (value.is_number()) return "a number";
    if (value.is_string()) return "a string";
    if (value.is_array()) return "an array";
    return "an object";
}

bool hasKind(const BodyJson& value, JsonKind kind) {
    switch (kind) {
    case JsonKind::string: return value.is_string();
    case JsonKind::boolean: return value.is_boolean();
    // Any number passes as an integer at this stage; as() then decides by value, so 2.0 is
    // accepted and 1.5 is refused there.
    case JsonKind::integer:
    case JsonKind::number: return value.is_number();
    case JsonKind::array: return value.is_array();
    case JsonKind::object: return value.is_object();
    }
    std::abort();
}

/// Builds the document of a body from the parser's events, and knows where
/// in the body it is: the members and elements of the open containers.
class BoundedDocumentBuilder {
public:
    explicit BoundedDocumentBuilder(BodyJson& root) : root(root) {}

    // Each event handler returns true to go on; false stops the parser and makes sax_parse()
    // return false.
    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(BodyJson::number_integer_t value) { return put(value); }
    bool number_unsigned(BodyJson::number_unsigned_t value) { return put(value); }
    bool number_float(BodyJson::number_float_t value, const BodyJson::string_t&) { return put(value); }
    bool string(BodyJson::string_t& value) { return put(std::move(value)); }
    bool binary(BodyJson::binary_t& value) { return put(std::move(value)); }
    bool start_object(std::size_t) { return open(BodyJson::object()); }
    bool start_array(std::size_t) { return open(BodyJson::array()); }
    bool key(BodyJson::string_t& name) {
        // Only the name is kept here; the member itself is created by place() when its value
        // arrives.
        slots.back() = CodingKey{name, std::nullopt};
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const BodyJson::exception& error) {
        // A value the parser read but can't hold is the member's fault; any
        // other error is one of the text as a whole.
        fault = DecodingError(DecodingError::Kind::dataCorrupted,
                              dynamic_cast<const BodyJson::out_of_range*>(&error) ? currentPath() : std::vector<CodingKey>{},
                              withoutErrorId(error.what()));
        return false;
    }

    const std::optional<DecodingError>& failure() const { return fault; }

private:
    /// "[json.exception.parse_error.101] parse error at …" without its bracketed id.
    static std::string withoutErrorId(std::string_view text) {
        if (text.starts_with('[')) {
            const auto end = text.find("] ");
            if (end != std::string_view::npos) text.remove_prefix(end + 2);
        }
        return std::string(text);
    }

    /// The path of the value being read.
    std::vector<CodingKey> currentPath() const {
        // An array's slot still names the last stored element, while the value at fault was not
        // stored, so the array's size is its index. In {"a":[1,1e999]} the slot says 0 and the
        // size 1, which gives `a[1]`.
        auto path = slots;
        if (!containers.empty() && containers.back()->is_array()) {
            const std::size_t index = containers.back()->size();
            path.back() = CodingKey{"Index " + std::to_string(index), index};
        }
        return path;
    }

    /// Where the next value goes; advances an array's index.
    BodyJson* place() {
        if (containers.empty()) return &root;
        BodyJson& container = *containers.back();
        CodingKey& slot = slots.back();
        if (container.is_array()) {
            slot = CodingKey{"Index " + std::to_string(container.size()), container.size()};
            // The null makes room, so that the caller has an element to assign to.
            container.push_back(nullptr);
            return &container.back();
        }
        // A repeated name finds the existing member and its value is replaced: {"a":1,"a":2} ends
        // with 2.
        return &container[slot.name];
    }

    template <class V> bool put(V&& value) {
        *place() = std::forward<V>(value);
        return true;
    }

    bool open(BodyJson empty) {
        // Counts the containers already open, so exactly maxJsonNesting levels fit. With a limit
        // of 2, "[[" is accepted and a third "[" is refused before anything is created for it.
        if (containers.size() >= maxJsonNesting) {
            fault = DecodingError(DecodingError::Kind::dataCorrupted, {},
                                  "nested deeper than " + std::to_string(maxJsonNesting) + " levels");
            return false;
        }
        BodyJson* value = place();
        *value = std::move(empty);
        // The pointer stays valid while this container is open, because only the innermost
        // container grows; its parent gets no further element, and so can't move this one, until
        // close().
        containers.push_back(value);
        slots.push_back(CodingKey{});
        return true;
    }

    bool close() {
        // Both vectors grow and shrink together; place() and currentPath() rely on one slot per
        // open container.
        containers.pop_back();
        slots.pop_back();
        return true;
    }

    BodyJson& root;
    std::vector<BodyJson*> containers;  // the open arrays and objects, outermost first
    std::vector<CodingKey> slots;   // per open container: the member or element being read
    std::optional<DecodingError> fault;
};

// Any type not named here counts as a number; of the types instantiated below, that is double.
template <class T> constexpr JsonKind kindOf() {
    if constexpr (std::is_same_v<T, std::string>) return JsonKind::string;
    else if constexpr (std::is_same_v<T, bool>) return JsonKind::boolean;
    else if constexpr (std::is_same_v<T, std::int64_t>) return JsonKind::integer;
    else return JsonKind::number;
}

} // namespace

// what() is a fixed text; the details are in the fields, from which describeDecodingError() builds
// its message.
DecodingError::DecodingError(Kind kind, std::vector<CodingKey> codingPath, std::string detail)
    : std::runtime_error("JSON decoding failed"), kind(kind), codingPath(std::move(codingPath)),
      detail(std::move(detail)) {}

JsonBodyReader::JsonBodyReader(std::shared_ptr<const BodyJson> document, const BodyJson* node,
                               std::vector<CodingKey> path)
    : document(std::move(document)), node(node), path(std::move(path)) {}

BodyJson parseJsonBody(std::string_view text) {
    BodyJson document;
    BoundedDocumentBuilder builder(document);
    // The parser also demands the end of the text after the value, so "{} x" fails.
    if (!BodyJson::sax_parse(text, &builder)) {
        if (builder.failure()) throw *builder.failure();
        // Covers a stop for which the builder recorded no reason; it reads as "not valid JSON."
        throw DecodingError(DecodingError::Kind::dataCorrupted, {}, "");
    }
    return document;
}

JsonBodyReader JsonBodyReader::parse(const std::optional<std::string>& body) {
    // Absent and empty bodies are the same case; one of blanks only goes to the parser and fails
    // as invalid JSON.
    if (!body || body->empty()) throw EmptyBodyError();
    const auto document = std::make_shared<const BodyJson>(parseJsonBody(*body));
    JsonBodyReader reader(document, document.get(), {});
    // The body [1] is valid JSON but ends here, as "the body must be an object, but is an array."
    if (!document->is_object()) reader.fail(DecodingError::Kind::typeMismatch, JsonKind::object, document.get(), {});
    return reader;
}

std::vector<CodingKey> JsonBodyReader::pathTo(std::string_view key) const {
    auto extended = path;
    extended.push_back(CodingKey{std::string(key), std::nullopt});
    return extended;
}

// Always throws, so code after a call needs no fallback. With `found` null the message leaves out
// what was there.
void JsonBodyReader::fail(DecodingError::Kind kind, JsonKind expected, const BodyJson* found,
                          std::vector<CodingKey> failedPath, std::string detail) const {
    DecodingError error(kind, std::move(failedPath), std::move(detail));
    error.expected = expected;
    if (found) error.foundKind = valueKindText(*found);
    throw error;
}

const BodyJson* JsonBodyReader::find(std::string_view key) const {
    // This reader may stand on a non-object, such as an element from array(); the error then names
    // the element, not the key asked for.
    if (!node->is_object()) fail(DecodingError::Kind::typeMismatch, JsonKind::object, node, path);
    auto it = node->find(key);
    // Null means the member is absent; a member whose value is JSON null gives a valid pointer,
    // and callers tell the two apart.
    return it == node->end() ? nullptr : &*it;
}

const BodyJson* JsonBodyReader::required(std::string_view key, JsonKind expected) const {
    const BodyJson* found = find(key);
    if (!found) {
        // The path is that of the enclosing object; the absent key travels separately and
        // describeDecodingError() joins them.
        DecodingError error(DecodingError::Kind::keyNotFound, path, "");
        error.missingKey = std::string(key);
        throw error;
    }
    // Tested before the kind, since null would fail hasKind() too and be reported as a type
    // mismatch.
    if (found->is_null()) fail(DecodingError::Kind::valueNotFound, expected, found, pathTo(key));
    if (!hasKind(*found, expected)) fail(DecodingError::Kind::typeMismatch, expected, found, pathTo(key));
    return found;
}

template <class T> T JsonBodyReader::get(std::string_view key) const {
    return JsonBodyReader(document, required(key, kindOf<T>()), pathTo(key)).as<T>();
}

template <class T> std::optional<T> JsonBodyReader::getOptional(std::string_view key) const {
    const BodyJson* found = find(key);
    // Absent and null both give nothing, but a value of the wrong kind still throws in as().
    if (!found || found->is_null()) return std::nullopt;
    return JsonBodyReader(document, found, pathTo(key)).as<T>();
}

template <class T> T JsonBodyReader::as() const {
    constexpr JsonKind kind = kindOf<T>();
    if (node->is_null()) fail(DecodingError::Kind::valueNotFound, kind, node, path);
    if (!hasKind(*node, kind)) fail(DecodingError::Kind::typeMismatch, kind, node, path);
    if constexpr (std::is_same_v<T, std::int64_t>) {
        // Integers are taken directly, because a double can't hold every one beyond 2^53. An
        // unsigned value above the int64 maximum falls through to the range check below:
        // 9223372036854775808 becomes 2^63 and is refused there.
        if (node->is_number_integer() &&
            !(node->is_number_unsigned() &&
              node->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
            return node->get<std::int64_t>();
        const double number = node->get<double>();
        // An integral number written with a fraction or exponent (2.0, 1e3) is still an integer.
        constexpr double limit = 9223372036854775808.0; // 2^63
        // The lower bound is included and the upper is not: -2^63 fits in int64, 2^63 doesn't, and
        // casting it would be undefined behaviour. So 1e3 gives 1000, while 1.5 fails the trunc()
        // comparison.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -limit && number < limit)
            return static_cast<std::int64_t>(number);
        fail(DecodingError::Kind::dataCorrupted, kind, node, path,
             "Parsed JSON number <" + node->dump() + "> does not fit in Int.");
    } else {
        return node->get<T>();
    }
}

void JsonBodyReader::refuseUnknownMembers(std::span<const std::string_view> members, std::string_view what) const {
    // A non-object passes here; the first member read reports it through find().
    if (!node->is_object()) return;
    // Members come in sorted key order, so the first unknown one by name is reported, not the
    // first in the text: with only "a" allowed, {"z":1,"b":2} names `b`.
    for (const auto& [key, value] : node->items()) {
        if (std::find(members.begin(), members.end(), key) != members.end()) continue;
        std::string list;
        for (const auto member : members) list += (list.empty() ? "" : ", ") + std::string(member);
        throw DecodingError(DecodingError::Kind::dataCorrupted, pathTo(key),
                            "not a member of " + std::string(what) + " (" + list + ").");
    }
}

JsonBodyReader JsonBodyReader::object(std::string_view key) const {
    return JsonBodyReader(document, required(key, JsonKind::object), pathTo(key));
}

// Throws when the member is absent, null or no array; an empty array gives an empty vector. The
// elements' kinds are not checked here but when each reader is used.
std::vector<JsonBodyReader> JsonBodyReader::array(std::string_view key) const {
    const BodyJson* list = required(key, JsonKind::array);
    std::vector<JsonBodyReader> elements;
    for (std::size_t i = 0; i < list->size(); ++i) {
        auto elementPath = pathTo(key);
        elementPath.push_back(CodingKey{"Index " + std::to_string(i), i});
        elements.push_back(JsonBodyReader(document, &(*list)[i], std::move(elementPath)));
    }
    return elements;
}

// The templates are defined in this source file, so other files can link only against the types
// listed here. A further type needs its own lines and a matching branch in kindOf().
template std::string JsonBodyReader::get<std::string>(std::string_view) const;
template bool JsonBodyReader::get<bool>(std::string_view) const;
template std::int64_t JsonBodyReader::get<std::int64_t>(std::string_view) const;
template double JsonBodyReader::get<double>(std::string_view) const;
template std::optional<std::string> JsonBodyReader::getOptional<std::string>(std::string_view) const;
template std::optional<bool> JsonBodyReader::getOptional<bool>(std::string_view) const;
template std::optional<std::int64_t> JsonBodyReader::getOptional<std::int64_t>(std::string_view) const;
template std::optional<double> JsonBodyReader::getOptional<double>(std::string_view) const;
template std::string JsonBodyReader::as<std::string>() const;
template bool JsonBodyReader::as<bool>() const;
template std::int64_t JsonBodyReader::as<std::int64_t>() const;
template double JsonBodyReader::as<double>() const;

// Keys are joined with dots and indexes put in brackets without one: "items", index 2, "name"
// gives "field `items[2].name`".
std::string fieldPath(const std::vector<CodingKey>& codingPath) {
    if (codingPath.empty()) return "the body";
    std::string joined;
    for (const CodingKey& key : codingPath) {
        if (key.index) {
            joined += "[" + std::to_string(*key.index) + "]";
        } else {
            if (!joined.empty()) joined += ".";
            joined += key.name;
        }
    }
    return "field `" + joined + "`";
}

std::string describeDecodingError(const DecodingError& error) {
    switch (error.kind) {
    case DecodingError::Kind::typeMismatch:
    case DecodingError::Kind::valueNotFound: {
        std::string text = fieldPath(error.codingPath) + " must be " + std::string(expectedText(error.expected));
        if (error.foundKind) text += ", but is " + *error.foundKind;
        return text + ".";
    }
    case DecodingError::Kind::keyNotFound: {
        // Adding the key to the enclosing path gives the full name: key "b" absent from `a` reads
        // "missing field `a.b`."
        auto path = error.codingPath;
        path.push_back(CodingKey{error.missingKey, std::nullopt});
        return "missing " + fieldPath(path) + ".";
    }
    case DecodingError::Kind::dataCorrupted:
        // With a path, the fault belongs to one member, such as a number out of range; without
        // one, the text as a whole was refused.
        if (!error.codingPath.empty()) return fieldPath(error.codingPath) + ": " + error.detail;
        return "not valid JSON" + (error.detail.empty() ? std::string() : " (" + error.detail + ")") + ".";
    }
    std::abort();
}

// An exception of another type gets only the general sentence, so its what() text stays out of the
// result.
std::string describeBodyError(const std::exception& error) {
    if (dynamic_cast<const EmptyBodyError*>(&error)) return "Missing JSON body";
    if (auto* decoding = dynamic_cast<const DecodingError*>(&error))
        return "Invalid JSON body: " + describeDecodingError(*decoding);
    return "Invalid JSON body";
}

} // namespace trovix::api
