// ImageMetadataReader.cpp — ImageMetadata::read: one image file into one
// ImageMetadata value, through exiv2 for the metadata (for HEIF images,
// exiv2 decoding the Exif and XMP blocks that libheif takes out of the file)
// and Magick++'s ping for the facts of the picture exiv2 has none of (the
// colour model always; pixel size and orientation when exiv2 found none).
// Where each field comes from is the table in internal/MetadataKeys.hpp.
//
// Rules of reading (a value of another kind than the field needs counts as
// absent; nothing here throws or logs):
//   (1) Groups are built only from their own part of the file: camera from
//       the TIFF tags (Exif.Image), lens, exposure and dates only when the
//       file has EXIF tags of its own (Exif.Photo), position from the GPS
//       tags, description from IPTC. A group with every field absent is
//       absent, so a file whose only date is TIFF's DateTime has no dates.
//   (2) The position needs latitude and longitude; "S" and "W" (exactly)
//       negate them, an altitude reference of 1 negates the altitude.
//   (3) Dates are "yyyy:MM:dd HH:mm:ss" in the local time zone current at the
//       call; the GPS time stamp is the date stamp and time stamp in UTC.
//   (4) IPTC: several By-lines are joined with ", "; keywords are the
//       Keywords datasets in file order. EXIF and IPTC texts are taken as
//       UTF-8 when they are valid UTF-8, else as ISO 8859-1.
//   (5) The rating is an XMP text holding a decimal integer with an optional
//       sign and nothing else ("+4" is 4; " 3", "3.5" and "+" are none).
#include "Trovix/metadata/ImageMetadata.hpp"

#include "Trovix/metadata/internal/ExifValues.hpp"
#include "Trovix/metadata/internal/Exiv2.hpp"
#include "Trovix/metadata/internal/HeifMetadata.hpp"
#include "Trovix/metadata/internal/MetadataKeys.hpp"
#include "Trovix/metadata/internal/OpenedFile.hpp"
#include "UlaTools/FileImageMetadata.hpp"

#include <Magick++.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace trovix::metadata {
namespace {

void prepareMagickForReading() {
    static std::once_flag once;
    std::call_once(once, [] { Magick::InitializeMagick(nullptr); });
}

/// Magick's coder for the exiv2 types whose picture header it reads itself
/// (no helper programs); none for the others.
const char* magickCoder(int imageType) {
    switch (imageType) {
    case Exiv2::ImageType::jpeg: return "JPEG";
    case Exiv2::ImageType::png: return "PNG";
    case Exiv2::ImageType::tiff: return "TIFF";
    case Exiv2::ImageType::webp: return "WEBP";
    case Exiv2::ImageType::gif: return "GIF";
    case Exiv2::ImageType::bmp: return "BMP";
    case Exiv2::ImageType::bmff: return "HEIC";
    default: return nullptr;
    }
}

std::optional<std::string> colourModelName(Magick::ColorspaceType space) {
    switch (space) {
    case MagickCore::RGBColorspace:
    case MagickCore::sRGBColorspace:
    case MagickCore::scRGBColorspace:
    case MagickCore::TransparentColorspace: return "RGB";
    case MagickCore::GRAYColorspace:
    case MagickCore::LinearGRAYColorspace:
    case MagickCore::Rec601LumaColorspace:
    case MagickCore::Rec709LumaColorspace: return "Gray";
    case MagickCore::CMYKColorspace:
    case MagickCore::CMYColorspace: return "CMYK";
    case MagickCore::LabColorspace: return "Lab";
    default: return std::nullopt;
    }
}

// Magick reads a whole file even to ping it (2 ms for a photograph of 2 MB).
// The header of most pictures lies in their first bytes, so these are pinged
// first and the whole file only when they are not enough (the directories of
// TIFF and HEIF may lie anywhere, WebP wants all of its data).
constexpr std::size_t pictureHeadBytes = 256 * 1024;

/// The first `limit` bytes of the file (fewer for a shorter one).
std::string headOf(const internal::OpenedFile& file, std::size_t limit) {
    std::string head(limit, '\0');
    std::size_t got = 0;
    while (got < limit) {
        const ssize_t read = ::pread(file.descriptor(), head.data() + got, limit - got, static_cast<off_t>(got));
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) break;
        got += static_cast<std::size_t>(read);
    }
    head.resize(got);
    return head;
}

