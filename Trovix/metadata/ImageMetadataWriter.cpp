// ImageMetadataWriter.cpp — the key edits of a save (changedProperties), and
// the copy, exiv2 write, backup and rename that put them into the file.
#include "Trovix/metadata/ImageMetadataWriter.hpp"

#include "Platform/FreeName.hpp"
#include "Trovix/metadata/internal/ExifValues.hpp"
#include "Trovix/metadata/internal/Exiv2.hpp"
#include "Trovix/metadata/internal/MetadataKeys.hpp"
#include "Trovix/metadata/internal/OpenedFile.hpp"
#include "Trovix/metadata/internal/SaveGuard.hpp"
#include "UlaTools/FileImageMetadata.hpp"
#include "UlaTools/Utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace trovix::metadata {
namespace {

using KeyEdits = std::vector<MetadataKeyEdit>;
using EditKind = MetadataKeyEdit::Kind;

const char* errorCaseName(ImageMetadataWriterErrorCase errorCase) {
    switch (errorCase) {
    case ImageMetadataWriterErrorCase::cannotBackup: return "cannotBackup";
    case ImageMetadataWriterErrorCase::cannotReplace: return "cannotReplace";
    case ImageMetadataWriterErrorCase::unsupportedFormat: return "unsupportedFormat";
    case ImageMetadataWriterErrorCase::cannotReadSource: return "cannotReadSource";
    case ImageMetadataWriterErrorCase::cannotCreateDestination: return "cannotCreateDestination";
    case ImageMetadataWriterErrorCase::cannotFinalize: return "cannotFinalize";
    }
    std::abort();
}

std::string errorDescription(ImageMetadataWriterErrorCase errorCase, const std::optional<std::string>& underlying) {
    std::string text = errorCaseName(errorCase);
    if (underlying) text += "(underlying: " + *underlying + ")";
    return text;
}

// --- The key edits ---------------------------------------------------------------

void setKey(KeyEdits& edits, const char* key, std::string value) {
    edits.push_back({EditKind::set, key, {std::move(value)}});
}

void removeKey(KeyEdits& edits, const char* key) {
    edits.push_back({EditKind::remove, key, {}});
}

/// A text as the file gets it: an empty text is no text.
std::optional<std::string> writtenText(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

/// The field `member` of an optional group.
template <class Group, class Value>
std::optional<Value> fieldOf(const std::optional<Group>& group, std::optional<Value> Group::*member) {
    return group ? (*group).*member : std::nullopt;
}

void textEdit(KeyEdits& edits, const char* key, const std::optional<std::string>& before,
              const std::optional<std::string>& after) {
    const auto was = writtenText(before), now = writtenText(after);
    if (textsEquivalent(was, now)) return;
    if (now) setKey(edits, key, *now);
    else removeKey(edits, key);
}

void rationalEdit(KeyEdits& edits, const char* key, const std::optional<double>& before,
                  const std::optional<double>& after, bool isSigned) {
    if (before == after) return;
    const auto text = after ? internal::rationalText(*after, isSigned) : std::nullopt;
    if (text) setKey(edits, key, *text);
    else removeKey(edits, key);
}

/// A SHORT of EXIF: rounded into 0 to 65535.
std::optional<std::string> shortText(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    return std::to_string(static_cast<long>(std::clamp(std::round(value), 0.0, 65535.0)));
}

void shortEdit(KeyEdits& edits, const char* key, const std::optional<double>& before, const std::optional<double>& after) {
    if (before == after) return;
    const auto text = after ? shortText(*after) : std::nullopt;
    if (text) setKey(edits, key, *text);
    else removeKey(edits, key);
}

void dateEdit(KeyEdits& edits, const char* key, const std::optional<platform::WallTime>& before,
              const std::optional<platform::WallTime>& after) {
    if (before == after) return;
    if (after) setKey(edits, key, ula::exifDateText(*after));
    else removeKey(edits, key);
}

void cameraEdits(KeyEdits& edits, const std::optional<CameraInfo>& before, const std::optional<CameraInfo>& after) {
    textEdit(edits, keys::make, fieldOf(before, &CameraInfo::make), fieldOf(after, &CameraInfo::make));
    textEdit(edits, keys::model, fieldOf(before, &CameraInfo::model), fieldOf(after, &CameraInfo::model));
    textEdit(edits, keys::software, fieldOf(before, &CameraInfo::software), fieldOf(after, &CameraInfo::software));
}

void lensEdits(KeyEdits& edits, const std::optional<LensInfo>& before, const std::optional<LensInfo>& after) {
    textEdit(edits, keys::lensMake, fieldOf(before, &LensInfo::make), fieldOf(after, &LensInfo::make));
    const auto model = writtenText(fieldOf(after, &LensInfo::model));
    if (!textsEquivalent(writtenText(fieldOf(before, &LensInfo::model)), model)) {
        if (model) {
            setKey(edits, keys::lensModel, *model);
        } else {
            // The reader falls back on XMP's auxiliary lens: gone means gone from both.
            removeKey(edits, keys::lensModel);
            removeKey(edits, keys::auxLensModel);
        }
    }
    rationalEdit(edits, keys::focalLength, fieldOf(before, &LensInfo::focalLength),
                 fieldOf(after, &LensInfo::focalLength), false);
    shortEdit(edits, keys::focalLengthIn35mm, fieldOf(before, &LensInfo::focalLengthIn35mm),
              fieldOf(after, &LensInfo::focalLengthIn35mm));
}

void exposureEdits(KeyEdits& edits, const std::optional<ExposureInfo>& before, const std::optional<ExposureInfo>& after) {
    const auto iso = [](const std::optional<ExposureInfo>& group) -> std::optional<double> {
        const auto value = fieldOf(group, &ExposureInfo::iso);
        return value ? std::optional<double>(static_cast<double>(*value)) : std::nullopt;
    };
    shortEdit(edits, keys::iso, iso(before), iso(after));
    rationalEdit(edits, keys::aperture, fieldOf(before, &ExposureInfo::aperture),
                 fieldOf(after, &ExposureInfo::aperture), false);
    rationalEdit(edits, keys::shutterSpeed, fieldOf(before, &ExposureInfo::shutterSpeed),
                 fieldOf(after, &ExposureInfo::shutterSpeed), false);
    rationalEdit(edits, keys::exposureBias, fieldOf(before, &ExposureInfo::exposureBias),
                 fieldOf(after, &ExposureInfo::exposureBias), true);
}

void dateEdits(KeyEdits& edits, const std::optional<DateTimeInfo>& before, const std::optional<DateTimeInfo>& after) {
    dateEdit(edits, keys::original, fieldOf(before, &DateTimeInfo::original), fieldOf(after, &DateTimeInfo::original));
    dateEdit(edits, keys::digitized, fieldOf(before, &DateTimeInfo::digitized),
             fieldOf(after, &DateTimeInfo::digitized));
    dateEdit(edits, keys::modified, fieldOf(before, &DateTimeInfo::modified), fieldOf(after, &DateTimeInfo::modified));
    textEdit(edits, keys::offsetOriginal, fieldOf(before, &DateTimeInfo::offsetOriginal),
             fieldOf(after, &DateTimeInfo::offsetOriginal));
}

/// A signed GPS coordinate as absolute degrees and the reference letter of its sign.
void coordinateEdit(KeyEdits& edits, const char* key, const char* refKey, const std::optional<double>& before,
                    const std::optional<double>& after, const char* positive, const char* negative) {
    if (before == after) return;
    const auto degrees = after ? internal::degreesText(*after) : std::nullopt;
    if (degrees) {
        setKey(edits, key, *degrees);
        setKey(edits, refKey, *after < 0 ? negative : positive);
    } else {
        removeKey(edits, key);
        removeKey(edits, refKey);
    }
}

void gpsEdits(KeyEdits& edits, const std::optional<GpsInfo>& before, const std::optional<GpsInfo>& after) {
    if (before == after) return;
    if (!after || (!after->latitude && !after->longitude && !after->altitude && !after->direction)) {
        edits.push_back({EditKind::removeGroup, keys::gpsGroup, {}});
        return;
    }
    coordinateEdit(edits, keys::latitude, keys::latitudeRef, fieldOf(before, &GpsInfo::latitude), after->latitude,
                   "N", "S");
    coordinateEdit(edits, keys::longitude, keys::longitudeRef, fieldOf(before, &GpsInfo::longitude),
                   after->longitude, "E", "W");
    const auto altitude = fieldOf(before, &GpsInfo::altitude);
    if (altitude != after->altitude) {
        const auto text = after->altitude ? internal::rationalText(std::fabs(*after->altitude), false) : std::nullopt;
        if (text) {
            setKey(edits, keys::altitude, *text);
            setKey(edits, keys::altitudeRef, *after->altitude < 0 ? "1" : "0");
        } else {
            removeKey(edits, keys::altitude);
            removeKey(edits, keys::altitudeRef);
        }
    }
    const auto direction = fieldOf(before, &GpsInfo::direction);
    if (direction != after->direction) {
        const auto text = after->direction ? internal::rationalText(*after->direction, false) : std::nullopt;
        if (text) {
            setKey(edits, keys::direction, *text);
            setKey(edits, keys::directionRef, "T");
        } else {
            removeKey(edits, keys::direction);
            removeKey(edits, keys::directionRef);
        }
    }
}

/// Keywords as the file gets them: an empty list is no list.
std::optional<std::vector<std::string>> writtenKeywords(const std::optional<IptcInfo>& group) {
    auto keywords = fieldOf(group, &IptcInfo::keywords);
    if (!keywords || keywords->empty()) return std::nullopt;
    return keywords;
}

void iptcEdits(KeyEdits& edits, const std::optional<IptcInfo>& before, const std::optional<IptcInfo>& after) {
    if (!after) {
        if (before) edits.push_back({EditKind::removeGroup, keys::iptcGroup, {}});
        return;
    }
    const auto text = [&](const char* key, std::optional<std::string> IptcInfo::*member) {
        textEdit(edits, key, fieldOf(before, member), fieldOf(after, member));
    };
    text(keys::title, &IptcInfo::title);
    text(keys::caption, &IptcInfo::caption);
    const auto was = writtenKeywords(before), now = writtenKeywords(after);
    if (IptcInfo{.keywords = was} != IptcInfo{.keywords = now}) {
        if (now) edits.push_back({EditKind::set, keys::keywords, *now});
        else removeKey(edits, keys::keywords);
    }
    text(keys::creator, &IptcInfo::creator);
    text(keys::copyright, &IptcInfo::copyright);
    text(keys::credit, &IptcInfo::credit);
    text(keys::source, &IptcInfo::source);
    text(keys::city, &IptcInfo::city);
    text(keys::state, &IptcInfo::state);
    text(keys::country, &IptcInfo::country);
}

// --- Applying them with exiv2 ----------------------------------------------------

bool hasKeyPrefix(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

ImageMetadataWriterError finalizeError() {
    return ImageMetadataWriterError(ImageMetadataWriterErrorCase::cannotFinalize);
}

ImageMetadataWriterError changedMeanwhileError() {
    ImageMetadataWriterError error(ImageMetadataWriterErrorCase::cannotReplace,
                                   "the file is no longer the one that was read");
    error.changedMeanwhile = true;
    return error;
}

void applyExifEdit(Exiv2::ExifData& exif, const MetadataKeyEdit& edit) {
    const bool group = edit.kind == EditKind::removeGroup;
    for (auto it = exif.begin(); it != exif.end();)
        it = (group ? hasKeyPrefix(it->key(), edit.key) : it->key() == edit.key) ? exif.erase(it) : std::next(it);
    if (edit.kind != EditKind::set) return;
    const Exiv2::ExifKey key(edit.key);
    if (hasKeyPrefix(edit.key, keys::gpsGroup) && exif.findKey(Exiv2::ExifKey(keys::gpsVersion)) == exif.end()) {
        // A GPS group the file did not have gets the version it is written in.
        auto version = Exiv2::Value::create(Exiv2::unsignedByte);
        version->read("2 3 0 0");
        exif.add(Exiv2::ExifKey(keys::gpsVersion), version.get());
    }
    auto value = Exiv2::Value::create(key.defaultTypeId());
    if (edit.values.size() != 1 || value->read(edit.values.front()) != 0) throw finalizeError();
    exif.add(key, value.get());
}

void applyXmpEdit(Exiv2::XmpData& xmp, const MetadataKeyEdit& edit) {
    const auto it = xmp.findKey(Exiv2::XmpKey(edit.key));
    if (it != xmp.end()) xmp.erase(it);
    if (edit.kind != EditKind::set) return;
    if (edit.values.size() != 1) throw finalizeError();
    xmp[edit.key] = edit.values.front();
}

bool isPlainAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; });
}

