#pragma once
// The MIME parser: one message (top-level header map and body bytes) to the
// flat list of its leaf parts in depth-first document order. Multipart
// containers are walked and never listed themselves.
//
// Part ids are the 1-based positions in the tree joined by "." (1, 2, 1.2);
// the only part of a single-part message is "1". A multipart without a usable
// boundary, or nested 10 levels deep, is one leaf with its undivided body. A
// piece between delimiters is returned only when a following delimiter line
// closes it; preamble and epilogue are never returned. A part whose body Mail
// removed (".partial.emlx") is still listed, usually with a declared size.
//
// Bodies are views into the body the walk was given, never copies, so a
// message costs the same memory however deep its parts nest; nothing is
// decoded until a caller asks (decodedBody, decodeMimeBody).
//
// Nothing fails and nothing is logged: malformed input gives fewer or coarser
// parts. Pure functions; any thread.

#include "Trovix/mail/EmlxParser.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::mail {

struct MailMimePart {
    std::string partId;                       ///< dotted, 1-based position in the tree
    MailHeaders headers;                      ///< the part's own fields (the message's for a single part)
    /// As stored, still in its transfer encoding: a view into the body given
    /// to parseMimeParts, valid as long as that is.
    std::string_view body;
    std::string mimeType;                     ///< lower-cased main value; when absent "message/rfc822" in a
                                              ///< digest, else (and when empty) "text/plain"
    std::optional<std::string> fileName;      ///< disposition filename, else type name; encoded words decoded
    std::optional<std::string> disposition;   ///< lower-cased main value of content-disposition
    std::string transferEncoding;             ///< lower-cased; "7bit" when absent
    std::optional<std::int64_t> declaredSize; ///< x-apple-content-length, the size Mail recorded

    /// The size in bytes as best known without decoding: the declared size,
    /// else the body length (times 3/4, rounded down, for base64).
    std::int64_t estimatedSize() const;
    /// At most the first `limit` bytes of the decoded body; reads about
    /// 4/3·limit significant characters of a base64 body and 3·limit bytes of
    /// any other.
    std::string decodedBody(std::size_t limit) const;
};

/// The leaf parts of a message: its top-level headers (names lower-cased,
/// as ParsedEmlx holds them) and the body after its header block, which must
/// outlive the parts.
std::vector<MailMimePart> parseMimeParts(const MailHeaders& headers, std::string_view body);

} // namespace trovix::mail
