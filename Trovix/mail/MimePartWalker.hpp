#pragma once
// Finds MIME parts in the raw text of a message by their content-type
// headers, without building the multipart tree, and decodes their bodies;
// plus decodeMimeBody, the one decoder of MIME bodies in the mail code.
//
// The message is read one character per byte (ISO-8859-1). For each
// "content-type:" header found, the part starts at the last boundary line
// ("\n--") at most 4096 characters before it (else at that window's start),
// its headers run to the first blank line after that (a header below that
// line belongs to a message inside the part: its headers are that message's
// header block), and its body to the next line beginning with "--". Parts with an empty decoded body are left
// out. Overlapping parts only come from broken or hostile messages: the walk
// stops once the header blocks and bodies it read add up to four times the
// message size, so such a message costs linear time.
//
// Pure functions; any thread.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::mail {

/// What the walker knows of one part. Serialised with the keys contentType,
/// filename, transferEncoding, bodyByteCount and decodedByteCount; absent
/// optionals are left out.
struct ExtractedPart {
    std::string contentType = "?";               ///< raw content-type value with its parameters, "?" when none
    std::optional<std::string> filename;         ///< from content-disposition, else content-type (see below)
    std::optional<std::string> transferEncoding; ///< raw content-transfer-encoding value
    std::int64_t bodyByteCount = 0;              ///< encoded body length, counted in UTF-8
    std::int64_t decodedByteCount = 0;
};

void to_json(nlohmann::json& json, const ExtractedPart& part);
void from_json(const nlohmann::json& json, ExtractedPart& part);

struct ExtractedPartWithBytes {
    ExtractedPart info;
    std::string decoded; ///< never empty
};

/// One part for each "content-type: <type>" header (one blank after the
/// colon; the type compared as a prefix, ignoring case), in text order.
std::vector<ExtractedPartWithBytes> extractParts(std::string_view message, std::string_view contentType);
/// The parts of every "content-type:" header that carry a non-empty file name.
std::vector<ExtractedPartWithBytes> extractNamedParts(std::string_view message);

/// Decodes a body as stored (one character per byte) by its transfer
/// encoding, tested by substring on `transferEncoding` as given (callers pass
/// it in lower case): base64 (what is there, as base64DecodedLenient reads
/// it: characters outside the alphabet skipped, a group cut short at the end
/// giving the bytes it holds), quoted-printable (escapes and soft line breaks
/// decoded, every other byte, 8-bit ones too, kept), anything else the bytes
/// unchanged. Never fails.
std::string decodeMimeBody(std::string_view body, std::string_view transferEncoding);

} // namespace trovix::mail
