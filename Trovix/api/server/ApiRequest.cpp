#include "Trovix/api/server/ApiRequest.hpp"

#include "Trovix/api/internal/AsciiText.hpp"
#include "UlaTools/Utf8.hpp"

#include <array>
#include <cstdlib>
#include <vector>

namespace trovix::api {
namespace {

constexpr std::array<std::pair<HttpMethod, std::string_view>, 7> methodTexts{{
    {HttpMethod::get, "GET"},
    {HttpMethod::post, "POST"},
    {HttpMethod::put, "PUT"},
    {HttpMethod::delete_, "DELETE"},
    {HttpMethod::patch, "PATCH"},
    {HttpMethod::options, "OPTIONS"},
    {HttpMethod::head, "HEAD"},
}};

/// `text` split once at `separator`, empty pieces dropped: separators at the
/// start produce no piece and don't count as the split, and the remainder
/// after the split is kept whole ("?a?b" gives "a" and "b", "a??b" gives "a"
/// and "?b").
std::vector<std::string_view> splitOnceDroppingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    const std::size_t start = text.find_first_not_of(separator);
    if (start == std::string_view::npos) return parts;
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
        parts.push_back(text.substr(start));
        return parts;
    }
    parts.push_back(text.substr(start, at - start));
    if (at + 1 < text.size()) parts.push_back(text.substr(at + 1));
    return parts;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decodedOrUnchanged(std::string_view text) {
    auto decoded = percentDecoded(text);
    return decoded ? *decoded : std::string(text);
}

} // namespace

std::string_view wireText(HttpMethod method) {
    for (const auto& [m, text] : methodTexts)
        if (m == method) return text;
    std::abort();
}

std::optional<HttpMethod> httpMethodFromWireText(std::string_view text) {
    for (const auto& [m, wire] : methodTexts)
        if (wire == text) return m;
    return std::nullopt;
}

std::optional<std::string> ApiRequest::header(const std::string& lowerCaseName) const {
    auto it = headers.find(lowerCaseName);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> ApiRequest::query(const std::string& name) const {
    auto it = queryParameters.find(name);
    if (it == queryParameters.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (!ula::isValidUtf8(out)) return std::nullopt;
    return out;
}

std::pair<std::string, std::map<std::string, std::string>> ApiRequest::parseTarget(std::string_view target) {
    std::pair<std::string, std::map<std::string, std::string>> result;
    const auto parts = splitOnceDroppingEmpty(target, '?');
    if (parts.empty()) return result;
    result.first = std::string(parts[0]);
    if (parts.size() < 2) return result;
    for (std::string_view piece : splitDroppingEmpty(parts[1], '&')) {
        const auto keyValue = splitOnceDroppingEmpty(piece, '=');
        if (keyValue.empty()) continue;
        std::string key = decodedOrUnchanged(keyValue[0]);
        std::string value = keyValue.size() > 1 ? decodedOrUnchanged(keyValue[1]) : std::string();
        result.second.insert_or_assign(std::move(key), std::move(value));
    }
    return result;
}

std::optional<ApiRequest> ApiRequest::parseHead(std::string_view head) {
    if (!ula::isValidUtf8(head)) return std::nullopt;

    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = head.find("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(head.substr(start));
            break;
        }
        lines.push_back(head.substr(start, end - start));
        start = end + 2;
    }

    // The request line: method and target; what follows (the protocol
    // version) is ignored and may be missing.
    const std::vector<std::string_view> requestLine = splitDroppingEmpty(lines.front(), ' ');
    if (requestLine.size() < 2) return std::nullopt;
    const auto method = httpMethodFromWireText(requestLine[0]);
    if (!method) return std::nullopt;

    ApiRequest request;
    request.method = *method;
    auto [path, query] = parseTarget(requestLine[1]);
    // A target of nothing but "?" leaves no path: not a request we can route.
    if (path.empty()) return std::nullopt;
    request.path = std::move(path);
    request.queryParameters = std::move(query);

    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name = asciiLowercased(trimmed(line.substr(0, colon), " \t"));
        // Two hosts leave open which one the request is for (RFC 9112, 3.2).
        if (name == "host" && request.headers.contains(name)) return std::nullopt;
        std::string value(trimmed(line.substr(colon + 1), " \t"));
        // Every length a request announces is kept, as one list, so that the
        // body is framed only when they all agree.
        if (auto earlier = request.headers.find(name); name == "content-length" && earlier != request.headers.end())
            value = earlier->second + ", " + value;
        request.headers.insert_or_assign(std::move(name), std::move(value));
    }
    return request;
}

} // namespace trovix::api
