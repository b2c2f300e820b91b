#pragma once
// mailto links: the support mail of the Help menu and plain-text drafts;
// and the two text steps they are made of. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ula {

/// Every byte "%XX" (upper-case hex) except the ASCII letters and digits
/// and the characters of `kept`.
std::string percentEncodedExcept(std::string_view text, std::string_view kept);
/// CR LF and lone CR turned into LF.
std::string lineFeedsOnly(std::string_view text);

/// "mailto:<address>" with the query items "subject" and then "body", each
/// only when given (a given empty text still adds its item); no query when
/// neither is given. The address keeps the characters a URL path may hold and
/// is percent-encoded otherwise; the values are percent-encoded except for
/// the unreserved characters, so "&", "=", "+" and "#" in a subject or body
/// stay part of their value.
std::string mailtoUrl(const std::string& address, const std::optional<std::string>& subject,
                      const std::optional<std::string>& body);

/// What a draft's link carries.
struct MailtoDraft {
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::vector<std::string> bcc;
    std::vector<std::string> references; ///< message ids in angle brackets
    std::string subject;
    std::string body;
};

/// "mailto:" + the To addresses joined with ",", then "?subject=", "&cc="
/// and "&bcc=" (only when there are any), "&references=" (the ids joined
/// with one space; only when there are any) and "&body=" (CR LF and lone CR
/// turned into LF). Every address and value is percent-encoded except for
/// the unreserved characters (letters, digits, "-", ".", "_", "~").
std::string mailtoUrl(const MailtoDraft& draft);

} // namespace ula
