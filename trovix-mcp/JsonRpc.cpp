// JsonRpc.cpp — trimming, classifying and reply-to-line conversion (see JsonRpc.hpp).
#include "trovix-mcp/JsonRpc.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace trovix::bridge {

namespace {

// True when arrays and objects nest deeper than JsonRpc::maxNesting outside
// strings (a quick scan; whether the text is JSON at all is the parser's job).
bool nestsTooDeep(std::string_view text) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so the quote in \" doesn't end the string and brackets
            // after it still count as text.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > JsonRpc::maxNesting) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth is unsigned, so a stray closing bracket at depth 0 must not lower it: it
            // would wrap to a huge value and the next opening bracket would misbehave.
            --depth;
        }
    }
    return false;
}

// Text that nests too deeply and text that isn't JSON both come back as a discarded value, without
// an exception, so callers need a single check. The scan runs before the parser so that later
// recursive work on the value, such as dump, has a bounded depth.
Json parseJson(std::string_view text) {
    if (nestsTooDeep(text)) return Json(Json::value_t::discarded);
    return Json::parse(text.begin(), text.end(), nullptr, false);
}

bool isContainer(const Json& value) {
    return !value.is_discarded() && (value.is_object() || value.is_array());
}

// dump throws when a string in the value isn't valid UTF-8; that becomes nullopt here.
std::optional<std::string> compact(const Json& value) {
    try {
        return value.dump();
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

// --- UTF-8 -----------------------------------------------------------------

struct Decoded {
    std::optional<char32_t> codePoint; ///< nullopt: an invalid or cut sequence
    std::size_t length;                ///< bytes used; for an invalid one its maximal invalid prefix
};

// Decodes the code point at `at`, rejecting overlong forms, surrogates and
// values past U+10FFFF.
Decoded decodeAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {lead, 1};
    std::size_t continuation = 0;
    char32_t value = 0;
    // Bounds for the first continuation byte only. Some lead bytes narrow them: after E0 a byte
    // below A0 would be an overlong form, and after ED one above 9F would be a surrogate.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // A stray continuation byte, C0, C1 or anything from F5 up can't start a sequence. Using
        // up one byte keeps the callers' loops moving.
        return {std::nullopt, 1};
    }
    for (std::size_t k = 1; k <= continuation; ++k) {
        if (at + k >= text.size()) return {std::nullopt, k};
        const auto byte = static_cast<unsigned char>(text[at + k]);
        // The offending byte isn't counted, so decoding resumes on it: in E2 41 the first step
        // reports length 1 and the "A" survives.
        if (byte < low || byte > high) return {std::nullopt, k};
        low = 0x80;
        high = 0xBF;
        // Each step adds six bits. For E2 82 AC the value goes from 2 to 0x82 to 0x20AC, the euro
        // sign.
        value = (value << 6) | (byte & 0x3F);
    }
    return {value, continuation + 1};
}

// Does no checking of its own: the code points must be valid, as those from decodeAt are. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Strict: nullopt when any sequence is invalid.
std::optional<std::u32string> decodeStrict(std::string_view text) {
    std::u32string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto d = decodeAt(text, at);
        if (!d.codePoint) return std::nullopt;
        out += *d.codePoint;
        at += d.length;
    }
    return out;
}

// Lenient: every invalid or cut sequence becomes U+FFFD.
std::u32string decodeLenient(std::string_view text) {
    std::u32string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto d = decodeAt(text, at);
        out += d.codePoint.value_or(U'\uFFFD');
        at += d.length;
    }
    return out;
}

std::string encode(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) appendUtf8(out, c);
    return out;
}

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Tab and the space separators (general category Zs).
bool isBlank(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Unicode White_Space: blanks and line breaks.
bool isWhiteSpace(char32_t c) {
    return isBlank(c) || isLineBreak(c);
}

// The result is a view into the caller's text, so that text must outlive it. Text made up wholly
// of dropped characters ends as an empty view.
template <typename Predicate> std::u32string_view trim(std::u32string_view text, Predicate drop) {
    while (!text.empty() && drop(text.front())) text.remove_prefix(1);
    while (!text.empty() && drop(text.back())) text.remove_suffix(1);
    return text;
}

} // namespace

std::string_view trimWhitespace(std::string_view bytes) {
    // Exactly the four whitespace characters JSON allows between tokens, compared as bytes, so no
    // decoding is needed.
    constexpr std::string_view whitespace = "\t\n\r ";
    const auto first = bytes.find_first_not_of(whitespace);
    if (first == std::string_view::npos) return {};
    const auto last = bytes.find_last_not_of(whitespace);
    return bytes.substr(first, last - first + 1);
}

// Moves id and params out of the object, which the caller must not rely on afterwards; raw has to
// be produced before this runs. A null pointer leaves a message with raw text only, and an id of
// null counts as no id.
Message::Message(std::string rawText, Json* object) : raw(std::move(rawText)) {
    if (!object) return;
    if (auto it = object->find("id"); it != object->end() && !it->is_null()) id = std::move(*it);
    if (auto it = object->find("method"); it != object->end() && it->is_string()) method = it->get<std::string>();
    if (auto it = object->find("params"); it != object->end()) params = std::move(*it);
}

