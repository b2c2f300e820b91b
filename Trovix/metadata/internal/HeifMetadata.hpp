#pragma once
// The metadata of a HEIF image (HEIC, HEIF) as libheif finds it in the file:
// the Exif and XMP blocks of the primary image, decoded by exiv2 from
// memory, and the primary image's size. exiv2 alone finds no Exif in many
// such files (those written by libheif among them); libheif reads the
// container itself, so every file it opens gives its blocks.

#include "Trovix/metadata/internal/Exiv2.hpp"
#include "Trovix/metadata/internal/OpenedFile.hpp"

#include <optional>

namespace trovix::metadata::internal {

struct HeifMetadata {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    int width = 0;  ///< of the primary image; 0 when unknown
    int height = 0;
};

/// The metadata of `file` when it is a HEIF image libheif opens; nothing for
/// any other file. A block that is damaged or larger than a few MiB is left
/// out; the rest is still returned. Never throws; any thread.
std::optional<HeifMetadata> readHeifMetadata(const OpenedFile& file);

} // namespace trovix::metadata::internal
