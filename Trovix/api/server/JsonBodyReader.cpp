#include "Trovix/api/server/JsonBodyReader.hpp"

#include <cmath>
#include <limits>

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
    case JsonKind::integer:
    case JsonKind::number: return value.is_number();
    case JsonKind::array: return value.is_array();
    case JsonKind::object: return value.is_object();
    }
    std::abort();
}

template <class T> constexpr JsonKind kindOf() {
    if constexpr (std::is_same_v<T, std::string>) return JsonKind::string;
    else if constexpr (std::is_same_v<T, bool>) return JsonKind::boolean;
    else if constexpr (std::is_same_v<T, std::int64_t>) return JsonKind::integer;
    else return JsonKind::number;
}

} // namespace

DecodingError::DecodingError(Kind kind, std::vector<CodingKey> codingPath, std::string detail)
    : std::runtime_error("JSON decoding failed"), kind(kind), codingPath(std::move(codingPath)),
      detail(std::move(detail)) {}

JsonBodyReader::JsonBodyReader(std::shared_ptr<const BodyJson> document, const BodyJson* node,
                               std::vector<CodingKey> path)
    : document(std::move(document)), node(node), path(std::move(path)) {}

JsonBodyReader JsonBodyReader::parse(const std::optional<std::string>& body) {
    if (!body || body->empty()) throw EmptyBodyError();
    std::shared_ptr<const BodyJson> document;
    try {
        document = std::make_shared<const BodyJson>(BodyJson::parse(*body));
    } catch (const BodyJson::parse_error& e) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, {}, e.what());
    }
    JsonBodyReader reader(document, document.get(), {});
    if (!document->is_object()) reader.fail(DecodingError::Kind::typeMismatch, JsonKind::object, document.get(), {});
    return reader;
}

std::vector<CodingKey> JsonBodyReader::pathTo(std::string_view key) const {
    auto extended = path;
    extended.push_back(CodingKey{std::string(key), std::nullopt});
    return extended;
}

void JsonBodyReader::fail(DecodingError::Kind kind, JsonKind expected, const BodyJson* found,
                          std::vector<CodingKey> failedPath, std::string detail) const {
    DecodingError error(kind, std::move(failedPath), std::move(detail));
    error.expected = expected;
    if (found) error.foundKind = valueKindText(*found);
    throw error;
}

const BodyJson* JsonBodyReader::find(std::string_view key) const {
    if (!node->is_object()) fail(DecodingError::Kind::typeMismatch, JsonKind::object, node, path);
    auto it = node->find(key);
    return it == node->end() ? nullptr : &*it;
}

const BodyJson* JsonBodyReader::required(std::string_view key, JsonKind expected) const {
    const BodyJson* found = find(key);
    if (!found) {
        DecodingError error(DecodingError::Kind::keyNotFound, path, "");
        error.missingKey = std::string(key);
        throw error;
    }
    if (found->is_null()) fail(DecodingError::Kind::valueNotFound, expected, found, pathTo(key));
    if (!hasKind(*found, expected)) fail(DecodingError::Kind::typeMismatch, expected, found, pathTo(key));
    return found;
}

template <class T> T JsonBodyReader::get(std::string_view key) const {
    return JsonBodyReader(document, required(key, kindOf<T>()), pathTo(key)).as<T>();
}

template <class T> std::optional<T> JsonBodyReader::getOptional(std::string_view key) const {
    const BodyJson* found = find(key);
    if (!found || found->is_null()) return std::nullopt;
    return JsonBodyReader(document, found, pathTo(key)).as<T>();
}

template <class T> T JsonBodyReader::as() const {
    constexpr JsonKind kind = kindOf<T>();
    if (node->is_null()) fail(DecodingError::Kind::valueNotFound, kind, node, path);
    if (!hasKind(*node, kind)) fail(DecodingError::Kind::typeMismatch, kind, node, path);
    if constexpr (std::is_same_v<T, std::int64_t>) {
        if (node->is_number_integer() &&
            !(node->is_number_unsigned() &&
              node->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
            return node->get<std::int64_t>();
        const double number = node->get<double>();
        // An integral number written with a fraction or exponent (2.0, 1e3) is still an integer.
        constexpr double limit = 9223372036854775808.0; // 2^63
        if (std::isfinite(number) && std::trunc(number) == number && number >= -limit && number < limit)
            return static_cast<std::int64_t>(number);
        fail(DecodingError::Kind::dataCorrupted, kind, node, path,
             "Parsed JSON number <" + node->dump() + "> does not fit in Int.");
    } else {
        return node->get<T>();
    }
}

JsonBodyReader JsonBodyReader::object(std::string_view key) const {
    return JsonBodyReader(document, required(key, JsonKind::object), pathTo(key));
}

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
        auto path = error.codingPath;
        path.push_back(CodingKey{error.missingKey, std::nullopt});
        return "missing " + fieldPath(path) + ".";
    }
    case DecodingError::Kind::dataCorrupted:
        if (!error.codingPath.empty()) return fieldPath(error.codingPath) + ": " + error.detail;
        return "not valid JSON" + (error.detail.empty() ? std::string() : " (" + error.detail + ")") + ".";
    }
    std::abort();
}

std::string describeBodyError(const std::exception& error) {
    if (dynamic_cast<const EmptyBodyError*>(&error)) return "Missing JSON body";
    if (auto* decoding = dynamic_cast<const DecodingError*>(&error))
        return "Invalid JSON body: " + describeDecodingError(*decoding);
    return "Invalid JSON body";
}

} // namespace trovix::api