/// Marks the IPTC texts as UTF-8 before a text that is not plain ASCII goes
/// in; texts already there in ISO 8859-1 become UTF-8 with it, so every
/// reader takes them as they were meant.
void markIptcAsUtf8(std::vector<Exiv2::Iptcdatum>& datasets) {
    for (const auto& datum : datasets)
        if (datum.key() == keys::iptcCharacterSet && datum.toString() == keys::iptcUtf8Marker) return;
    std::erase_if(datasets, [](const Exiv2::Iptcdatum& datum) { return datum.key() == keys::iptcCharacterSet; });
    for (auto& datum : datasets)
        if (datum.typeId() == Exiv2::string && !ula::isValidUtf8(datum.toString()))
            datum.setValue(internal::textFromFile(datum.toString()));
    Exiv2::Iptcdatum marker{Exiv2::IptcKey(keys::iptcCharacterSet)};
    marker.setValue(keys::iptcUtf8Marker);
    datasets.push_back(marker);
}

void applyIptcEdits(Exiv2::IptcData& iptc, const KeyEdits& edits) {
    std::vector<Exiv2::Iptcdatum> datasets(iptc.begin(), iptc.end());
    bool utf8 = false;
    for (const auto& edit : edits) {
        if (edit.kind == EditKind::removeGroup) {
            datasets.clear();
            continue;
        }
        std::erase_if(datasets, [&](const Exiv2::Iptcdatum& datum) { return datum.key() == edit.key; });
        if (edit.kind != EditKind::set) continue;
        for (const auto& text : edit.values) {
            Exiv2::Iptcdatum datum{Exiv2::IptcKey(edit.key)};
            if (datum.setValue(text) != 0) throw finalizeError();
            datasets.push_back(datum);
            utf8 = utf8 || !isPlainAscii(text);
        }
    }
    if (utf8) markIptcAsUtf8(datasets);
    // Datasets in record and number order, as IPTC wants them; repeated
    // ones (keywords) keep their order.
    std::stable_sort(datasets.begin(), datasets.end(), [](const Exiv2::Iptcdatum& a, const Exiv2::Iptcdatum& b) {
        return std::pair(a.record(), a.tag()) < std::pair(b.record(), b.tag());
    });
    iptc.clear();
    for (const auto& datum : datasets) iptc.add(datum);
}

