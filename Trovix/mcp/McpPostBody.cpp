/*
 * Sorts a POST body into one Kind by a chain of early returns: parse, array, client answer,
 * request decoding, then version and method. The result starts as empty and a stage sets kind when
 * it decides, so the order of the tests is their precedence.
 */
#include "Trovix/mcp/McpPostBody.hpp"

#include "Trovix/api/server/JsonBodyReader.hpp"

namespace trovix::mcp {
namespace {

bool isInitializeRequest(const nlohmann::json& body) {
    if (!body.is_object()) return false;
    auto method = body.find("method");
    auto id = body.find("id");
    return method != body.end() && method->is_string() && *method == "initialize" && id != body.end() &&
           !id->is_null();
}

/// True when the parsed body is the answer of a client to a request of ours.
bool isClientResponse(const nlohmann::json& body) {
    return body.is_object() && body.contains("id") && !body.contains("method") &&
           (body.contains("result") || body.contains("error"));
}

} // namespace

McpPostBody McpPostBody::read(std::string_view body) {
    McpPostBody read;
    if (body.empty()) return read;
    nlohmann::json parsed;
    try {
        parsed = api::parseJsonBody(body);
    } catch (const api::DecodingError&) {
        read.kind = Kind::unreadable;
        return read;
    }
    // Set before the later stages can return, so a body refused as an envelope still reports that
    // it was an initialize.
    read.initialize = isInitializeRequest(parsed);
    if (parsed.is_array()) {
        read.kind = Kind::batch;
        return read;
    }
    // Tested before decoding as a request, so {"id": 1, "result": {}} ends here and never meets
    // the envelope checks.
    if (isClientResponse(parsed)) {
        read.kind = Kind::clientResponse;
        return read;
    }
    try {
        read.request = JsonRpcRequest::decodeJson(parsed);
    } catch (const McpCodingError&) {
        read.kind = Kind::invalidEnvelope;
        return read;
    }
    if (read.request.jsonrpc != "2.0" || read.request.method.empty()) read.kind = Kind::wrongEnvelope;
    else read.kind = read.request.id ? Kind::request : Kind::notification;
    return read;
}

} // namespace trovix::mcp
