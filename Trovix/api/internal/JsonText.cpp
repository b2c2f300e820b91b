#include "Trovix/api/internal/JsonText.hpp"

#include "UlaTools/Utf8.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstring>

namespace trovix::api {
namespace {

constexpr std::uint64_t everyByte(unsigned char value) { return 0x0101010101010101ULL * value; }

/// True when none of the eight bytes of `word` needs a look of its own: none
/// is non-ASCII, below 0x20, a quote or a backslash. (The tests are the usual
/// "has a zero byte" and "has a byte below n" word tricks; they can be wrong
/// about which byte, never about whether there is one.)
bool plainWord(std::uint64_t word) {
    const auto hasZero = [](std::uint64_t v) { return (v - everyByte(0x01)) & ~v & everyByte(0x80); };
    const std::uint64_t special = (word & everyByte(0x80)) | ((word - everyByte(0x20)) & ~word & everyByte(0x80)) |
                                  hasZero(word ^ everyByte('"')) | hasZero(word ^ everyByte('\\'));
    return special == 0;
}

void appendEscape(std::string& out, unsigned char byte) {
    switch (byte) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
        static constexpr char digits[] = "0123456789abcdef";
        const char escape[] = {'\\', 'u', '0', '0', digits[byte >> 4], digits[byte & 0x0F]};
        out.append(escape, sizeof escape);
    }
    }
}

} // namespace

void appendJsonString(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    out.push_back('"');
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t run = 0; // the first byte not yet copied
    std::size_t i = 0;
    bool nonAscii = false;
    while (i < size) {
        std::uint64_t word;
        if (size - i >= sizeof word) {
            std::memcpy(&word, bytes + i, sizeof word);
            if (plainWord(word)) {
                i += sizeof word;
                continue;
            }
        }
        const unsigned char byte = bytes[i];
        if (byte >= 0x80) {
            nonAscii = true;
            ++i;
        } else if (byte < 0x20 || byte == '"' || byte == '\\') {
            out.append(text.data() + run, i - run);
            appendEscape(out, byte);
            run = ++i;
        } else {
            ++i;
        }
    }
    if (nonAscii && !ula::isValidUtf8(text)) {
        out.resize(start);
        out += nlohmann::ordered_json(std::string(text))
                   .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        return;
    }
    out.append(text.data() + run, size - run);
    out.push_back('"');
}

void appendJsonInteger(std::string& out, std::int64_t value) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, written.ptr);
}

void appendJsonIntegers(std::string& out, const std::vector<std::int64_t>& values) {
    out.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out.push_back(',');
        appendJsonInteger(out, values[i]);
    }
    out.push_back(']');
}

} // namespace trovix::api
