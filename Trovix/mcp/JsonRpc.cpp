/*
 * Turns request bytes into checked request values and replies into text, and decides which
 * protocol versions are accepted. Decoding goes from bytes to parsed JSON to decodeJson, which
 * takes the members one at a time and stops at the first bad one through a shared helper that
 * names it. Replies go the other way: success or failure fills one of two outcomes, and encoding
 * asks the id, result and error for their JSON. Decoding failures leave as exceptions, whereas an
 * encoding failure becomes an empty optional.
 */
#include "Trovix/mcp/JsonRpc.hpp"

#include <algorithm>
#include <cstdlib>

namespace trovix::mcp {
namespace {

[[noreturn]] void fail(const std::string& path, const std::string& description) {
    throw McpCodingError(McpCodingErrorCase::decoding, path, description);
}

const nlohmann::json* findMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string requiredString(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = findMember(object, key);
    if (!value) fail(key, "Missing member");
    if (!value->is_string()) fail(key, "Expected a string");
    return value->get<std::string>();
}

} // namespace

bool McpProtocol::isSupported(std::string_view version) {
    return std::find(supportedVersions.begin(), supportedVersions.end(), version) != supportedVersions.end();
}

bool McpProtocol::isNewerThanSupported(std::string_view version) {
    // Versions are dates, YYYY-MM-DD, which compare as text.
    const bool dateForm =
        version.size() == 10 && version[4] == '-' && version[7] == '-' &&
        std::all_of(version.begin(), version.end(), [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
    // "2025-07-01" is newer than "2025-06-18" because '7' sorts after '6'; text of another form,
    // such as "draft", is never newer.
    return dateForm && version > currentVersion;
}

JsonRpcId JsonRpcId::decode(const nlohmann::json& json) {
    if (json.is_null()) return JsonRpcId();
    // A number that gives no whole 64-bit value falls through both tests and ends in the failure
    // below.
    if (auto number = wholeInt64(json)) return JsonRpcId(*number);
    if (json.is_string()) return JsonRpcId(json.get<std::string>());
    fail("id", "Expected String, Int or null for JSON-RPC id");
}

nlohmann::json JsonRpcId::json() const {
    // kind() casts the variant's index, so the order of Kind and of the variant's alternatives
    // must stay the same.
    switch (kind()) {
    case Kind::string:
        return std::get<std::string>(value);
    case Kind::int_:
        return std::get<std::int64_t>(value);
    case Kind::null:
        return nullptr;
    }
    std::abort();
}

bool operator==(const JsonRpcId& a, const JsonRpcId& b) {
    // Kinds are compared first, so the text "1" and the number 1 are different ids, and std::get
    // below can't meet the wrong alternative.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case JsonRpcId::Kind::string:
        return AnyCodableValue(std::get<std::string>(a.value)) == AnyCodableValue(std::get<std::string>(b.value));
    case JsonRpcId::Kind::int_:
        return std::get<std::int64_t>(a.value) == std::get<std::int64_t>(b.value);
    case JsonRpcId::Kind::null:
        return true;
    }
    std::abort();
}

JsonRpcRequest JsonRpcRequest::decodeJson(const nlohmann::json& json) {
    if (!json.is_object()) fail("", "Expected an object");
    JsonRpcRequest request;
    request.jsonrpc = requiredString(json, "jsonrpc");
    // A null id leaves the optional empty, so it can't be told from a missing one later.
    if (const nlohmann::json* id = findMember(json, "id"); id && !id->is_null()) request.id = JsonRpcId::decode(*id);
    request.method = requiredString(json, "method");
    if (const nlohmann::json* params = findMember(json, "params"); params && !params->is_null()) {
        if (!params->is_object()) fail("params", "Expected an object");
        AnyCodableValue decoded = AnyCodableValue::decodeJson(*params);
        request.params = *decoded.object();
    }
    return request;
}

JsonRpcRequest JsonRpcRequest::decode(std::string_view bytes) {
    const auto json = nlohmann::json::parse(bytes, nullptr, false);
    // Parsing without exceptions marks bad input as discarded; this turns it into the same error
    // type as the other decoding failures.
    if (json.is_discarded()) fail("", "The data is not valid JSON");
    return decodeJson(json);
}

JsonRpcError JsonRpcError::unsupportedProtocolVersion(std::string_view version) {
    AnyCodableValue::Array supported;
    for (std::string_view v : McpProtocol::supportedVersions) supported.emplace_back(std::string(v));
    return JsonRpcError{JsonRpcErrorCode::unsupportedVersion,
                        "Unsupported protocol version: " + std::string(version),
                        AnyCodableValue(AnyCodableValue::Object{{"supported", AnyCodableValue(std::move(supported))}})};
}

nlohmann::json JsonRpcError::json() const {
    nlohmann::json out = {{"code", code}, {"message", message}};
    if (data) out["data"] = data->json();
    return out;
}

JsonRpcResponse JsonRpcResponse::success(JsonRpcId id, AnyCodableValue result) {
    JsonRpcResponse response;
    response.id = std::move(id);
    response.result = std::move(result);
    return response;
}

JsonRpcResponse JsonRpcResponse::failure(JsonRpcId id, JsonRpcError error) {
    JsonRpcResponse response;
    response.id = std::move(id);
    response.error = std::move(error);
    return response;
}

std::optional<std::string> JsonRpcResponse::encoded() const {
    try {
        nlohmann::json out = {{"jsonrpc", jsonrpc}, {"id", id.json()}};
        if (result) out["result"] = result->json();
        // Both members would be written if both were set; success and failure each set just one.
        if (error) out["error"] = error->json();
        return compactJson(out);
    } catch (const McpCodingError&) {
        return std::nullopt;
    }
}

} // namespace trovix::mcp
