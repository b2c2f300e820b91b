#pragma once
// The capture date recorded in an image file's EXIF metadata, the date text
// form of EXIF ("yyyy:MM:dd HH:mm:ss") shared by every reader and writer of
// image metadata, and the one-time set-up of the metadata library (exiv2).
//
// Date texts are wall-clock times without a zone. Reading and writing take
// the process's local time zone as it is at each call (TZ is looked at anew),
// so a text written and read back gives the same instant even after the zone
// changed while the program runs.

#include "Platform/Clock.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ula {

/// The zone an EXIF date text is read in: GPS date and time stamps are UTC,
/// every other EXIF date is local wall-clock time.
enum class ExifDateZone { local, utc };

/// The instant of "yyyy:MM:dd HH:mm:ss" (trailing NULs and spaces ignored) in
/// `zone`; nothing for any other text, a day the calendar does not have or
/// a year the clock can't hold.
std::optional<platform::WallTime> parseExifDate(std::string_view text, ExifDateZone zone = ExifDateZone::local);
/// `date` as "yyyy:MM:dd HH:mm:ss" in the local time zone (whole seconds,
/// rounded down).
std::string exifDateText(platform::WallTime date);

/// Prepares exiv2 for use from several threads: its XMP parser is set up, the
/// HEIF family (BMFF) is switched on and its own messages are muted (callers
/// report what they need). Call before any other use of exiv2; the first call
/// does the work, any thread.
void initializeExiv2();

/// The capture date of the image at `url`: "DateTimeOriginal", else
/// "DateTimeDigitized", else "DateTime", each "yyyy:MM:dd HH:mm:ss" read as
/// local wall-clock time; the first present one that parses wins. Files that
/// are empty or larger than `maxFileSize` bytes are not read. Never fails:
/// anything unreadable gives nothing.
std::optional<platform::WallTime> imageCaptureDate(const std::filesystem::path& url, std::int64_t maxFileSize);

} // namespace ula
