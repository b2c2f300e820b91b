#pragma once
// One address of a draft: an optional display name and one bare address,
// local part "@" domain ("Anna Berg <anna@example.org>", "\"Berg, Anna\" <anna@example.org>",
// "anna@example.org").
//
// An entry is one address. A comma or semicolon outside a quoted name would
// make a mail program read two recipients where the caller named one, so it
// is refused, as are a second "<", text after ">", and a quote left open.
// The address itself is one readers take as written: an unquoted local part
// is a dot-atom (no dot at either end, none next to another), and every
// label of the domain is 1 to 63 octets.
//
// Non-ASCII text: the display name may hold any; the writer encodes it
// (RFC 2047). The domain is written in its ASCII form (IDNA, UTS #46
// non-transitional), so "exämple.de" becomes "xn--exmple-cua.de". A
// non-ASCII local part ("bö@…") is refused: writing it needs an all-UTF-8
// message (RFC 6532) that the user's mail program and its outgoing server
// may not accept, and then the draft fails far from the request that caused
// it. Pure; any thread.

#include <optional>
#include <string>

namespace trovix::mail {

struct MailDraftAddress {
    std::optional<std::string> displayName; ///< as the reader sees it: quotes and escapes removed
    std::string bareAddress;                ///< local part "@" domain, the domain in its ASCII form
};

/// The address of one trimmed entry; throws MailDraftError::invalidRecipient
/// with the entry and the reason.
MailDraftAddress parsedDraftAddress(const std::string& entry);
/// The entry with its domain in ASCII form and nothing else changed: the
/// name as written, then "<local@domain>"; the bare address alone without
/// a name.
std::string normalizedDraftAddress(const std::string& entry);

} // namespace trovix::mail
