#include "UlaTools/FileImageMetadata.hpp"

#include "UlaTools/FileHelpers.hpp"

#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

// exiv2 0.27 still names std::auto_ptr in its headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/bmffimage.hpp>
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace ula {
namespace {

constexpr std::array<const char*, 3> captureDateKeys{"DateTimeOriginal", "DateTimeDigitized", "DateTime"};

/// Reads at most `limit` bytes; nothing when the file is larger (checked on
/// what is read, so a link to a larger file is refused as well).
std::optional<std::string> readAtMost(const std::filesystem::path& url, std::int64_t limit) {
    std::ifstream in(url, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    std::array<char, 65536> chunk;
    while (in) {
        in.read(chunk.data(), chunk.size());
        bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
        if (static_cast<std::int64_t>(bytes.size()) > limit) return std::nullopt;
    }
    if (in.bad()) return std::nullopt;
    return bytes;
}

/// Whether exiv2 knows the format of the file's first bytes (each of its
/// format checks reads a short signature at the start), so that a file it
/// cannot read is neither read whole nor handed to it to throw.
bool startsLikeMetadataFile(const std::filesystem::path& url) {
    std::ifstream in(url, std::ios::binary);
    std::array<char, 4096> head;
    in.read(head.data(), head.size());
    const auto length = static_cast<long>(in.gcount());
    if (length <= 0) return false;
    return Exiv2::ImageFactory::getType(reinterpret_cast<const Exiv2::byte*>(head.data()), length) !=
           Exiv2::ImageType::none;
}

/// The three date tags of every EXIF group (the image and photo groups, also
/// thumbnails), as text; the first occurrence of each tag is kept.
std::map<std::string, std::string> imageDateProperties(const Exiv2::ExifData& exif) {
    std::map<std::string, std::string> found;
    for (const auto& datum : exif) {
        const std::string tag = datum.tagName();
        for (const char* key : captureDateKeys) {
            if (tag != key || found.count(tag)) continue;
            if (datum.typeId() != Exiv2::asciiString) continue;  // only text values are dates
            found.emplace(tag, datum.toString());
        }
    }
    return found;
}

} // namespace

std::optional<platform::WallTime> parseExifDate(std::string_view text, ExifDateZone zone) {
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.remove_suffix(1);
    if (text.size() != 19) return std::nullopt;
    const std::string digits(text);
    int year, month, day, hour, minute, second, consumed = 0;
    if (std::sscanf(digits.c_str(), "%4d:%2d:%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6 ||
        consumed != 19)
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || hour < 0 ||
        minute < 0 || second < 0)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    // mktime reads TZ anew at each call; timegm has no zone.
    const std::time_t t = zone == ExifDateZone::utc ? ::timegm(&tm) : std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11)) return std::nullopt;
    if (tm.tm_mday != day || tm.tm_mon != month - 1) return std::nullopt;  // a day the month does not have
    // A year the clock can't hold (after 2262) is no date.
    return platform::wallTimeFromSeconds(static_cast<double>(t));
}

std::string exifDateText(platform::WallTime date) {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
    // localtime_r need not read TZ again by itself; parseExifDate's mktime does.
    ::tzset();
    std::tm tm{};
    if (!::localtime_r(&t, &tm)) return {};
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &tm);
    return std::string(text, length);
}

void initializeExiv2() {
    // exiv2 sets its XMP parser up lazily, which is not safe when two threads
    // read their first image at once.
    static std::once_flag ready;
    std::call_once(ready, [] {
        Exiv2::XmpParser::initialize();
        Exiv2::enableBMFF(true);
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

std::optional<platform::WallTime> imageCaptureDate(const std::filesystem::path& url, std::int64_t maxFileSize) {
    const std::int64_t size = fileSize(url);
    if (size <= 0 || size > maxFileSize) return std::nullopt;
    try {
        initializeExiv2();
        if (!startsLikeMetadataFile(url)) return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    auto bytes = readAtMost(url, maxFileSize);
    if (!bytes || bytes->empty()) return std::nullopt;
    try {
        initializeExiv2();
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes->data()),
                                               static_cast<long>(bytes->size()));
        if (!image.get()) return std::nullopt;
        image->readMetadata();
        auto dates = imageDateProperties(image->exifData());
        for (const char* key : captureDateKeys) {
            auto it = dates.find(key);
            if (it == dates.end()) continue;
            if (auto date = parseExifDate(it->second)) return date;
        }
    } catch (...) {
        // Not an image, or metadata exiv2 cannot read: no capture date.
    }
    return std::nullopt;
}

} // namespace ula
