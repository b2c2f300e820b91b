#pragma once
// One processed document's text as the full-text and number stores take it
// when several documents are written at once. The views must outlive the call.

#include <chrono>
#include <cstdint>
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

} // namespace trovix::storage
