#pragma once
// The stored form of the full-text table's values (FTS4's compress and
// uncompress options): a document's text takes most of a full-text shard, and
// prose deflates to about a third.
//
//   value                         stored as
//   text of compressMinBytes or   BLOB: 'z' + deflate (zlib stream) of the text,
//   more that deflate shortens    when that is shorter than the text
//   anything else                 the value itself (short texts, numbers, NULL)
//
// Reading gives the text back for such a blob and every other value unchanged;
// a blob that does not inflate reads as an empty text. Only tables created
// with these options hold such blobs: tables of earlier versions keep their
// plain values and are read as before.
//
// The two SQL functions are registered on every connection of the process
// (registerFtsCompression(), called by configureSqlite()), so that any
// connection to a shard, the stores' own and others alike, reads its rows.

#include <cstddef>
#include <string>
#include <string_view>

namespace trovix::storage::internal {

/// Names of the SQL functions in the table's options.
inline constexpr std::string_view ftsCompressFunction = "trovix_compress";
inline constexpr std::string_view ftsUncompressFunction = "trovix_uncompress";

/// Texts shorter than this are stored as they are.
inline constexpr std::size_t compressMinBytes = 256;

/// The FTS4 options that store values through the two functions.
std::string ftsCompressionOptions();

/// Makes SQLite register both functions on each connection opened from now
/// on. False when SQLite refused.
bool registerFtsCompression();

/// The stored form of a text: the blob's bytes, or nothing when the text is
/// stored as it is.
std::string deflatedText(std::string_view text);
/// The text of a stored blob; false when the blob is no deflated text.
bool inflatedText(std::string_view blob, std::string& text);

} // namespace trovix::storage::internal
