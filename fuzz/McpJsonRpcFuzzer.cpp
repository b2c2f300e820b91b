// libFuzzer target: bytes as the body of a POST to the application's /mcp,
// through the endpoint's reading of it (the bounded parser, the JSON-RPC
// envelope, the free-form parameters) and the encoding of an answer to it;
// and as a free-form value of the MCP host on their own.
//
// Rules beyond "no crash":
//   - a request or notification the endpoint takes says jsonrpc "2.0" and
//     names a method; a request has an id, a notification none;
//   - parameters and free-form values encode and decode back to equal ones;
//   - the answer to a request carries the request's id, whatever its kind.
#include "FuzzRules.hpp"

#include "Trovix/mcp/AnyCodableValue.hpp"
#include "Trovix/mcp/JsonRpc.hpp"
#include "Trovix/mcp/McpPostBody.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace trovix::mcp;

namespace {

void requireRoundTrip(const AnyCodableValue& value) {
    const auto encoded = value.encoded();
    FUZZ_REQUIRE(encoded);
    FUZZ_REQUIRE(AnyCodableValue::decode(*encoded) == value);
}

void answer(const JsonRpcRequest& request) {
    const JsonRpcId id = request.id.value_or(JsonRpcId());
    const AnyCodableValue params = request.params ? AnyCodableValue(*request.params) : AnyCodableValue();
    for (const auto& response :
         {JsonRpcResponse::success(id, params),
          JsonRpcResponse::failure(id, JsonRpcError::unsupportedProtocolVersion(request.method))}) {
        const auto encoded = response.encoded();
        FUZZ_REQUIRE(encoded);
        const auto parsed = nlohmann::json::parse(*encoded);
        FUZZ_REQUIRE(parsed.at("jsonrpc") == "2.0");
        FUZZ_REQUIRE(JsonRpcId::decode(parsed.at("id")) == id);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const auto message = McpPostBody::read(bytes);
    using Kind = McpPostBody::Kind;
    if (message.kind == Kind::request || message.kind == Kind::notification) {
        FUZZ_REQUIRE(message.request.jsonrpc == "2.0" && !message.request.method.empty());
        FUZZ_REQUIRE(message.request.id.has_value() == (message.kind == Kind::request));
        McpProtocol::isSupported(message.request.method);
        McpProtocol::isNewerThanSupported(message.request.method);
    }
    if (message.kind == Kind::request || message.kind == Kind::notification || message.kind == Kind::wrongEnvelope) {
        if (message.request.params) requireRoundTrip(AnyCodableValue(*message.request.params));
        answer(message.request);
    }

    try {
        requireRoundTrip(AnyCodableValue::decode(bytes));
    } catch (const McpCodingError& error) {
        FUZZ_REQUIRE(error.errorCase == McpCodingErrorCase::decoding);
    }
    return 0;
}