void applyEdits(Exiv2::Image& image, const KeyEdits& edits) {
    KeyEdits iptc;
    bool xmpChanged = false;
    for (const auto& edit : edits) {
        if (hasKeyPrefix(edit.key, "Exif.")) {
            applyExifEdit(image.exifData(), edit);
        } else if (hasKeyPrefix(edit.key, "Xmp.")) {
            applyXmpEdit(image.xmpData(), edit);
            xmpChanged = true;
        } else {
            iptc.push_back(edit);
        }
    }
    if (!iptc.empty()) applyIptcEdits(image.iptcData(), iptc);
    // Untouched XMP goes back as the very packet it came in.
    image.writeXmpFromPacket(!xmpChanged);
}

/// What the type must be able to write for `edits` and `required`.
MetadataWriteAccess neededAccess(const KeyEdits& edits, MetadataWriteAccess required) {
    MetadataWriteAccess needed = required;
    for (const auto& edit : edits) {
        needed.exif = needed.exif || hasKeyPrefix(edit.key, "Exif.");
        needed.iptc = needed.iptc || hasKeyPrefix(edit.key, "Iptc.");
        needed.xmp = needed.xmp || hasKeyPrefix(edit.key, "Xmp.");
    }
    return needed;
}

MetadataWriteAccess accessOfType(int imageType) {
    const auto writes = [imageType](Exiv2::MetadataId kind) {
        const auto mode = Exiv2::ImageFactory::checkMode(imageType, kind);
        return mode == Exiv2::amWrite || mode == Exiv2::amReadWrite;
    };
    return {.exif = writes(Exiv2::mdExif), .iptc = writes(Exiv2::mdIptc), .xmp = writes(Exiv2::mdXmp)};
}

