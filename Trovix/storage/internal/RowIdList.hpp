#pragma once
// An SQL aggregate that gathers the row ids of a statement's rows into one
// blob: "SELECT trovix_rowids(docid) FROM ftsVirtualTable WHERE content MATCH ?"
// hands over thousands of matches in one step of the statement, where a step
// per row cost more than the full-text index's own walk over them.
//
// The blob holds the values in the order the rows came, each as 8 bytes in
// the machine's byte order; no rows give NULL. It lives only between the
// function and rowIdsOf() in this process and is never stored.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace trovix::storage::internal {

/// Name of the aggregate function.
inline constexpr std::string_view rowIdListFunction = "trovix_rowids";

/// Makes SQLite register the aggregate on each connection opened from now on.
/// False when SQLite refused.
bool registerRowIdList();

/// The row ids of a blob the aggregate made (`bytes` of it at `blob`).
std::vector<std::int64_t> rowIdsOf(const void* blob, std::size_t bytes);

} // namespace trovix::storage::internal