/// The picture's header as Magick reads it with `coder`; nothing when it can't.
std::optional<Magick::Image> pingedPicture(const internal::OpenedFile& file, const char* coder) {
    prepareMagickForReading();
    const std::string head = headOf(file, pictureHeadBytes);
    try {
        Magick::Image picture;
        picture.quiet(true);
        picture.magick(coder);
        picture.ping(Magick::Blob(head.data(), head.size()));
        return picture;
    } catch (const Magick::Exception&) {
        // The header goes on beyond the first bytes: the whole file below.
    }
    if (head.size() < pictureHeadBytes) return std::nullopt;
    try {
        Magick::Image picture;
        picture.quiet(true);
        picture.ping(std::string(coder) + ":" + file.path());
        return picture;
    } catch (const Magick::Exception&) {
        return std::nullopt;
    }
}

/// Pixel size, colour model and orientation from the picture's header, as
/// Magick's `coder` reads it.
void pingPicture(const internal::OpenedFile& file, const char* coder, ImageMetadata& result) {
    if (!coder) return;
    const auto picture = pingedPicture(file, coder);
    if (!picture) return;
    if (!result.pixelWidth && picture->columns() > 0) result.pixelWidth = static_cast<std::int64_t>(picture->columns());
    if (!result.pixelHeight && picture->rows() > 0) result.pixelHeight = static_cast<std::int64_t>(picture->rows());
    result.colorSpace = colourModelName(picture->colorSpace());
    if (!result.orientation && picture->orientation() != MagickCore::UndefinedOrientation)
        result.orientation = static_cast<std::int64_t>(picture->orientation());
}

// The metadata of one file, looked up by key.
class FileMetadata {
public:
    FileMetadata(const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc, const Exiv2::XmpData& xmp)
        : exif(exif), iptc(iptc), xmp(xmp) {
        for (const auto& datum : exif) {
            const std::string group = datum.groupName();
            hasTiff = hasTiff || group == "Image";
            hasExif = hasExif || group == "Photo";
            hasGps = hasGps || group == "GPSInfo";
        }
    }

    const Exiv2::Value* exifValue(const char* key) const {
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        return it == exif.end() ? nullptr : &it->value();
    }
    std::optional<std::string> text(const char* key) const {
        const auto* value = exifValue(key);
        if (!value || value->typeId() != Exiv2::asciiString) return std::nullopt;
        return internal::textFromFile(value->toString());
    }
    std::optional<double> number(const char* key) const {
        const auto* value = exifValue(key);
        return value ? internal::numberAt(*value, 0) : std::nullopt;
    }
    std::optional<std::int64_t> integer(const char* key) const {
        const auto* value = exifValue(key);
        return value ? internal::integerAt(*value, 0) : std::nullopt;
    }
    std::optional<std::int64_t> exactInteger(const char* key) const {
        const auto* value = exifValue(key);
        return value ? internal::exactIntegerAt(*value, 0) : std::nullopt;
    }
    std::optional<platform::WallTime> date(const char* key) const {
        const auto value = text(key);
        return value ? ula::parseExifDate(*value) : std::nullopt;
    }

    /// The texts of every dataset of `key`, in file order.
    std::vector<std::string> iptcTexts(const char* key) const {
        std::vector<std::string> texts;
        for (const auto& datum : iptc)
            if (datum.key() == key && datum.typeId() == Exiv2::string)
                texts.push_back(internal::textFromFile(datum.toString()));
        return texts;
    }
    std::optional<std::string> iptcText(const char* key) const {
        auto texts = iptcTexts(key);
        if (texts.empty()) return std::nullopt;
        return std::move(texts.front());
    }

    std::optional<std::string> xmpText(const char* key) const {
        const auto it = xmp.findKey(Exiv2::XmpKey(key));
        if (it == xmp.end() || it->typeId() != Exiv2::xmpText) return std::nullopt;
        return it->toString();
    }

    const Exiv2::ExifData& exif;
    const Exiv2::IptcData& iptc;
    const Exiv2::XmpData& xmp;
    bool hasTiff = false, hasExif = false, hasGps = false;
};