// --- Reading the copy back ------------------------------------------------------

/// The values one key of the edits has in `image`, in the file's order
/// (several for repeated IPTC datasets; none for a key that is not there).
std::vector<std::string> valuesOfKey(Exiv2::Image& image, const std::string& key) {
    std::vector<std::string> values;
    const auto collect = [&](const auto& data) {
        for (const auto& datum : data)
            if (datum.key() == key) values.push_back(datum.toString());
    };
    if (hasKeyPrefix(key, "Exif.")) collect(image.exifData());
    else if (hasKeyPrefix(key, "Xmp.")) collect(image.xmpData());
    else collect(image.iptcData());
    return values;
}

/// True when some key of `image` starts with `prefix`.
bool holdsGroup(Exiv2::Image& image, const std::string& prefix) {
    const auto any = [&](const auto& data) {
        return std::any_of(data.begin(), data.end(), [&](const auto& datum) { return hasKeyPrefix(datum.key(), prefix); });
    };
    return any(image.exifData()) || any(image.iptcData()) || any(image.xmpData());
}

/// What the copy must hold after `edits`: each edited key with its values as
/// exiv2 holds them in `image` once the edits are in (none for a removed
/// key), and the removed groups that no set key of the edits falls in.
struct ExpectedValues {
    std::vector<std::pair<std::string, std::vector<std::string>>> keys;
    std::vector<std::string> removedGroups;
};

