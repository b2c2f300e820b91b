#pragma once
// What a user reads when a metadata save failed: what happened to the photo
// and, where it helps, what stands in the way (a read-only folder, a full
// disk, a type of file that can't hold the values, another program that
// changed the photo meanwhile). The writer's case name
// ("cannotCreateDestination") is for the log (logSaveFailure), never shown.

#include "Trovix/metadata/ImageMetadataWriter.hpp"

#include <filesystem>
#include <string>

namespace trovix::models::metadata {

/// The sentence for a failed save of `file` (its extension names the type).
std::string saveFailureText(const trovix::metadata::ImageMetadataWriterError& error,
                            const std::filesystem::path& file);

/// Logs the failed save of `file` with the writer's case name.
void logSaveFailure(const trovix::metadata::ImageMetadataWriterError& error, const std::filesystem::path& file);

} // namespace trovix::models::metadata
