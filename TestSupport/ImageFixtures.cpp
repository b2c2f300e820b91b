#include "TestSupport/ImageFixtures.hpp"

#include <Magick++.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace testsupport {
namespace {

void prepareImageLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        Magick::InitializeMagick(nullptr);
        Exiv2::XmpParser::initialize();
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

Exiv2::Value::AutoPtr valueOf(Exiv2::TypeId type, const std::string& text) {
    auto value = Exiv2::Value::create(type);
    if (value->read(text) != 0) throw std::runtime_error("not a value of its type: " + text);
    return value;
}

Exiv2::TypeId typeOr(const std::string& name, Exiv2::TypeId usual) {
    if (name.empty()) return usual;
    const auto type = Exiv2::TypeInfo::typeId(name);
    if (type == Exiv2::invalidTypeId) throw std::runtime_error("no exiv2 type " + name);
    return type;
}

/// Tags that say where things are in the file, or carry the IPTC and XMP
/// blocks of a TIFF (dumped in their own right): they change with any write.
bool isLayoutTag(const std::string& key) {
    for (const char* layout : {"Exif.Image.ExifTag", "Exif.Image.GPSTag", "Exif.Photo.InteroperabilityTag",
                               "Exif.Thumbnail.JPEGInterchangeFormat", "Exif.Image.StripOffsets",
                               "Exif.Image.TileOffsets", "Exif.Image.XMLPacket", "Exif.Image.IPTCNAA"})
        if (key == layout) return true;
    return false;
}

} // namespace

namespace {

void writeGradient(const std::filesystem::path& file, int width, int height, bool noisy) {
    prepareImageLibraries();
    try {
        Magick::Image picture;
        picture.size(Magick::Geometry(static_cast<std::size_t>(width), static_cast<std::size_t>(height)));
        picture.read("gradient:#2060c0-#e0a040");
        if (noisy) picture.addNoise(Magick::GaussianNoise);
        if (file.extension() == ".gif") {
            // Dithering a gradient into a palette takes ImageMagick a second.
            picture.quantizeDither(false);
            picture.quantizeColors(32);
            picture.quantize();
        }
        picture.write(file.string());
    } catch (const Magick::Exception& error) {
        throw std::runtime_error("writePicture " + file.string() + ": " + error.what());
    }
}

} // namespace

void writePicture(const std::filesystem::path& file, int width, int height) {
    writeGradient(file, width, height, false);
}

void writePhotoLikePicture(const std::filesystem::path& file, int width, int height) {
    writeGradient(file, width, height, true);
}

void plantMetadata(const std::filesystem::path& file, const std::vector<PlantedValue>& values) {
    prepareImageLibraries();
    try {
        auto image = Exiv2::ImageFactory::open(file.string());
        image->readMetadata();
        for (const auto& planted : values) {
            const std::string family = planted.key.substr(0, planted.key.find('.'));
            if (family == "Exif") {
                const Exiv2::ExifKey key(planted.key);
                auto& exif = image->exifData();
                if (const auto it = exif.findKey(key); it != exif.end()) exif.erase(it);
                exif.add(key, valueOf(typeOr(planted.type, key.defaultTypeId()), planted.value).get());
            } else if (family == "Iptc") {
                const Exiv2::IptcKey key(planted.key);
                const auto usual = Exiv2::IptcDataSets::dataSetType(key.tag(), key.record());
                image->iptcData().add(key, valueOf(typeOr(planted.type, usual), planted.value).get());
            } else if (family == "Xmp") {
                image->xmpData().add(Exiv2::XmpKey(planted.key),
                                     valueOf(typeOr(planted.type, Exiv2::xmpText), planted.value).get());
            } else {
                throw std::runtime_error("no metadata key: " + planted.key);
            }
        }
        image->writeMetadata();
    } catch (const Exiv2::AnyError& error) {
        throw std::runtime_error("plantMetadata " + file.string() + ": " + error.what());
    }
}

std::vector<std::string> metadataDump(const std::filesystem::path& file) {
    prepareImageLibraries();
    try {
        auto image = Exiv2::ImageFactory::open(file.string());
        image->readMetadata();
        std::vector<std::string> lines;
        const auto add = [&](const auto& datum) {
            if (isLayoutTag(datum.key())) return;
            lines.push_back(datum.key() + " " + datum.typeName() + " " + std::to_string(datum.count()) + " " +
                            datum.toString());
        };
        for (const auto& datum : image->exifData()) add(datum);
        for (const auto& datum : image->iptcData()) add(datum);
        for (const auto& datum : image->xmpData()) add(datum);
        std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
            return a.substr(0, a.find(' ')) < b.substr(0, b.find(' '));
        });
        return lines;
    } catch (const Exiv2::AnyError& error) {
        throw std::runtime_error("metadataDump " + file.string() + ": " + error.what());
    }
}

std::string pixelSignature(const std::filesystem::path& file) {
    prepareImageLibraries();
    try {
        Magick::Image picture(file.string());
        return picture.signature(true);
    } catch (const Magick::Exception& error) {
        throw std::runtime_error("pixelSignature " + file.string() + ": " + error.what());
    }
}

} // namespace testsupport