ExpectedValues expectedValues(Exiv2::Image& image, const KeyEdits& edits) {
    ExpectedValues expected;
    for (const auto& edit : edits) {
        if (edit.kind != EditKind::removeGroup) {
            expected.keys.emplace_back(edit.key, valuesOfKey(image, edit.key));
            continue;
        }
        const bool refilled = std::any_of(edits.begin(), edits.end(), [&](const MetadataKeyEdit& other) {
            return other.kind == EditKind::set && hasKeyPrefix(other.key, edit.key);
        });
        if (!refilled) expected.removedGroups.push_back(edit.key);
    }
    return expected;
}

/// True when `bytes`, parsed anew, hold what `expected` says.
bool holdsExpected(std::string_view bytes, const ExpectedValues& expected) {
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()),
                                               static_cast<long>(bytes.size()));
        image->readMetadata();
        for (const auto& [key, values] : expected.keys)
            if (valuesOfKey(*image, key) != values) return false;
        for (const auto& prefix : expected.removedGroups)
            if (holdsGroup(*image, prefix)) return false;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// --- Files --------------------------------------------------------------------

std::system_error errnoError() {
    return std::system_error(errno, std::generic_category());
}

/// The whole file behind `fd`, from its start.
std::string bytesOfFile(int fd) {
    std::string bytes;
    char buffer[1 << 16];
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw errnoError();
        if (got == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
}

/// The status of the file `path` leads to; false when there is none.
bool statusAt(const std::filesystem::path& path, struct stat& status) {
    return ::stat(path.c_str(), &status) == 0;
}

/// True when `path` still leads to the file `read` describes, unchanged:
/// the same inode on the same device, of the same size and modification
/// time (a second name given to it changes neither).
bool stillAsRead(const std::filesystem::path& path, const struct stat& read) {
    struct stat now{};
    return statusAt(path, now) && now.st_dev == read.st_dev && now.st_ino == read.st_ino &&
           now.st_size == read.st_size && now.st_mtim.tv_sec == read.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == read.st_mtim.tv_nsec;
}

/// True when the name `path` itself (not a link's target) is the inode `identity` describes.
bool namesInode(const std::filesystem::path& path, const struct stat& identity) {
    struct stat now{};
    return ::lstat(path.c_str(), &now) == 0 && now.st_dev == identity.st_dev && now.st_ino == identity.st_ino;
}

/// Removes the name `path` where it still is the inode `identity`
/// describes, so a file another program put there meanwhile stays.
void removeIfStill(const std::filesystem::path& path, const struct stat& identity) {
    if (namesInode(path, identity)) ::unlink(path.c_str());
}

/// Names of copies tried before a save gives up: copies of other saves of
/// the photo still running (another program's) or left by saves that were
/// cut short. A hundred of them beside one photo is a broken folder.
constexpr unsigned maxCopyNames = 100;

/// A file this save creates: made new under a name nothing was at (never
/// following or replacing anything), filled and flushed to the disk, and
/// removed again unless keep() is called, but only while its name still
/// leads to it. Throws std::system_error.
class NewFile {
public:
    /// Made at the first of names(0), names(1), ... (fewer than `bound`)
    /// where nothing is; EEXIST when all are taken.
    NewFile(const std::function<std::filesystem::path(unsigned)>& names, unsigned bound, mode_t mode) {
        const auto found = platform::claimFreeName([&](unsigned attempt) { return names(attempt).string(); }, bound,
                                                   [&](const std::string& candidate) {
                                                       fd = ::open(candidate.c_str(),
                                                                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                                                   mode);
                                                       return fd < 0 ? errno : 0;
                                                   });
        if (!found) throw std::system_error(found.error, std::generic_category());
        path_ = found.name;
        if (::fstat(fd, &identity_) != 0) {
            const std::system_error error = errnoError();
            ::close(fd);
            ::unlink(path_.c_str());
            throw error;
        }
    }
    /// Made at `path`; EEXIST when anything is there.
    NewFile(const std::filesystem::path& path, mode_t mode) : NewFile([&](unsigned) { return path; }, 1, mode) {}
    ~NewFile() {
        if (!kept) removeIfStill(path_, identity_);
        if (fd >= 0) ::close(fd);
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    void fill(std::string_view bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) throw errnoError();
            done += static_cast<std::size_t>(put);
        }
        if (::fsync(fd) != 0) throw errnoError();
    }
    /// What the file holds now, read through its own descriptor.
    std::string readBack() const { return bytesOfFile(fd); }
    /// Its stamp as it is now.
    ImageFileStamp stamp() const {
        struct stat now {};
        if (::fstat(fd, &now) != 0) throw errnoError();
        return internal::stampOf(now);
    }
    void close() {
        const int closing = fd;
        fd = -1;
        if (::close(closing) != 0) throw errnoError();
    }
    void keep() { kept = true; }
    const std::filesystem::path& path() const { return path_; }
    /// The file's device and inode, as made.
    const struct stat& identity() const { return identity_; }
    /// True while its name still leads to it (nothing was put over it).
    bool stillNamed() const { return namesInode(path_, identity_); }

private:
    std::filesystem::path path_;
    int fd = -1;
    struct stat identity_{};
    bool kept = false;
};