std::optional<CameraInfo> readCamera(const FileMetadata& file) {
    if (!file.hasTiff) return std::nullopt;
    CameraInfo camera{.make = file.text(keys::make), .model = file.text(keys::model),
                      .software = file.text(keys::software)};
    if (!camera.make && !camera.model && !camera.software) return std::nullopt;
    return camera;
}

std::optional<LensInfo> readLens(const FileMetadata& file) {
    LensInfo lens{.make = file.text(keys::lensMake), .model = file.text(keys::lensModel),
                  .focalLength = file.number(keys::focalLength),
                  .focalLengthIn35mm = file.number(keys::focalLengthIn35mm)};
    if (!lens.model) lens.model = file.xmpText(keys::auxLensModel);
    if (!lens.make && !lens.model && !lens.focalLength && !lens.focalLengthIn35mm) return std::nullopt;
    return lens;
}

std::optional<ExposureInfo> readExposure(const FileMetadata& file) {
    ExposureInfo exposure{.aperture = file.number(keys::aperture),
                          .shutterSpeed = file.number(keys::shutterSpeed),
                          .exposureBias = file.number(keys::exposureBias),
                          .meteringMode = file.integer(keys::meteringMode),
                          .whiteBalance = file.integer(keys::whiteBalance)};
    if (const auto* isoList = file.exifValue(keys::iso)) exposure.iso = internal::exactIntegerAt(*isoList, 0);
    if (const auto flash = file.integer(keys::flash)) exposure.flash = (*flash & 1) != 0;
    if (!exposure.iso && !exposure.aperture && !exposure.shutterSpeed && !exposure.exposureBias && !exposure.flash &&
        !exposure.meteringMode && !exposure.whiteBalance)
        return std::nullopt;
    return exposure;
}

std::optional<DateTimeInfo> readDates(const FileMetadata& file) {
    DateTimeInfo dates{.original = file.date(keys::original),
                       .digitized = file.date(keys::digitized),
                       .modified = file.date(keys::modified),
                       .offsetOriginal = file.text(keys::offsetOriginal)};
    if (!dates.original && !dates.digitized && !dates.modified && !dates.offsetOriginal) return std::nullopt;
    return dates;
}

/// Degrees, minutes and seconds (as many of the three as are stored) as degrees.
std::optional<double> gpsDegrees(const FileMetadata& file, const char* key) {
    const auto* value = file.exifValue(key);
    if (!value || value->count() < 1) return std::nullopt;
    double degrees = 0, unit = 1;
    for (long n = 0; n < std::min<long>(value->count(), 3); ++n, unit *= 60) {
        const auto part = internal::numberAt(*value, n);
        if (!part) return std::nullopt;
        degrees += *part / unit;
    }
    return degrees;
}

/// GPSTimeStamp as "HH:mm:ss": stored as three rationals (whole parts taken),
/// or as a text by some writers.
std::optional<std::string> gpsTimeText(const FileMetadata& file) {
    const auto* value = file.exifValue(keys::timeStamp);
    if (!value) return std::nullopt;
    if (value->typeId() == Exiv2::asciiString) return value->toString();
    if (value->count() != 3) return std::nullopt;
    std::int64_t parts[3];
    for (long n = 0; n < 3; ++n) {
        const auto part = internal::integerAt(*value, n);
        if (!part || *part < 0 || *part > 99) return std::nullopt;
        parts[n] = *part;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(parts[0]), static_cast<int>(parts[1]),
                  static_cast<int>(parts[2]));
    return text;
}

std::optional<GpsInfo> readGps(const FileMetadata& file) {
    if (!file.hasGps) return std::nullopt;
    GpsInfo gps{.latitude = gpsDegrees(file, keys::latitude), .longitude = gpsDegrees(file, keys::longitude)};
    if (!gps.latitude || !gps.longitude) return std::nullopt;
    if (file.text(keys::latitudeRef) == "S") gps.latitude = -*gps.latitude;
    if (file.text(keys::longitudeRef) == "W") gps.longitude = -*gps.longitude;
    gps.altitude = file.number(keys::altitude);
    if (gps.altitude && file.integer(keys::altitudeRef) == 1) gps.altitude = -*gps.altitude;
    gps.direction = file.number(keys::direction);
    gps.speed = file.number(keys::speed);
    const auto day = file.text(keys::dateStamp);
    const auto time = gpsTimeText(file);
    if (day && time) gps.timestamp = ula::parseExifDate(*day + " " + *time, ula::ExifDateZone::utc);
    return gps;
}

