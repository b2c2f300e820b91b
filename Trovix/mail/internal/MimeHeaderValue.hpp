#pragma once
// The value of a MIME header with parameters (content-type,
// content-disposition), private to mail: its main value and its parameters,
// RFC 2231 segments joined and decoded; and the charset a content type
// declares.
//
// Reading a value: pieces split at ";" outside double quotes; the first is
// the main value (trimmed, lower-cased); each further "name=value" piece sets
// a parameter (name trimmed and lower-cased, value trimmed and unquoted, its
// case kept; a later one replaces an earlier one); a piece without "=" is
// ignored. A name with "*" is an RFC 2231 segment ("name*0", "name*1*",
// "name*"): the segments of one name, sorted by number (ties in order of
// appearance), make its value and replace a plain parameter of that name.
//
// Nothing fails: malformed values give fewer or coarser parameters. Pure;
// any thread.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace trovix::mail::internal {

struct MimeHeaderValue {
    std::string value;                             ///< main value, lower-cased
    std::map<std::string, std::string> parameters; ///< lower-cased names, values keep their case
    std::set<std::string> rfc2231Parameters;       ///< the names whose value came from RFC 2231 segments
};

MimeHeaderValue parseMimeHeaderValue(std::string_view value);

/// The charset a content type declares (its "charset" parameter), or the
/// whole text trimmed when it is a bare charset name (no "/" and no ";");
/// lower-cased; nothing when it names none.
std::optional<std::string> declaredCharset(std::string_view contentType);

} // namespace trovix::mail::internal
