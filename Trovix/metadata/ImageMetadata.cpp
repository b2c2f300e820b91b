// ImageMetadata.cpp — equality of the metadata values, the empty value and
// the supported extensions.
#include "Trovix/metadata/ImageMetadata.hpp"

#include "UlaTools/Utf8.hpp"

#include <algorithm>

namespace trovix::metadata {
namespace {

// Keyword lists match position by position: the same words in another order are unequal, and a
// present but empty list differs from an absent one.
bool sameKeywords(const std::optional<std::vector<std::string>>& a, const std::optional<std::vector<std::string>>& b) {
    // Past this line both lists are present, so they can be dereferenced below.
    if (!a || !b) return !a && !b;
    // Passing both end iterators makes lists of different length unequal instead of reading past
    // the shorter one.
    return std::equal(a->begin(), a->end(), b->begin(), b->end(),
                      [](const std::string& x, const std::string& y) { return textsEquivalent(x, y); });
}

} // namespace

bool textsEquivalent(std::string_view a, std::string_view b) {
    // Identical bytes settle it without composing either text. Otherwise the composed forms
    // decide: "é" stored as C3 A9 and as 65 CC 81 differ in bytes but compare equal.
    return a == b || ula::composedIfUtf8(a) == ula::composedIfUtf8(b);
}

bool textsEquivalent(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return !a && !b;
    // The explicit views select the overload that does the comparison; passing the optionals
    // themselves would call this function again without end.
    return textsEquivalent(std::string_view(*a), std::string_view(*b));
}

// The group comparisons are written out by hand because a defaulted one would compare texts byte
// by byte. A field added to a struct must be added to its operator too, or differences in it go
// unnoticed.
bool operator==(const CameraInfo& a, const CameraInfo& b) {
    return textsEquivalent(a.make, b.make) && textsEquivalent(a.model, b.model) &&
           textsEquivalent(a.software, b.software) && textsEquivalent(a.serialNumber, b.serialNumber);
}

bool operator==(const LensInfo& a, const LensInfo& b) {
    return textsEquivalent(a.make, b.make) && textsEquivalent(a.model, b.model) && a.focalLength == b.focalLength &&
           a.focalLengthIn35mm == b.focalLengthIn35mm;
}

bool operator==(const ExposureInfo& a, const ExposureInfo& b) {
    return a.iso == b.iso && a.aperture == b.aperture && a.shutterSpeed == b.shutterSpeed &&
           a.exposureBias == b.exposureBias && a.flash == b.flash && a.meteringMode == b.meteringMode &&
           a.whiteBalance == b.whiteBalance;
}

bool operator==(const DateTimeInfo& a, const DateTimeInfo& b) {
    // The offset counts as text, so the same instants with "+02:00" and "+01:00" are different
    // values.
    return a.original == b.original && a.digitized == b.digitized && a.modified == b.modified &&
           textsEquivalent(a.offsetOriginal, b.offsetOriginal);
}

bool operator==(const GpsInfo& a, const GpsInfo& b) {
    // Coordinates are compared exactly, with no tolerance: a difference in the last bit makes two
    // positions unequal.
    return a.latitude == b.latitude && a.longitude == b.longitude && a.altitude == b.altitude &&
           a.direction == b.direction && a.speed == b.speed && a.timestamp == b.timestamp;
}

bool operator==(const IptcInfo& a, const IptcInfo& b) {
    return textsEquivalent(a.title, b.title) && textsEquivalent(a.caption, b.caption) &&
           sameKeywords(a.keywords, b.keywords) && textsEquivalent(a.creator, b.creator) &&
           textsEquivalent(a.copyright, b.copyright) && textsEquivalent(a.credit, b.credit) &&
           textsEquivalent(a.source, b.source) && textsEquivalent(a.city, b.city) &&
           textsEquivalent(a.state, b.state) && textsEquivalent(a.country, b.country);
}

bool operator==(const ImageMetadata& a, const ImageMetadata& b) {
    // Comparing two optional groups calls the group's own operator only when both are present.
    return a.camera == b.camera && a.lens == b.lens && a.exposure == b.exposure && a.dateTime == b.dateTime &&
           a.gps == b.gps && a.iptc == b.iptc && a.rating == b.rating && textsEquivalent(a.label, b.label) &&
           a.pixelWidth == b.pixelWidth && a.pixelHeight == b.pixelHeight &&
           textsEquivalent(a.colorSpace, b.colorSpace) && a.orientation == b.orientation;
}

const ImageMetadata& ImageMetadata::empty() {
    static const ImageMetadata value;
    return value;
}

bool ImageMetadata::isEmpty() const {
    // Only presence counts, so a rating of 0 or a label of "" already makes the value non-empty.
    return !camera && !lens && !exposure && !dateTime && !gps && !iptc && !rating && !label && !pixelWidth &&
           !pixelHeight && !colorSpace && !orientation;
}

const std::unordered_set<std::string>& ImageMetadata::supportedExtensions() {
    // Entries need to be lower case and without the dot, the form hasSupportedExtension looks up.
    static const std::unordered_set<std::string> extensions{"jpg", "jpeg", "heic", "heif", "tif", "tiff",
                                                            "png", "dng",  "gif",  "bmp",  "webp", "raw",
                                                            "cr2", "cr3",  "nef",  "arw",  "orf",  "raf"};
    return extensions;
}

bool ImageMetadata::hasSupportedExtension(std::string_view fileName) {
    const auto dot = fileName.rfind('.');
    // A slash after the last dot means the dot belongs to a directory: in "photos.jpg/readme" the
    // dot is at 6 and the slash at 10, so the name has no extension.
    if (dot == std::string_view::npos || fileName.find('/', dot) != std::string_view::npos) return false;
    // For a name ending in a dot this is the empty string, which isn't in the set; ".jpg" gives
    // "jpg" and is accepted.
    std::string extension(fileName.substr(dot + 1));
    // Folds ASCII letters only, whatever the locale: "IMG.1.JPG" is looked up as "jpg".
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return supportedExtensions().contains(extension);
}

} // namespace trovix::metadata
