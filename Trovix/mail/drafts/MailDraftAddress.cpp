// One address of a draft — see MailDraftAddress.hpp.
#include "Trovix/mail/drafts/MailDraftAddress.hpp"

#include "Trovix/mail/drafts/MailDraftError.hpp"
#include "Trovix/mail/internal/MailText.hpp"

#include <unicode/uidna.h>

#include <memory>
#include <string_view>

namespace trovix::mail {

namespace {

using internal::isAscii;
using internal::trimmingWhitespaceAndNewlines;

/// The characters that end or split an address outside quotes (RFC 5322
/// "specials" and white space); none may stand in an unquoted local part or
/// in a domain.
constexpr std::string_view addressSpecials = "()<>[]:;@\\,\". \t";
/// The longest label DNS holds (RFC 1035).
constexpr std::size_t maxDomainLabelOctets = 63;

struct ParsedEntry {
    std::string rawName; ///< the name as written, trimmed; empty without one
    MailDraftAddress address;
};

[[noreturn]] void refuse(const std::string& entry, const std::string& reason) {
    throw MailDraftError::invalidRecipient(entry, reason);
}

/// The end of the quoted string that starts at `open` (the position of its
/// closing quote), or npos when it is never closed.
std::size_t quotedStringEnd(std::string_view text, std::size_t open) {
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i;
    }
    return std::string_view::npos;
}

/// A display name as the reader sees it: quoted parts without their quotes
/// and escapes, the rest as written.
std::string unquotedName(std::string_view raw) {
    std::string name;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '"') {
            name += raw[i];
            continue;
        }
        const auto end = quotedStringEnd(raw, i);
        for (std::size_t j = i + 1; j < end; ++j) {
            if (raw[j] == '\\' && j + 1 < end) ++j;
            name += raw[j];
        }
        i = end;
    }
    return name;
}

std::string printableCharacter(char c) {
    if (c == ' ') return "a space";
    if (c == '\t') return "a tab";
    return std::string("'") + c + "'";
}

