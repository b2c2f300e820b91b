#pragma once
// The capture date recorded in an image file's EXIF metadata.

#include "Platform/Clock.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace ula {

/// The capture date of the image at `url`: "DateTimeOriginal", else
/// "DateTimeDigitized", else "DateTime", each "yyyy:MM:dd HH:mm:ss" read as
/// local wall-clock time; the first present one that parses wins. Files that
/// are empty or larger than `maxFileSize` bytes are not read. Never fails:
/// anything unreadable gives nothing.
std::optional<platform::WallTime> imageCaptureDate(const std::filesystem::path& url, std::int64_t maxFileSize);

} // namespace ula