/// The new file exiv2 made in memory.
std::string_view writtenBytes(Exiv2::Image& image) {
    auto& io = image.io();
    return {reinterpret_cast<const char*>(io.mmap()), io.size()};
}

} // namespace

ImageMetadataWriterError::ImageMetadataWriterError(ImageMetadataWriterErrorCase errorCase,
                                                   std::optional<std::string> underlying, std::error_code systemError)
    : std::runtime_error(errorDescription(errorCase, underlying)), errorCase(errorCase),
      underlying(std::move(underlying)), systemError(systemError) {}

ImageMetadataWriteResult ImageMetadataWriter::write(const ImageMetadata& original, const ImageMetadata& edited,
                                                    const std::filesystem::path& url, MetadataWriteAccess required,
                                                    const std::optional<ImageFileStamp>& originalReadFrom) {
    try {
        ImageFileStamp writtenAs;
        if (!rewrite(url, changedProperties(original, edited), required, {}, originalReadFrom, &writtenAs)) return {};
        return {.written = true, .writtenAs = writtenAs};
    } catch (const ImageMetadataWriterError& error) {
        return {.error = error};
    }
}

std::vector<MetadataKeyEdit> ImageMetadataWriter::changedProperties(const ImageMetadata& original,
                                                                    const ImageMetadata& edited) {
    KeyEdits edits;
    cameraEdits(edits, original.camera, edited.camera);
    lensEdits(edits, original.lens, edited.lens);
    exposureEdits(edits, original.exposure, edited.exposure);
    dateEdits(edits, original.dateTime, edited.dateTime);
    gpsEdits(edits, original.gps, edited.gps);
    iptcEdits(edits, original.iptc, edited.iptc);
    if (original.rating != edited.rating) {
        if (edited.rating) setKey(edits, keys::rating, std::to_string(*edited.rating));
        else removeKey(edits, keys::rating);
    }
    textEdit(edits, keys::label, original.label, edited.label);
    return edits;
}

