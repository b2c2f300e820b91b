#pragma once
// The recent scans' file, scanItems.json (both layouts are described in
// ScannerItemsManager.hpp): one persisted scan, and the file's bytes to and
// from the scans. Pure functions; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace trovix::mobile {

/// One persisted scan.
struct ScannerItem {
    double creationTimeInterval = 0; ///< seconds since 1970 at registration
    std::filesystem::path url;
    std::filesystem::path rootFolderUrl;
    std::vector<std::int64_t> duplicateScanContent;
    bool markedAsRead = false;

    /// The path of `url` in composed form: the scan's identity.
    std::string scanPath() const;
    bool operator==(const ScannerItem&) const = default;
};

/// The path of a scan's file in composed form (NFC) when it is UTF-8.
std::string scanItemPath(const std::filesystem::path& url);

/// What a file's bytes hold.
struct DecodedScanItems {
    /// The scans in file order: absolute paths without NUL characters, dates
    /// within 10^11 seconds of 1970.
    std::vector<ScannerItem> scans;
    bool interim = false; ///< the earlier layout: to be written again
};

/// The scans of a file's bytes in either layout; nothing when the bytes are
/// damaged (or mix the layouts).
std::optional<DecodedScanItems> decodeScanItems(const std::string& bytes);

/// The file's bytes in the current layout.
std::string encodeScanItems(const std::vector<ScannerItem>& scans);

} // namespace trovix::mobile
