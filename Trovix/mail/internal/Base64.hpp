#pragma once
// The two base64 readings of mail, private to mail.
//
//   strict   the alphabet A-Z a-z 0-9 + / only, length a multiple of four,
//            "=" only as one or two pad signs at the very end (encoded words)
//   lenient  what is there, as a reader without validation decodes it
//            (bodies): every character outside the alphabet is skipped; a
//            group cut short at the end gives the bytes it holds (two or
//            three characters give one or two bytes; one alone gives
//            none); pad signs that complete a group end the data, others
//            are skipped
// The strict reading gives nothing where the text doesn't decode; the
// lenient one always gives bytes.

#include <optional>
#include <string>
#include <string_view>

namespace trovix::mail::internal {

std::optional<std::string> base64DecodedStrict(std::string_view text);
std::string base64DecodedLenient(std::string_view text);

} // namespace trovix::mail::internal
