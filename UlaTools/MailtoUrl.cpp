/*
 * Both link builders append pieces that percentEncodedExcept has encoded, so the only "?" in a
 * link is the one that opens the query. The single-address form keeps path characters such as "@"
 * and ",", while the draft form encodes them, which tells a comma inside an address from the
 * commas between addresses.
 */
#include "UlaTools/MailtoUrl.hpp"

#include <string_view>

namespace ula {

namespace {

/// The unreserved characters besides letters and digits.
constexpr std::string_view mailtoUnreserved = "-._~";
/// A URL path character: unreserved, a sub-delimiter, ":" or "@".
constexpr std::string_view mailtoPathCharacters = "-._~!$&'()*+,;=:@";

std::string encodedMailtoList(const std::vector<std::string>& addresses) {
    std::string out;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        out += (i ? "," : "") + percentEncodedExcept(addresses[i], mailtoUnreserved);
    return out;
}

} // namespace

std::string percentEncodedExcept(std::string_view text, std::string_view kept) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        const bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // Works byte by byte, so a UTF-8 "ü" becomes "%C3%BC". "%" is in neither set of kept
        // characters above, so text that is already encoded is encoded again: "%20" becomes
        // "%2520".
        if (alphanumeric || (c < 0x80 && kept.find(static_cast<char>(c)) != std::string_view::npos)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string lineFeedsOnly(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // Skips the LF of a CR LF pair, which would otherwise add a second line feed: CR CR LF
            // gives two, not three.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string mailtoUrl(const std::string& address, const std::optional<std::string>& subject,
                      const std::optional<std::string>& body) {
    std::string url = "mailto:" + percentEncodedExcept(address, mailtoPathCharacters);
    char joiner = '?';
    // The pairs point to the optionals, so *value tests presence and **value is the text. The
    // joiner changes only after an item is written, so a body without a subject still starts with
    // "?".
    for (const auto& [name, value] : {std::pair{"subject", &subject}, std::pair{"body", &body}}) {
        if (!*value) continue;
        url += joiner;
        url += name;
        url += '=';
        url += percentEncodedExcept(**value, mailtoUnreserved);
        joiner = '&';
    }
    return url;
}

std::string mailtoUrl(const MailtoDraft& draft) {
    std::string url = "mailto:" + encodedMailtoList(draft.to);
    // Written even when the subject is empty, so every later item can start with "&".
    url += "?subject=" + percentEncodedExcept(draft.subject, mailtoUnreserved);
    if (!draft.cc.empty()) url += "&cc=" + encodedMailtoList(draft.cc);
    if (!draft.bcc.empty()) url += "&bcc=" + encodedMailtoList(draft.bcc);
    if (!draft.references.empty()) {
        std::string joined;
        for (const auto& id : draft.references) joined += (joined.empty() ? "" : " ") + id;
        // Encoded after joining, so the space between two ids becomes "%20".
        url += "&references=" + percentEncodedExcept(joined, mailtoUnreserved);
    }
    url += "&body=" + percentEncodedExcept(lineFeedsOnly(draft.body), mailtoUnreserved);
    return url;
}

} // namespace ula
