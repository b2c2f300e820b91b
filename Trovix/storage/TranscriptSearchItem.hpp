#pragma once
// One stored OCR row as the transcript lists and searches it.

#include "UlaTools/Uuid.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace trovix::storage {

struct TranscriptSearchItem {
    ula::Uuid id;          ///< new for every read
    std::int64_t dbId = 0; ///< row id in the OCR table
    std::int64_t pageIndex = 0;
    std::int64_t resultsCountPerPage = 0;
    std::string stringContent; ///< the folded text

    friend bool operator==(const TranscriptSearchItem&, const TranscriptSearchItem&) = default;
};

} // namespace trovix::storage

template <> struct std::hash<trovix::storage::TranscriptSearchItem> {
    std::size_t operator()(const trovix::storage::TranscriptSearchItem& item) const noexcept;
};
