/*
 * Builds the link by appending to one string. The address and the two values go through the same
 * encoder, which takes the rule for characters to keep as a function.
 */
#include "Trovix/shell/MailtoUrl.hpp"

#include <string_view>

namespace trovix::shell {

namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

/// A URL path character: unreserved, a sub-delimiter, ":" or "@".
bool isPathCharacter(unsigned char c) {
    return isUnreserved(c) || std::string_view("!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

// Works on bytes, not characters: "ü" in UTF-8 is C3 BC and becomes "%C3%BC". The bytes must be
// unsigned, or the shift could give a negative index into hex.
std::string percentEncoded(const std::string& text, bool (*keep)(unsigned char)) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (keep(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

} // namespace

std::string mailtoUrl(const std::string& address, const std::optional<std::string>& subject,
                      const std::optional<std::string>& body) {
    std::string url = "mailto:" + percentEncoded(address, isPathCharacter);
    char joiner = '?';
    // The pairs point to the optionals instead of copying them. With only a body given, the joiner
    // is still '?', so the link reads "?body=...".
    for (const auto& [name, value] : {std::pair{"subject", &subject}, std::pair{"body", &body}}) {
        if (!*value) continue;
        url += joiner;
        url += name;
        url += '=';
        url += percentEncoded(**value, isUnreserved);
        joiner = '&';
    }
    return url;
}

} // namespace trovix::shell
