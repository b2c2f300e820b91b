#pragma once
// Replies: the answered message read from its message file, the quoted
// body, and the reply's recipients, subject and References.
//
// The answered message is found by its Message-ID under every spelling
// (messageIdCandidates): first through the copies the mail index recorded,
// then through the Envelope Index; its file is located like the reveal
// locates it. Own addresses: Linux keeps no list of the mail program's
// accounts, so the request's account is the one own address known.
// Pure apart from reading the message file; any thread.

#include "Platform/Clock.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace trovix::mail {

struct MailReplyOriginal {
    std::string subject;
    std::string sender;        ///< the From field, encoded words decoded
    std::vector<std::string> from; ///< the addresses of the From field (one or more mailboxes)
    std::string replyTo;       ///< the Reply-To field as written
    std::vector<std::string> to; ///< the addresses of the To field
    std::vector<std::string> cc;
    std::optional<platform::WallTime> dateSent;
    std::string headers; ///< the header block as written
    std::string content; ///< its text, when asked for
    std::vector<std::string> ownAddresses;
};

/// Finds the message file of a bare Message-ID, or nothing.
using AnsweredMessageLookup = std::function<std::optional<std::filesystem::path>(const std::string&)>;

/// The answered message from its file, read only as a file of the Mail
/// folder `mailRoot` (openMailFolderFile); replyTargetNotFound (with the id)
/// when the lookup finds none or the file can't be read so.
MailReplyOriginal loadOriginal(const std::string& messageId, const AnsweredMessageLookup& lookup,
                               const std::filesystem::path& mailRoot, bool wantContent,
                               std::vector<std::string> ownAddresses);
/// The same from the bytes of a message (".emlx" or plain RFC 822).
MailReplyOriginal originalFromMessage(std::string_view fileBytes, bool wantContent);

/// The body, an empty line, the attribution ("<sender>, <date>:") and the
/// quoted text (">"-prefixed, at most 10000 characters and then "> […]");
/// the flag tells whether the text was cut. The date is written in medium
/// date and short time style of `localeName` in `timeZoneId`.
std::pair<std::string, bool> quotedReplyBody(const std::string& body, const MailReplyOriginal& original,
                                             const std::string& localeName, const std::string& timeZoneId);

/// To and Cc of a reply that names none itself: the Reply-To field's
/// addresses, else those of the From field (every one of its mailboxes,
/// RFC 5322 3.6.2); with `replyAll` the other recipients too.
std::pair<std::vector<std::string>, std::vector<std::string>> replyRecipients(const MailReplyOriginal& original,
                                                                              bool replyAll);
/// "Re: " in front unless it starts with "re:" or "aw:"; "Re:" for none.
std::string replySubject(const std::string& subject);
/// References of the reply: the answered mail's References (else its
/// In-Reply-To) without the answered id, at most the first and the last 18
/// of them, then the answered id; all in angle brackets.
std::vector<std::string> replyReferences(const std::string& headers, const std::string& replyId);

/// The ids in angle brackets of one header of a header block, in order,
/// without repeats.
std::vector<std::string> headerMessageIds(const std::string& headers, const std::string& name);
/// The address of "Name <a@b>" (the text between the last "<" and ">"), else
/// the trimmed text.
std::string bareAddress(const std::string& text);
/// The addresses (local part "@" domain, as written) of an address list as
/// written in a header field, read as RFC 5322 reads it: mailboxes in angle
/// or bare form, quoted strings, groups ("Team: a@x, b@x;"), comments and
/// the obsolete forms; a mailbox without an address before and after its
/// "@" gives none.
std::vector<std::string> headerAddressList(const std::string& text);

} // namespace trovix::mail
