// libFuzzer target: bytes as one line on the bridge's standard input and as
// one reply body of the application, through trovix-mcp's line protocol:
// trimming and classifying the line, the tracking keys of its ids, the error
// lines the bridge makes up, and the output line made from a reply (plain
// JSON or an event stream), its error detail and the reply to a batch.
//
// Rules beyond "no crash":
//   - every output line is one line of JSON: no line feed or carriage return;
//   - a single message is posted exactly as it came; each message of a batch
//     as compact JSON that reads back;
//   - an error line carries the id it was made for;
//   - an error detail is UTF-8 text.
#include "FuzzRules.hpp"

#include "trovix-mcp/JsonRpc.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace trovix::bridge;

namespace {

bool isOneLine(const std::string& line) { return line.find_first_of("\r\n") == std::string::npos; }

bool isUtf8(const std::string& text) {
    try {
        Json(text).dump();
        return true;
    } catch (const Json::exception&) {
        return false;
    }
}

void requireErrorLine(const std::optional<Json>& id, const std::string& message) {
    const auto line = JsonRpc::errorLine(id, JsonRpc::invalidRequest, message);
    FUZZ_REQUIRE(line && isOneLine(*line));
    const auto parsed = Json::parse(*line);
    FUZZ_REQUIRE(parsed.at("id") == id.value_or(Json(nullptr)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const std::string line(trimWhitespace(bytes));
    const auto incoming = Incoming::parse(line);
    std::vector<std::string> replies;
    switch (incoming.kind) {
    case Incoming::Kind::single:
        FUZZ_REQUIRE(incoming.messages.size() == 1 && incoming.messages.front().raw == line);
        break;
    case Incoming::Kind::batch:
        FUZZ_REQUIRE(!incoming.messages.empty());
        for (const auto& message : incoming.messages) {
            FUZZ_REQUIRE(isOneLine(message.raw));
            FUZZ_REQUIRE(!Json::parse(message.raw, nullptr, false).is_discarded());
        }
        break;
    case Incoming::Kind::emptyBatch:
    case Incoming::Kind::malformed:
        FUZZ_REQUIRE(incoming.messages.empty());
        break;
    }
    for (const auto& message : incoming.messages) {
        if (const auto key = Message::idKey(message.id)) {
            FUZZ_REQUIRE(key->starts_with(message.id->is_string() ? "s:" : "n:"));
            requireErrorLine(message.id, line);
        }
        message.isNotification();
        replies.push_back(message.raw);
    }
    if (const auto batch = JsonRpc::batchLine(replies)) FUZZ_REQUIRE(isOneLine(*batch));

    for (const char* type : {"application/json", "Text/Event-Stream; charset=utf-8"}) {
        if (const auto out = JsonRpc::line(bytes, std::string(type))) {
            FUZZ_REQUIRE(isOneLine(*out));
            JsonRpc::isJsonRpc(*out);
        }
    }
    if (isUtf8(bytes)) FUZZ_REQUIRE(JsonRpc::sseData(bytes).find('\n') == std::string::npos);
    if (const auto detail = JsonRpc::detail(bytes)) FUZZ_REQUIRE(isUtf8(*detail) && !detail->empty());
    requireErrorLine(std::nullopt, bytes);
    return 0;
}
