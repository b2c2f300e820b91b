#pragma once
// ImageMetadata — the metadata of one image file as plain values: camera and
// software (TIFF), lens, exposure and dates (EXIF), position (GPS),
// description (IPTC), rating and label (XMP), and a few read-only facts of
// the picture. The image file is the only store; these values are what the
// reader makes of it, what the editors change and what the writer compares.
//
// Every field is optional (absent: no value). Invariants:
//   (1) An absent group and a present group with every field absent are
//       different values; the reader never makes the second, editing and
//       presets can.
//   (2) Equality is memberwise in declaration order: absent equals only
//       absent; doubles by value (0.0 == -0.0, NaN equals nothing, not even
//       itself); texts by Unicode canonical equivalence (composed and
//       decomposed forms are equal; no case folding, no trimming); keyword
//       lists by length and position; instants as points in time.
//   (3) No range checks: ratings, orientations and codes stay as read or set.
//
// Plain values: copy them between threads freely. The shared constants are
// made once, on first use, from any thread.

#include "Platform/Clock.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace trovix::metadata {

struct MetadataPreset;

/// Which file a read was of: the device, inode, size and modification time of
/// the file as it was opened (all zero when nothing could be opened), so a
/// save of the values read goes only into that file as it was.
struct ImageFileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    friend bool operator==(const ImageFileStamp&, const ImageFileStamp&) = default;
};

/// Texts equal under Unicode canonical equivalence (rule 2).
bool textsEquivalent(std::string_view a, std::string_view b);
bool textsEquivalent(const std::optional<std::string>& a, const std::optional<std::string>& b);
inline bool textsEquivalent(const std::string& a, const std::string& b) {
    return textsEquivalent(std::string_view(a), std::string_view(b));
}

/// Camera and software (TIFF). `serialNumber` counts for equality but is
/// never read or written.
struct CameraInfo {
    std::optional<std::string> make{};
    std::optional<std::string> model{};
    std::optional<std::string> software{}; ///< the program that wrote the image
    std::optional<std::string> serialNumber{};
    friend bool operator==(const CameraInfo&, const CameraInfo&);
};

struct LensInfo {
    std::optional<std::string> make{};
    std::optional<std::string> model{};
    std::optional<double> focalLength{};       ///< millimetres
    std::optional<double> focalLengthIn35mm{}; ///< millimetres on 35 mm film
    friend bool operator==(const LensInfo&, const LensInfo&);
};

struct ExposureInfo {
    std::optional<std::int64_t> iso{};
    std::optional<double> aperture{};     ///< f-number
    std::optional<double> shutterSpeed{}; ///< seconds (0.008 for 1/125 s)
    std::optional<double> exposureBias{}; ///< EV
    std::optional<bool> flash{};          ///< the flash fired
    std::optional<std::int64_t> meteringMode{}; ///< EXIF code as stored
    std::optional<std::int64_t> whiteBalance{}; ///< EXIF code as stored
    friend bool operator==(const ExposureInfo&, const ExposureInfo&);
};

struct DateTimeInfo {
    std::optional<platform::WallTime> original{};  ///< when the picture was taken
    std::optional<platform::WallTime> digitized{};
    std::optional<platform::WallTime> modified{};  ///< TIFF DateTime
    /// EXIF OffsetTimeOriginal exactly as stored ("+02:00"); never applied to the instants.
    std::optional<std::string> offsetOriginal{};
    friend bool operator==(const DateTimeInfo&, const DateTimeInfo&);
};

struct GpsInfo {
    std::optional<double> latitude{};  ///< signed decimal degrees, north positive
    std::optional<double> longitude{}; ///< signed decimal degrees, east positive
    std::optional<double> altitude{};  ///< metres, negative below sea level
    std::optional<double> direction{}; ///< image direction in degrees, as stored
    std::optional<double> speed{};     ///< as stored, in the file's own unit
    std::optional<platform::WallTime> timestamp{}; ///< GPS date and time stamps (UTC)
    friend bool operator==(const GpsInfo&, const GpsInfo&);
};

struct IptcInfo {
    std::optional<std::string> title{};   ///< object name
    std::optional<std::string> caption{}; ///< caption/abstract
    std::optional<std::vector<std::string>> keywords{};
    std::optional<std::string> creator{}; ///< by-line
    std::optional<std::string> copyright{};
    std::optional<std::string> credit{};
    std::optional<std::string> source{};
    std::optional<std::string> city{};
    std::optional<std::string> state{};   ///< province/state
    std::optional<std::string> country{}; ///< country/primary location name
    friend bool operator==(const IptcInfo&, const IptcInfo&);
};

struct ImageMetadata {
    std::optional<CameraInfo> camera{};
    std::optional<LensInfo> lens{};
    std::optional<ExposureInfo> exposure{};
    std::optional<DateTimeInfo> dateTime{};
    std::optional<GpsInfo> gps{};
    std::optional<IptcInfo> iptc{};
    std::optional<std::int64_t> rating{}; ///< XMP rating; the editors set 1 to 5 or absent
    std::optional<std::string> label{};   ///< XMP label (Red, Yellow, Green, ...)
    std::optional<std::int64_t> pixelWidth{};  ///< read only
    std::optional<std::int64_t> pixelHeight{}; ///< read only
    std::optional<std::string> colorSpace{};   ///< colour model ("RGB", "Gray", "CMYK", "Lab"); read only
    std::optional<std::int64_t> orientation{}; ///< EXIF/TIFF orientation code 1 to 8; read only

    friend bool operator==(const ImageMetadata&, const ImageMetadata&);

    /// The value with all twelve fields absent, made once for the process.
    static const ImageMetadata& empty();
    /// True when all twelve top-level fields are absent (a present but empty
    /// group makes it non-empty).
    bool isEmpty() const;

    /// The 18 lower-case extensions of the files whose metadata is offered:
    /// jpg jpeg heic heif tif tiff png dng gif bmp webp raw cr2 cr3 nef arw orf raf.
    static const std::unordered_set<std::string>& supportedExtensions();
    /// True when the lower-cased extension of `fileName` (a name or path: the
    /// text after its last dot, when no slash follows) is supported.
    static bool hasSupportedExtension(std::string_view fileName);

    /// The metadata of the image file at `url`, or nothing when it can't be
    /// opened as an image. What can't be interpreted stays absent; never
    /// throws, never logs. Blocking: call it off the main thread. Any number
    /// of threads at once. (ImageMetadataReader.cpp)
    static std::optional<ImageMetadata> read(const std::filesystem::path& url);
    /// The same, with the stamp of the file it read in `readFrom` (all zero
    /// when nothing could be opened there), for a save of these values
    /// (ImageMetadataWriter::write).
    static std::optional<ImageMetadata> read(const std::filesystem::path& url, ImageFileStamp& readFrom);

    /// Applies a preset's description values (MetadataPreset.cpp): the IPTC
    /// group is created when absent; the preset's non-empty creator,
    /// copyright, credit, source, city, state and country replace the image's;
    /// its keywords not yet in the list (exact, case-sensitive) are appended
    /// in its order. Title, caption and every other group stay as they are.
    void apply(const MetadataPreset& preset);
};

} // namespace trovix::metadata
