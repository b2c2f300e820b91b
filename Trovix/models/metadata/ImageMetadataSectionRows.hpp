#pragma once
// The rows of the info panel's image metadata section as a pure function of
// one ImageMetadata value: size, camera, lens, exposure, dates, position (with
// the map link), description and rating, in that order, each only when it has
// something to show. Labels are keys of the language bundles; values are the
// texts shown (the flash texts and the 35 mm equivalent localised, dates in
// the current locale and time zone). Any thread.

#include "Trovix/metadata/ImageMetadata.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::models::metadata {

enum class SectionRowKind {
    text,    ///< label and value
    mapLink, ///< the link that opens the position on a web map
    rating,  ///< label and stars
};

struct SectionRow {
    SectionRowKind kind = SectionRowKind::text;
    std::string label{}; ///< key of the label; empty for the map link
    std::string value{}; ///< text rows
    bool selectable = false;
    int filledStars = 0;                     ///< rating rows: 1 to 5
    double latitude = 0, longitude = 0;      ///< map link
    friend bool operator==(const SectionRow&, const SectionRow&) = default;
};

/// The keywords the "Keywords" row names; the number of the others follows them.
inline constexpr std::size_t shownKeywordLimit = 100;

/// The rows for `metadata`; empty for a value with nothing to show.
std::vector<SectionRow> imageMetadataSectionRows(const trovix::metadata::ImageMetadata& metadata);

/// An exposure time in seconds: "2.5s" from one second on, "1/250s" below;
/// the seconds as a decimal ("0s", "1e-30s") where no whole reciprocal
/// exists (zero, negative, not finite, or a reciprocal beyond 64 bits).
std::string shutterText(double seconds);
/// "50 mm", "4 mm (26 mm eq.)" when the 35 mm value differs by more than 0.5.
std::string focalLengthText(double focalLength, std::optional<double> focalLengthIn35mm);
/// The capture date as the section writes it (medium date, short time).
std::string sectionDateText(platform::WallTime time);

/// The setting with the address of the web map the position links open; its
/// "{latitude}" and "{longitude}" are replaced by the coordinates.
inline constexpr const char* mapLinkPatternKey = "exifMapLinkPatternKey";
inline constexpr const char* defaultMapLinkPattern =
    "https://www.openstreetmap.org/?mlat={latitude}&mlon={longitude}#map=15/{latitude}/{longitude}";
/// `pattern` with the coordinates in the shortest form that reads back as
/// the same number (48.137154, -0.5, 1e-05). Nothing unless the result is an
/// http or https address.
std::optional<std::string> mapLinkAddress(std::string_view pattern, double latitude, double longitude);

} // namespace trovix::models::metadata
