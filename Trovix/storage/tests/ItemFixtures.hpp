#pragma once
// Small builders of document records for the storage tests.

#include "TrovixGlobal/PimItem.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace trovix::storage::testing {

inline WallTime secondsSince1970(double seconds) {
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds)));
}

/// A freshly scanned file record with the given path and combined hash.
inline PimItem fileItem(const std::string& path, std::uint32_t combinedHash,
                        PimItemProcessingStates state = PimItemProcessingStates::readyForProcessing,
                        std::optional<WallTime> indexedDate = std::nullopt, double modified = 1000.0,
                        double created = 900.0) {
    const auto slash = path.find_last_of('/');
    return PimItem(stableUuid(path), path, slash == std::string::npos ? path : path.substr(slash + 1), combinedHash,
                   0, -1, secondsSince1970(modified), secondsSince1970(created), secondsSince1970(0),
                   PimItemTypes::file, SearchResultTypes::normal, state, "/root", std::nullopt, indexedDate);
}

/// A record of the file `path` in the folder "/docs" with every date at 1970,
/// for tests that look at paths, hashes and states only.
inline PimItem item(const std::string& path, std::uint32_t combinedHash,
                    PimItemProcessingStates state = PimItemProcessingStates::readyForProcessing) {
    const WallTime t{};
    return PimItem(stableUuid(path), path, std::filesystem::path(path).filename().string(), combinedHash, 0, -1, t, t,
                   t, PimItemTypes::file, SearchResultTypes::normal, state, "/docs", std::nullopt, std::nullopt);
}

inline double toSeconds(WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

} // namespace trovix::storage::testing
