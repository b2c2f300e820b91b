#pragma once
// The API's names of a document's processing state. Two spellings exist and
// clients rely on both:
//   apiProcessingStateName  folders, processing and upload answers: "completed"
//   processingStateText     document metadata and lookup by path: "complete"
// Every other state has one name in both: "not_processed", "processing",
// "not_supported", "pdf_locked", "syncing", "error".

#include "TrovixGlobal/PimItem.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace trovix::api {

std::string_view apiProcessingStateName(PimItemProcessingStates state);
std::string_view processingStateText(PimItemProcessingStates state);

/// Item counts per processing state summed per API name (several states
/// share one), and the sum of all.
struct ApiStateCounts {
    std::int64_t total = 0;
    std::map<std::string, std::int64_t> byName;
};
ApiStateCounts apiStateCounts(const std::map<PimItemProcessingStates, std::int64_t>& counts);

} // namespace trovix::api
