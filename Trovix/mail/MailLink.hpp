#pragma once
// The links a message's HTML offers: each anchor's visible text and its web
// or mail target, de-duplicated, at most 200 per message.
//
// Only HTML bodies are scanned (the single HTML body, or every text/html
// part without a file name at any depth); HTML attachments never are.
// Comments, scripts and styles are removed before anchors are looked for.
// Targets keep only http:, https: and mailto: links, with character
// references decoded and tabs and line breaks removed. An anchor's text is
// looked for in at most 8192 UTF-16 code units after its tag and never
// beyond the next anchor, so a huge or broken body costs linear time.
// Pure functions; any thread.

#include "Trovix/mail/EmlxParser.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trovix::mail {

/// One link. JSON: {"text": ..., "url": ...}, both always present.
struct MailLink {
    std::string text; ///< visible text, whitespace collapsed; may be empty
    std::string url;  ///< begins, ignoring case, with http://, https:// or mailto:
    bool operator==(const MailLink&) const = default;
};

void to_json(nlohmann::json& json, const MailLink& link);

struct MailLinkList {
    std::vector<MailLink> links;
    bool truncated = false; ///< links were left out
};

/// At most this many links are listed per message.
inline constexpr std::size_t maxMailLinks = 200;
/// How far after its tag an anchor's text is looked for, in UTF-16 code units.
inline constexpr std::size_t anchorTextWindow = 8192;

/// The HTML source texts of a message (top-level headers, body after the
/// header block) in document order; empty without an HTML body.
std::vector<std::string> htmlBodyTexts(const MailHeaders& headers, std::string_view body);
/// The distinct (text, url) links of the texts in order; a 201st distinct
/// link stops the scan with `truncated` set.
MailLinkList extractMailLinks(const std::vector<std::string>& htmlTexts);
/// (text, url) of each kept anchor of one HTML text, in order.
std::vector<std::pair<std::string, std::string>> anchorLinks(std::string_view html);
/// The cleaned target of an href value, or nothing when it isn't kept.
std::optional<std::string> normalizedLinkUrl(std::string_view rawHref);
/// The visible text of an anchor's inner HTML, else its image's alt text.
std::string anchorText(std::string_view innerHtml);
/// Whitespace runs to one blank, spaces and tabs trimmed at both ends.
std::string collapseWhitespace(std::string_view text);

} // namespace trovix::mail
