#pragma once
// The two base64 readings of mail, private to mail.
//
//   strict   the alphabet A-Z a-z 0-9 + / only, length a multiple of four,
//            "=" only as one or two pad signs at the very end (encoded words)
//   lenient  every character outside the alphabet and "=" is skipped; what
//            is left must form complete groups of four, "=" only as one or
//            two pad signs at its end (bodies)
// Both give nothing where the text doesn't decode.

#include <optional>
#include <string>
#include <string_view>

namespace trovix::mail::internal {

std::optional<std::string> base64DecodedStrict(std::string_view text);
std::optional<std::string> base64DecodedLenient(std::string_view text);

} // namespace trovix::mail::internal