std::optional<std::string> Message::idKey(const std::optional<Json>& id) {
    if (!id) return std::nullopt;
    switch (id->type()) {
    case Json::value_t::string:
        // The prefix keeps the string "1" apart from the number 1: they become "s:1" and "n:1".
        return "s:" + id->get<std::string>();
    case Json::value_t::number_integer:
        return "n:" + std::to_string(id->get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return "n:" + std::to_string(id->get<std::uint64_t>());
    case Json::value_t::boolean:
        return id->get<bool>() ? "n:1" : "n:0";
    case Json::value_t::number_float: {
        const double value = id->get<double>();
        // A whole float shares its key with the equal integer, so 2.0 gives "n:2". The limit lies
        // just under 2^53, where doubles still hold each integer exactly; larger or fractional
        // values use their JSON text.
        if (std::trunc(value) == value && std::abs(value) < 9.0e15)
            return "n:" + std::to_string(static_cast<std::int64_t>(value));
        return "n:" + id->dump();
    }
    case Json::value_t::null:
    case Json::value_t::object:
    case Json::value_t::array:
    case Json::value_t::binary:
    case Json::value_t::discarded:
        return std::nullopt;
    }
    return std::nullopt;
}

Incoming Incoming::parse(std::string line) {
    Incoming incoming;
    Json value = parseJson(line);
    // Text that can't be parsed, and a bare scalar such as 42 that matches neither branch below,
    // leave the result as it was constructed, with no messages.
    if (value.is_discarded()) return incoming;
    if (value.is_object()) {
        incoming.kind = Kind::single;
        incoming.messages.emplace_back(std::move(line), &value);
    } else if (value.is_array()) {
        incoming.kind = value.empty() ? Kind::emptyBatch : Kind::batch;
        for (auto& element : value) {
            // The element is serialized first because the Message constructor then moves parts out
            // of it. Elements that aren't objects still get a message, with a null pointer, so the
            // batch keeps its count and order.
            std::string raw = compact(element).value_or("null");
            incoming.messages.emplace_back(std::move(raw), element.is_object() ? &element : nullptr);
        }
    }
    return incoming;
}

namespace JsonRpc {

std::optional<std::string> errorLine(const std::optional<Json>& id, int code, const std::string& message) {
    // Without an id the reply carries "id": null, the form JSON-RPC uses when the request's id
    // can't be told.
    const Json error{
        {"jsonrpc", "2.0"}, {"id", id ? *id : Json(nullptr)}, {"error", {{"code", code}, {"message", message}}}};
    try {
        // Texts of ours may carry bytes from the environment (the host name):
        // replace what isn't UTF-8 rather than lose the reply.
        return error.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> line(const std::string& body, const std::optional<std::string>& contentType) {
    std::string text = body;
    if (contentType) {
        std::string lower = *contentType;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // A substring search, so parameters such as "; charset=utf-8" after the media type don't
        // matter.
        if (lower.find("text/event-stream") != std::string::npos) text = sseData(body);
    }
    const Json value = parseJson(text);
    if (!isContainer(value)) return std::nullopt;
    // Valid JSON has no raw line breaks inside strings, so any found here is formatting, and
    // serializing again puts the value on one line. Text already on one line passes unchanged,
    // which keeps its key order and number spelling.
    if (text.find_first_of("\n\r") != std::string::npos) return compact(value);
    return text;
}

std::string sseData(const std::string& body) {
    const auto decoded = decodeStrict(body);
    // A body that isn't valid UTF-8 is handed back whole, and the parse in line() then decides.
    if (!decoded) return body;
    std::u32string payload;
    std::u32string_view rest(*decoded);
    for (;;) {
        const auto end = std::find_if(rest.begin(), rest.end(), isLineBreak);
        const std::u32string_view current(rest.data(), static_cast<std::size_t>(end - rest.begin()));
        // Data lines are joined with nothing between them, across the whole body, and other fields
        // are ignored. The lines data: {"a": and data: 1} give {"a":1}.
        if (current.starts_with(U"data:")) payload += trim(current.substr(5), isBlank);
        if (end == rest.end()) break;
        // Drops the line and its one break character. With CRLF the LF then makes an empty line,
        // which adds nothing.
        rest.remove_prefix(current.size() + 1);
    }
    return encode(payload);
}

std::optional<std::string> detail(const std::string& body) {
    const Json value = parseJson(body);
    if (!value.is_discarded() && value.is_object()) {
        // The order is the priority. An empty string or an unusable type moves on to the next key,
        // and {"error":{"message":"x"}} gives "x".
        for (const char* key : {"error", "message", "detail"}) {
            auto it = value.find(key);
            if (it == value.end()) continue;
            if (it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
            if (it->is_object()) {
                auto message = it->find("message");
                if (message != it->end() && message->is_string() && !message->get<std::string>().empty())
                    return message->get<std::string>();
            }
        }
        return std::nullopt;
    }
    // The cut at 200 bytes can split a character; lenient decoding turns the remainder into U+FFFD
    // instead of losing the whole text.
    const std::u32string decoded = decodeLenient(std::string_view(body).substr(0, 200));
    const auto trimmed = trim(std::u32string_view(decoded), isWhiteSpace);
    if (trimmed.empty()) return std::nullopt;
    return encode(trimmed);
}

bool isJsonRpc(const std::string& line) {
    const Json value = parseJson(line);
    const auto isMessage = [](const Json& v) { return v.is_object() && v.contains("jsonrpc"); };
    if (value.is_discarded()) return false;
    // all_of is true for an empty array, so emptiness is tested separately.
    if (value.is_array()) return !value.empty() && std::all_of(value.begin(), value.end(), isMessage);
    return isMessage(value);
}

std::optional<std::string> batchLine(const std::vector<std::string>& lines) {
    Json replies = Json::array();
    for (const auto& line : lines) {
        Json value = parseJson(line);
        // Lines that don't parse, or hold only a scalar, are left out so that one bad reply
        // doesn't cost the others.
        if (isContainer(value)) replies.push_back(std::move(value));
    }
    // With no reply left there is no line to write, rather than an empty array.
    if (replies.empty()) return std::nullopt;
    return compact(replies);
}

} // namespace JsonRpc

} // namespace trovix::bridge