/// The domain in its ASCII form; nothing when it is no valid
/// internationalised domain name.
std::optional<std::string> asciiDomain(const std::string& domain) {
    struct Closer {
        void operator()(UIDNA* idna) const { uidna_close(idna); }
    };
    // UTS #46 as browsers and mail programs use it; one immutable instance
    // serves every thread.
    static const std::unique_ptr<UIDNA, Closer> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                            UIDNA_USE_STD3_RULES,
                                        &status);
        return std::unique_ptr<UIDNA, Closer>(U_SUCCESS(status) ? opened : nullptr);
    }();
    if (!idna) return std::nullopt;
    std::string out(256, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                                  out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (U_FAILURE(status) || info.errors != 0 || length <= 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

/// Every label of a domain (in ASCII form) is 1 to 63 octets long, as DNS
/// holds them: no dot at either end and none next to another.
void checkDomainLabels(const std::string& entry, std::string_view domain) {
    for (const auto label : internal::splitKeepingEmpty(domain, '.')) {
        if (label.empty())
            refuse(entry, "the domain can't begin or end with a '.' or hold two in a row");
        if (label.size() > maxDomainLabelOctets)
            refuse(entry, "the domain's part '" + std::string(label) + "' is longer than 63 characters");
    }
}

/// "local@domain" checked, the domain in ASCII form.
std::string checkedBareAddress(const std::string& entry, std::string_view bare) {
    std::size_t at = std::string_view::npos;
    if (!bare.empty() && bare.front() == '"') {
        const auto end = quotedStringEnd(bare, 0);
        if (end == std::string_view::npos) refuse(entry, "a quote before the '@' is not closed");
        if (end + 1 >= bare.size() || bare[end + 1] != '@')
            refuse(entry, "a quoted part before the '@' must be the whole local part");
        at = end + 1;
    } else {
        at = bare.find('@');
    }
    if (at == std::string_view::npos || at == 0 || at + 1 >= bare.size())
        refuse(entry, "it needs a name before and a domain after the '@'");
    const auto local = bare.substr(0, at);
    const auto domain = bare.substr(at + 1);
    if (!isAscii(local))
        refuse(entry, "the part before the '@' holds non-ASCII characters, which a draft can't carry; use the "
                      "address's ASCII form");
    const bool quotedLocal = local.front() == '"';
    if (!quotedLocal)
        for (const char c : local)
            if (addressSpecials.find(c) != std::string_view::npos && c != '.')
                refuse(entry, "the part before the '@' can't hold " + printableCharacter(c) +
                                  " unless it is quoted");
    for (const char c : local)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) refuse(entry, "it holds a control character");
    // Unquoted, it is a dot-atom: dots only between its words.
    if (!quotedLocal && (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos))
        refuse(entry, "the part before the '@' can't begin or end with a '.' or hold two in a row unless it is "
                      "quoted");
    std::string written(domain);
    if (domain.front() == '[' && domain.back() == ']') {
        if (domain.size() == 2) refuse(entry, "the address literal after the '@' is empty");
        for (const char c : domain.substr(1, domain.size() - 2))
            if (c == '[' || c == ']' || c == '\\' || static_cast<unsigned char>(c) <= 0x20 ||
                static_cast<unsigned char>(c) >= 0x7F)
                refuse(entry, "the address literal after the '@' holds " + printableCharacter(c));
    } else if (!isAscii(domain)) {
        const auto ascii = asciiDomain(written);
        if (!ascii) refuse(entry, "the domain is no valid internationalised domain name");
        written = *ascii;
    } else {
        for (const char c : domain)
            if ((addressSpecials.find(c) != std::string_view::npos && c != '.') ||
                static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                refuse(entry, "the domain can't hold " + printableCharacter(c));
    }
    if (written.front() != '[') checkDomainLabels(entry, written);
    return std::string(local) + "@" + written;
}

ParsedEntry parsedEntry(const std::string& entry) {
    const std::string_view text(entry);
    std::size_t open = std::string_view::npos;
    std::size_t close = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            i = quotedStringEnd(text, i);
            if (i == std::string_view::npos) refuse(entry, "a quote is not closed");
        } else if (c == ',' || c == ';') {
            refuse(entry, "an entry holds one address; give each recipient its own entry (a comma or semicolon "
                          "in a name must stand inside quotes)");
        } else if (c == '<') {
            if (open != std::string_view::npos) refuse(entry, "it holds more than one '<'");
            open = i;
        } else if (c == '>') {
            if (open == std::string_view::npos || close != std::string_view::npos)
                refuse(entry, "a '>' stands without its '<'");
            close = i;
        }
    }
    ParsedEntry parsed;
    if (open == std::string_view::npos) {
        parsed.address.bareAddress = checkedBareAddress(entry, text);
        return parsed;
    }
    if (close == std::string_view::npos) refuse(entry, "the '<' is not closed by a '>'");
    if (!trimmingWhitespaceAndNewlines(text.substr(close + 1)).empty())
        refuse(entry, "nothing may follow the '>'");
    parsed.rawName = trimmingWhitespaceAndNewlines(text.substr(0, open));
    parsed.address.bareAddress =
        checkedBareAddress(entry, trimmingWhitespaceAndNewlines(text.substr(open + 1, close - open - 1)));
    if (!parsed.rawName.empty()) {
        auto name = unquotedName(parsed.rawName);
        if (!trimmingWhitespaceAndNewlines(name).empty()) parsed.address.displayName = std::move(name);
    }
    return parsed;
}

} // namespace

MailDraftAddress parsedDraftAddress(const std::string& entry) {
    return parsedEntry(entry).address;
}

std::string normalizedDraftAddress(const std::string& entry) {
    const auto parsed = parsedEntry(entry);
    if (parsed.rawName.empty()) return parsed.address.bareAddress;
    return parsed.rawName + " <" + parsed.address.bareAddress + ">";
}

} // namespace trovix::mail
