// Record updates shared by the processors — see ProcessingOutcome.hpp.
#include "Trovix/processing/ProcessingOutcome.hpp"

namespace trovix::processing {

// Builds the processors' updated record as a new PimItem, leaving the input as it was.
PimItem updatedItem(const PimItem& item, std::int64_t totalPageCount, PimItemProcessingStates processingState,
                    bool clearMailbox) {
    // The arguments are positional: their order must follow the constructor's, and a field to be
    // kept has to be passed on here.
    return PimItem(item, item.id(), item.urlString(), item.fileName(), item.combinedHash(), item.contentHash(),
                   totalPageCount, item.fileModifiedDate(), item.fileCreatedDate(), item.fileContentCreatedDate(),
                   PimItemTypes::file, item.searchResultType(), processingState, item.rootFolderUrl(),
                   clearMailbox ? std::nullopt : item.mailbox(), item.indexedDate());
}

} // namespace trovix::processing
