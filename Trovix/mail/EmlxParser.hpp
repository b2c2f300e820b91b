#pragma once
// The message files of the Mail folder ("<rowid>.emlx", "<rowid>.partial.emlx")
// and the RFC 822 header block, for every mail component.
//
// File layout:
//   1. byte count line   the bytes up to the first LF, ASCII; spaces and tabs
//                        around the decimal count are ignored, a leading "+"
//                        is allowed, a CR before the LF makes the line invalid
//   2. the message       the next <count> bytes (the rest of the file when it
//                        is shorter): header block, empty line, body
//   3. property list     whatever follows; only its presence is recorded
//
// Parsing fails only at the byte count line (EmlxParserError). Everything
// after it is lenient: no header separator means an empty body, header bytes
// that are not UTF-8 are read as ISO-8859-1, bad encoded words stay as
// written, a body that doesn't decode gives its raw text as preview.
// Pure functions of their arguments (emlxHeaderFields reads a file); any
// thread.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::mail {

/// Header name (lower case) to value.
using MailHeaders = std::map<std::string, std::string>;

/// One message file taken apart. Serialised (to_json/from_json) with the keys
/// bytecountPrefix, headers, bodyPreview, bodyByteCount and hasTrailingPlist;
/// `rawBody` is not serialised and is absent after deserialising.
struct ParsedEmlx {
    std::int64_t bytecountPrefix = 0;   ///< the count of the byte count line
    MailHeaders headers;                ///< unfolded, trimmed, encoded words decoded (see parseHeaderBlock)
    std::string bodyPreview;            ///< decoded text of the first bytes of the body
    std::int64_t bodyByteCount = 0;     ///< length of the raw body
    bool hasTrailingPlist = false;      ///< bytes follow the message
    std::optional<std::string> rawBody; ///< the raw body bytes; always present after parsing

    /// The value stored under "content-type", if any.
    std::optional<std::string> contentType() const;
    /// The value stored under "content-transfer-encoding", if any.
    std::optional<std::string> contentTransferEncoding() const;
};

void to_json(nlohmann::json& json, const ParsedEmlx& parsed);
void from_json(const nlohmann::json& json, ParsedEmlx& parsed);

/// One header field as written: name with its case, raw value.
struct MailHeaderField {
    std::string name;
    std::string value;
    bool operator==(const MailHeaderField&) const = default;
};

enum class EmlxParserErrorCase { missingPrefix, invalidPrefix };

/// A byte count line that is missing or not a count. what() is the text
/// callers log: "Kein Bytecount-Prefix gefunden — keine .emlx-Datei?" or
/// "Ungueltiger Bytecount-Prefix: '<line>'".
class EmlxParserError : public std::runtime_error {
public:
    EmlxParserError(EmlxParserErrorCase errorCase, std::string prefix);
    EmlxParserErrorCase errorCase;
    /// For invalidPrefix: the trimmed line (empty when it isn't pure ASCII).
    std::string prefix;
};

/// The message bytes of a file and whether the file holds fewer than its count.
struct EmlxMessageData {
    std::string message;
    bool truncated = false;
};

/// Takes a whole message file apart; the preview covers the first
/// `previewLength` bytes of the body (counted before decoding). Throws
/// EmlxParserError.
ParsedEmlx parseEmlx(std::string_view data, std::size_t previewLength);
/// The message of a whole file (a copy). Throws EmlxParserError.
EmlxMessageData emlxMessageData(std::string_view data);
/// Header map and body bytes of an RFC 822 message without count line.
std::pair<MailHeaders, std::string> parseMessage(std::string_view message);

/// A header block to its map: the bytes as UTF-8, else ISO-8859-1; folded
/// lines joined with one space; names trimmed and lower-cased; values trimmed
/// of spaces and tabs; RFC 2047 words decoded in every value except those of
/// content-type and content-disposition (kept raw for their parameters); a
/// later field replaces an earlier one of the same name.
MailHeaders parseHeaderBlock(std::string_view bytes);
/// The same map with every value as written: no encoded word decoded.
MailHeaders writtenHeaderBlock(std::string_view bytes);
/// `value` with its RFC 2047 encoded words decoded; adjacent words of one
/// charset are joined before decoding, so a character split between them
/// survives. Never fails.
std::string decodeEncodedWords(std::string_view value);

/// The header fields of the message file at `file` in file order, names with
/// their case, raw values (not decoded), duplicates kept. The file is read
/// only as a file of the Mail folder `mailRoot` (openMailFolderFile). Throws
/// ula::PosixError when the file can't be read so, EmlxParserError for a bad
/// byte count line.
std::vector<MailHeaderField> emlxHeaderFields(const std::filesystem::path& file, const std::filesystem::path& mailRoot);
/// The same for the bytes of a whole message file.
std::vector<MailHeaderField> emlxHeaderFields(std::string_view data);

} // namespace trovix::mail
