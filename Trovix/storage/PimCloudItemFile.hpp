#pragma once
// A work item of the cloud Office conversion: one document of a searchable
// folder sent to the conversion service, its state and its server.

#include "UlaTools/Uuid.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace trovix::storage {

/// Conversion state, stored as its raw value. 0, 2 and values above 6 are no state.
enum class CloudItemProcessingStates : std::int64_t {
    preparing = 1,
    uploadFinished = 3,
    processing = 4,
    notSupported = 5,
    completed = 6,
};

/// The state of a stored raw value; nothing for a value that is no state.
std::optional<CloudItemProcessingStates> cloudItemProcessingStatesFromRawValue(std::int64_t raw);

struct PimCloudItemFile {
    std::int64_t dbId = 0;
    ula::Uuid uuid;
    /// Modification time of the document, seconds since 1970; 0 or less: none recorded.
    double fileModificationTimestamp = 0;
    CloudItemProcessingStates processingState = CloudItemProcessingStates::preparing;
    /// The document in the searchable folder.
    std::filesystem::path pimItemUrl;
    /// The file's bytes when a caller attaches them.
    std::optional<std::vector<std::uint8_t>> fileData;
    std::string serverHost;
    std::int64_t serverPort = 0;
    /// Local queue folder of the work item.
    std::optional<std::filesystem::path> queueFolderUrl;
};

} // namespace trovix::storage