bool ImageMetadataWriter::rewrite(const std::filesystem::path& url, const std::vector<MetadataKeyEdit>& edits,
                                  MetadataWriteAccess required, const ImageSaveSteps& steps,
                                  const std::optional<ImageFileStamp>& readFrom, ImageFileStamp* writtenAs) {
    const auto passed = [&steps](ImageSaveStep step) {
        if (steps) steps(step);
    };
    using Case = ImageMetadataWriterErrorCase;
    if (!ImageMetadata::hasSupportedExtension(url.filename().string()))
        throw ImageMetadataWriterError(Case::unsupportedFormat);
    ula::initializeExiv2();

    // The file is read once; exiv2 makes the changed file from these bytes
    // in memory (as it does for files), and the copy beside the file is
    // written once.
    const internal::SaveGuard guard(url, [&] { passed(ImageSaveStep::waiting); });
    const internal::OpenedFile source(url);
    // The values to write were read from the file as `readFrom` describes
    // it: a file that is no longer that one gets none of them.
    if (readFrom && source.stamp() != *readFrom) throw changedMeanwhileError();
    struct stat read{};
    std::string original;
    Exiv2::Image::AutoPtr image;
    try {
        if (!source.isRegularFile() || ::fstat(source.descriptor(), &read) != 0)
            throw ImageMetadataWriterError(Case::cannotReadSource);
        original = bytesOfFile(source.descriptor());
        image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(original.data()),
                                          static_cast<long>(original.size()));
        image->readMetadata();
    } catch (const std::exception&) {
        throw ImageMetadataWriterError(Case::cannotReadSource);
    }
    passed(ImageSaveStep::read);
    const auto needed = neededAccess(edits, required), access = accessOfType(image->imageType());
    const MetadataWriteAccess missing{.exif = needed.exif && !access.exif,
                                      .iptc = needed.iptc && !access.iptc,
                                      .xmp = needed.xmp && !access.xmp};
    if (missing != MetadataWriteAccess{}) {
        ImageMetadataWriterError error(Case::cannotCreateDestination);
        error.missingAccess = missing;
        error.typeAccess = access;
        throw error;
    }
    if (edits.empty()) return false;

    std::optional<NewFile> copy;
    try {
        copy.emplace([&](unsigned attempt) { return temporaryPath(url, attempt); }, maxCopyNames, read.st_mode & 07777);
    } catch (const std::system_error& error) {
        throw ImageMetadataWriterError(Case::cannotCreateDestination, std::nullopt, error.code());
    }
    try {
        applyEdits(*image, edits);
        const auto expected = expectedValues(*image, edits);
        image->writeMetadata();
        copy->fill(writtenBytes(*image));
        if (writtenAs) *writtenAs = copy->stamp();
        if (!holdsExpected(copy->readBack(), expected)) {
            auto error = finalizeError();
            error.readBackDiffers = true;
            throw error;
        }
        copy->close();
    } catch (const ImageMetadataWriterError&) {
        throw;
    } catch (const std::system_error& error) {
        throw ImageMetadataWriterError(Case::cannotFinalize, std::nullopt, error.code());
    } catch (const std::exception&) {
        throw finalizeError();
    }
    passed(ImageSaveStep::copyWritten);
    // The photo is replaced only while its path leads to the file read, as
    // it was read: what another program put there, or wrote into it, since
    // stays, and a backup is made only of what was read.
    if (!stillAsRead(url, read)) throw changedMeanwhileError();
    std::optional<struct stat> madeBackup;
    try {
        madeBackup = backupIfNeeded(url, source, original);
    } catch (const std::system_error& error) {
        throw ImageMetadataWriterError(Case::cannotBackup, error.code().message(), error.code());
    }
    passed(ImageSaveStep::backedUp);
    const bool photoAsRead = stillAsRead(url, read);
    if (!photoAsRead || !copy->stillNamed()) {
        // Nothing changes: the backup of a photo no longer there goes too,
        // and a file put over the copy is not ours to move or remove.
        if (madeBackup) removeIfStill(backupPath(url), *madeBackup);
        if (!photoAsRead) throw changedMeanwhileError();
        throw ImageMetadataWriterError(Case::cannotReplace, "the copy is no longer the file written");
    }
    if (::rename(copy->path().c_str(), url.c_str()) != 0) {
        const std::error_code failure(errno, std::generic_category());
        throw ImageMetadataWriterError(Case::cannotReplace, failure.message(), failure);
    }
    // The folder is not flushed: until the rename reaches the disk the old
    // file is there, after it the new one, and both are whole (the copy was
    // flushed before; the backup is the old file's inode, named in the
    // journal before the rename, or a flushed copy). A flush would cost a
    // fifth of a save.
    copy->keep();
    return true;
}

