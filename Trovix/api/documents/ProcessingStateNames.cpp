/*
 * Maps processing states to the names clients see, and adds up counts under them. Both other
 * functions build on apiProcessingStateName, so a state is renamed or regrouped there alone.
 */
#include "Trovix/api/documents/ProcessingStateNames.hpp"

#include <cstdlib>

namespace trovix::api {

std::string_view apiProcessingStateName(PimItemProcessingStates state) {
    using S = PimItemProcessingStates;
    switch (state) {
    case S::complete: return "completed";
    case S::notProcessed:
    case S::readyForProcessing: return "not_processed";
    case S::textFileProcessing:
    case S::cloudProcessing:
    case S::imageReady: return "processing";
    case S::notSupported: return "not_supported";
    case S::pdfLocked: return "pdf_locked";
    case S::uploaded:
    case S::downloaded: return "syncing";
    case S::error:
    case S::cloudFailed:
    case S::cloudRejected: return "error";
    }
    // The switch has no default; a value outside its cases ends the process here.
    std::abort();
}

std::string_view processingStateText(PimItemProcessingStates state) {
    return state == PimItemProcessingStates::complete ? "complete" : apiProcessingStateName(state);
}

ApiStateCounts apiStateCounts(const std::map<PimItemProcessingStates, std::int64_t>& counts) {
    ApiStateCounts result;
    for (const auto& [state, count] : counts) {
        // Added, not assigned, since states share names: error 2 and cloudFailed 1 give "error" 3.
        result.byName[std::string(apiProcessingStateName(state))] += count;
        result.total += count;
    }
    return result;
}

} // namespace trovix::api