std::optional<IptcInfo> readIptc(const FileMetadata& file) {
    if (file.iptc.empty()) return std::nullopt;
    IptcInfo iptc{.title = file.iptcText(keys::title), .caption = file.iptcText(keys::caption)};
    if (auto keywords = file.iptcTexts(keys::keywords); !keywords.empty()) iptc.keywords = std::move(keywords);
    if (const auto bylines = file.iptcTexts(keys::creator); !bylines.empty()) {
        std::string joined = bylines.front();
        for (std::size_t i = 1; i < bylines.size(); ++i) joined += ", " + bylines[i];
        iptc.creator = std::move(joined);
    }
    iptc.copyright = file.iptcText(keys::copyright);
    iptc.credit = file.iptcText(keys::credit);
    iptc.source = file.iptcText(keys::source);
    iptc.city = file.iptcText(keys::city);
    iptc.state = file.iptcText(keys::state);
    iptc.country = file.iptcText(keys::country);
    if (!iptc.title && !iptc.caption && !iptc.creator && !iptc.copyright && !iptc.credit && !iptc.source &&
        !iptc.city && !iptc.state && !iptc.country && (!iptc.keywords || iptc.keywords->empty()))
        return std::nullopt;
    return iptc;
}

/// Rule 5.
std::optional<std::int64_t> ratingFromText(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    }
    std::int64_t rating = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rating);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return rating;
}

/// The groups, rating and label of `metadata` into `result`.
void readGroups(const FileMetadata& metadata, ImageMetadata& result) {
    result.camera = readCamera(metadata);
    if (metadata.hasExif) {
        result.lens = readLens(metadata);
        result.exposure = readExposure(metadata);
        result.dateTime = readDates(metadata);
    }
    result.gps = readGps(metadata);
    result.iptc = readIptc(metadata);
    if (const auto rating = metadata.xmpText(keys::rating)) result.rating = ratingFromText(*rating);
    result.label = metadata.xmpText(keys::label);
}

std::optional<ImageMetadata> readFile(const std::filesystem::path& url, ImageFileStamp& readFrom) {
    const internal::OpenedFile file(url);
    readFrom = file.stamp();
    if (!file.isRegularFile()) return std::nullopt;
    ula::initializeExiv2();
    ImageMetadata result;

    if (const auto heif = internal::readHeifMetadata(file)) {
        const Exiv2::IptcData noIptc;
        const FileMetadata metadata(heif->exif, noIptc, heif->xmp);
        if (heif->width > 0) result.pixelWidth = heif->width;
        if (heif->height > 0) result.pixelHeight = heif->height;
        result.orientation = metadata.exactInteger(keys::orientation);
        pingPicture(file, "HEIC", result);
        readGroups(metadata, result);
        return result;
    }

    auto image = Exiv2::ImageFactory::open(file.path());
    if (!image.get()) return std::nullopt;
    image->readMetadata();
    const FileMetadata metadata(image->exifData(), image->iptcData(), image->xmpData());
    if (image->pixelWidth() > 0) result.pixelWidth = image->pixelWidth();
    if (image->pixelHeight() > 0) result.pixelHeight = image->pixelHeight();
    result.orientation = metadata.exactInteger(keys::orientation);
    pingPicture(file, magickCoder(image->imageType()), result);
    readGroups(metadata, result);
    return result;
}

} // namespace

std::optional<ImageMetadata> ImageMetadata::read(const std::filesystem::path& url) {
    ImageFileStamp ignored;
    return read(url, ignored);
}

std::optional<ImageMetadata> ImageMetadata::read(const std::filesystem::path& url, ImageFileStamp& readFrom) {
    try {
        return readFile(url, readFrom);
    } catch (const std::exception&) {
        // Not an image, or metadata exiv2 can't read: nothing, as for a missing file.
        return std::nullopt;
    }
}

} // namespace trovix::metadata
