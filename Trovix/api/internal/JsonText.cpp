#include "Trovix/api/internal/JsonText.hpp"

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

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

/// The length of the well-formed UTF-8 sequence that starts with the
/// non-ASCII byte `bytes[0]` of `size` bytes, or 0 when there is none there.
std::size_t sequenceLength(const unsigned char* bytes, std::size_t size) {
    const unsigned char lead = bytes[0];
    // The second byte's range depends on the lead (overlong forms, surrogates
    // and code points above U+10FFFF are refused there); later bytes are any
    // continuation byte.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (size < length || bytes[1] < low || bytes[1] > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!continuation(bytes[i])) return 0;
    return length;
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
            const std::size_t length = sequenceLength(bytes + i, size - i);
            if (length == 0) {
                out.resize(start);
                out += nlohmann::ordered_json(std::string(text))
                           .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
                return;
            }
            i += length;
        } else if (byte < 0x20 || byte == '"' || byte == '\\') {
            out.append(text.data() + run, i - run);
            appendEscape(out, byte);
            run = ++i;
        } else {
            ++i;
        }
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
