// refoldedRows: the new contents of the refold passes over stored text.

#include "Trovix/storage/RefoldRecords.hpp"

#include "Trovix/storage/FtsTools.hpp"

namespace trovix::storage {

std::vector<RefoldedRow> refoldedRows(const std::vector<RefoldCandidate>& candidates) {
    std::vector<RefoldedRow> rows;
    for (const auto& candidate : candidates) {
        std::string folded = FtsTools::normalize(candidate.content, false);
        if (!folded.empty() && folded != candidate.content)
            rows.push_back({candidate.rowId, candidate.content, std::move(folded)});
    }
    return rows;
}

} // namespace trovix::storage
