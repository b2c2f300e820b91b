#pragma once
// The text of one mail as an assistant reads it: the stored content without
// its section separators (U+001E), and that text divided into what the
// sender wrote and the quoted history below it.
//
// The history starts at the first line, after at least one line of own text,
// that begins with ">" or that is one of the reply and forwarding markers
// below (tested on the line without spaces and tabs at its ends, ignoring
// case, and only on lines of at most 199 characters):
//   ----- Original Message -----, ----- Ursprüngliche Nachricht -----,
//   ---------- Forwarded message ----------, --- Weitergeleitete Nachricht ---
//   a line of five or more "_"
//   Am … schrieb …:      On … wrote:
//   Von: …               From: …
//   Gesendet von meinem/meiner …      Sent from my …
// A text that opens with ">" lines is never divided. Lines end at LF, CR, VT,
// FF, U+0085, U+2028 and U+2029, each one a break (so CR LF leaves an empty
// line). Lengths count user-perceived characters. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace trovix::mail {

struct MailQuoteSplit {
    /// The own text, trimmed of whitespace and line ends; the whole text,
    /// untrimmed, when there is no history.
    std::string mainText;
    /// From the first quote line to the end, trimmed; none when there is no
    /// history or it is blank.
    std::optional<std::string> quotedText;

    bool operator==(const MailQuoteSplit&) const = default;
};

/// `content` without any U+001E.
std::string withoutRecordSeparators(std::string_view content);
/// The division of a text (already without U+001E).
MailQuoteSplit splitQuotedHistory(std::string_view text);

} // namespace trovix::mail
