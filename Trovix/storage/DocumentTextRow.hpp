#pragma once
// One processed document's text as the full-text and number stores take it
// when several documents are written at once (the views must outlive the
// call), and what those stores give back of a stored row when they are read
// row by row.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace trovix::storage {

struct DocumentTextRow {
    std::uint32_t combinedHash = 0;
    std::string_view urlString;
    std::string_view fileName;
    std::string_view text;
    std::chrono::system_clock::time_point creationDate;
    std::chrono::system_clock::time_point modificationDate;
    std::chrono::system_clock::time_point contentCreated;
};

/// A stored row of the full-text or number store: its row id, the identity
/// of the document it was written for and that document's path.
struct StoredRowPath {
    std::int64_t rowId = 0;
    std::uint32_t combinedHash = 0;
    std::string urlPath;

    friend bool operator==(const StoredRowPath&, const StoredRowPath&) = default;
};

} // namespace trovix::storage