std::optional<struct stat> ImageMetadataWriter::backupIfNeeded(const std::filesystem::path& url,
                                                               const internal::OpenedFile& source,
                                                               std::string_view bytesRead) {
    const auto backup = backupPath(url);
    struct stat existing{};
    if (statusAt(backup, existing) && S_ISREG(existing.st_mode)) return std::nullopt;
    struct stat opened{};
    if (::fstat(source.descriptor(), &opened) != 0) throw errnoError();
    if (::linkat(AT_FDCWD, source.path().c_str(), AT_FDCWD, backup.c_str(), AT_SYMLINK_FOLLOW) == 0) return opened;
    if (errno != EPERM && errno != EMLINK && errno != EXDEV && errno != EOPNOTSUPP && errno != ENOENT)
        throw errnoError();
    NewFile file(backup, opened.st_mode & 07777);
    file.fill(bytesRead);
    file.close();
    file.keep();
    return file.identity();
}

std::filesystem::path ImageMetadataWriter::temporaryPath(const std::filesystem::path& url, unsigned attempt) {
    const std::string name = url.filename().string();
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    const std::string number = attempt == 0 ? "" : std::to_string(attempt + 1) + ".";
    return url.parent_path() / (stem + ".exifedit." + number + extension);
}

std::filesystem::path ImageMetadataWriter::backupPath(const std::filesystem::path& url) {
    auto backup = url;
    backup += ".bak";
    return backup;
}

MetadataWriteAccess ImageMetadataWriter::writeAccess(const std::filesystem::path& url) {
    const internal::OpenedFile file(url);
    if (!file.isRegularFile()) return {};
    ula::initializeExiv2();
    try {
        return accessOfType(Exiv2::ImageFactory::getType(file.path()));
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace trovix::metadata
