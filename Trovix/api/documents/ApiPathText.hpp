#pragma once
// ApiPathText — the text under which the API gives out, and takes back, a
// file's path or name. JSON texts are Unicode, while a Linux name is any
// bytes; a name that is not UTF-8 (one written in Latin-1, say) must still be
// named in a way the API can find it by again.
//
//   path that is UTF-8         the text as it is
//   path that is not UTF-8     every byte outside a well-formed UTF-8 sequence,
//                              and each byte of a U+FFFD the path holds itself,
//                              as U+FFFD followed by the byte's two upper-case
//                              hexadecimal digits; everything else as it is
//
// So "n\xE4me \xFF.txt" is given as "n\uFFFDE4me \uFFFDFF.txt", which reads
// like the replacement the name would otherwise get and still tells the bytes
// apart. The second form is never ambiguous among names that are not UTF-8;
// a UTF-8 name that happens to spell another's form is found under its own
// text first.

#include <optional>
#include <string>
#include <string_view>

namespace trovix::api {

/// The API's text of `path` (or of a name): valid UTF-8 in every case.
std::string apiPathText(std::string_view path);

/// The path that `text` names when it is apiPathText() of a path that is not
/// UTF-8 (each U+FFFD followed by two upper-case hexadecimal digits, and the
/// bytes they give not UTF-8); nothing for any other text.
std::optional<std::string> pathOfApiText(std::string_view text);

} // namespace trovix::api
