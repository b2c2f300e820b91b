#pragma once
// Two file names in one folder whose documents compute the same combined hash
// at the same modification second: found by trying short suffixes (djb2 is
// no cryptographic hash; two-character suffixes collide). Header only: the
// tests that use it link TrovixGlobal.

#include "TrovixGlobal/PimItem.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

namespace testsupport {

/// Names `stem` + two letters or digits + `extension` (with its dot) of two
/// files in `folder` whose combined hashes at `modified` are equal. Throws
/// when none is found, which can't happen for djb2.
inline std::pair<std::string, std::string> collidingFileNames(const std::filesystem::path& folder,
                                                              const std::string& stem, const std::string& extension,
                                                              trovix::WallTime modified) {
    static const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::unordered_map<std::uint32_t, std::string> seen;
    for (const char first : alphabet) {
        for (const char second : alphabet) {
            std::string name = stem + first + second + extension;
            const auto [held, added] = seen.try_emplace(trovix::combinedHash(folder / name, modified), name);
            if (!added) return {held->second, std::move(name)};
        }
    }
    throw std::runtime_error("no colliding names found");
}

} // namespace testsupport
