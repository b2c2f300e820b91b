#pragma once
// Document records for the processor tests.

#include "TrovixGlobal/PimItem.hpp"

#include <filesystem>

namespace trovix::processing::testing {

inline PimItem documentItem(const std::filesystem::path& file, const std::filesystem::path& root,
                            PimItemProcessingStates state = PimItemProcessingStates::readyForProcessing) {
    const WallTime when(std::chrono::seconds(1'700'000'000));
    return PimItem(stableUuid(file.string()), file.string(), file.filename().string(), combinedHash(file, when), 0, -1,
                   when, when, when, PimItemTypes::folder, SearchResultTypes::normal, state, root, "INBOX",
                   std::nullopt);
}

} // namespace trovix::processing::testing
