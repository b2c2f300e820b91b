/*
 * Makes picture files for tests and reads them back: Magick++ draws the gradients, libheif encodes
 * the HEIC photos, and exiv2 puts metadata in and takes it out. Planted values go through
 * addPlanted in both cases: plantMetadata merges them into what the file already holds, while
 * writeHeicPhoto encodes them into blocks of a new file. The work that needs a library starts with
 * prepareImageLibraries, whose effect is shared by the whole process. Exceptions of exiv2 and
 * Magick++ are caught at the outer functions and thrown again as std::runtime_error naming the
 * file.
 */
#include "TestSupport/ImageFixtures.hpp"

#include <Magick++.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace testsupport {
namespace {

// The flag is static, so the setup runs once however many functions or threads arrive here, and
// later arrivals wait until it is done. Should the setup throw, the flag stays unset and the next
// call tries again.
void prepareImageLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        Magick::InitializeMagick(nullptr);
        Exiv2::XmpParser::initialize();
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

// exiv2 reports text it can't parse by a non-zero result, not by an exception, so the result is
// checked here. The returned pointer owns the value; callers lend it to exiv2's add, which stores
// a copy.
Exiv2::Value::AutoPtr valueOf(Exiv2::TypeId type, const std::string& text) {
    auto value = Exiv2::Value::create(type);
    if (value->read(text) != 0) throw std::runtime_error("not a value of its type: " + text);
    return value;
}

// An empty name selects `usual`; an unknown one throws, so that a misspelt type does not fall back
// to the usual type unnoticed.
Exiv2::TypeId typeOr(const std::string& name, Exiv2::TypeId usual) {
    if (name.empty()) return usual;
    const auto type = Exiv2::TypeInfo::typeId(name);
    if (type == Exiv2::invalidTypeId) throw std::runtime_error("no exiv2 type " + name);
    return type;
}

/// Tags that say where things are in the file, or carry the IPTC and XMP
/// blocks of a TIFF (dumped in their own right): they change with any write.
bool isLayoutTag(const std::string& key) {
    // Keys are compared whole: a tag of the same name in another group, such as
    // Exif.SubImage1.StripOffsets, is not on the list and stays in the dump.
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
        // The size has to be set before the read: "gradient:" is drawn by ImageMagick, not loaded,
        // and takes its dimensions from here.
        picture.size(Magick::Geometry(static_cast<std::size_t>(width), static_cast<std::size_t>(height)));
        picture.read("gradient:#2060c0-#e0a040");
        if (noisy) picture.addNoise(Magick::GaussianNoise);
        if (file.extension() == ".gif") {
            // Dithering a gradient into a palette takes ImageMagick a second.
            picture.quantizeDither(false);
            picture.quantizeColors(32);
            picture.quantize();
        }
        // ImageMagick picks the format from the extension of the name.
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

namespace {

/// Adds `values` to exiv2's model of a file's metadata (or of blocks about to
/// be encoded).
void addPlanted(Exiv2::ExifData& exifData, Exiv2::IptcData& iptcData, Exiv2::XmpData& xmpData,
                const std::vector<PlantedValue>& values) {
    for (const auto& planted : values) {
        // The family is the text before the first dot. A key without a dot yields the whole key
        // here, so "Rating" ends in the exception below.
        const std::string family = planted.key.substr(0, planted.key.find('.'));
        if (family == "Exif") {
            const Exiv2::ExifKey key(planted.key);
            // An Exif value replaces the one already there, since add would otherwise append a
            // second entry under the same key. The IPTC branch leaves this out on purpose: its
            // datasets may repeat.
            if (const auto it = exifData.findKey(key); it != exifData.end()) exifData.erase(it);
            exifData.add(key, valueOf(typeOr(planted.type, key.defaultTypeId()), planted.value).get());
        } else if (family == "Iptc") {
            const Exiv2::IptcKey key(planted.key);
            // The usual type of an IPTC value depends on the dataset and its record together, so
            // both are passed.
            const auto usual = Exiv2::IptcDataSets::dataSetType(key.tag(), key.record());
            iptcData.add(key, valueOf(typeOr(planted.type, usual), planted.value).get());
        } else if (family == "Xmp") {
            xmpData.add(Exiv2::XmpKey(planted.key), valueOf(typeOr(planted.type, Exiv2::xmpText), planted.value).get());
        } else {
            throw std::runtime_error("no metadata key: " + planted.key);
        }
    }
}

// libheif reports failure in a returned struct, so each call that returns one is wrapped in this
// check.
void checked(heif_error error, const std::filesystem::path& file) {
    if (error.code != heif_error_Ok) throw std::runtime_error("writeHeicPhoto " + file.string() + ": " + error.message);
}

} // namespace

void plantMetadata(const std::filesystem::path& file, const std::vector<PlantedValue>& values) {
    prepareImageLibraries();
    try {
        auto image = Exiv2::ImageFactory::open(file.string());
        // Reading comes first because writeMetadata writes exiv2's whole model: without it the
        // file would keep the planted values and lose those it had.
        image->readMetadata();
        addPlanted(image->exifData(), image->iptcData(), image->xmpData(), values);
        image->writeMetadata();
    } catch (const Exiv2::AnyError& error) {
        throw std::runtime_error("plantMetadata " + file.string() + ": " + error.what());
    }
}

void writeHeicPhoto(const std::filesystem::path& file, const std::vector<PlantedValue>& values, int width,
                    int height) {
    prepareImageLibraries();
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
    try {
        addPlanted(exif, iptc, xmp, values);
    } catch (const Exiv2::AnyError& error) {
        throw std::runtime_error("writeHeicPhoto " + file.string() + ": " + error.what());
    }
    // Checked before any libheif object exists, so a list with an IPTC value fails without a file
    // being made.
    if (!iptc.empty()) throw std::runtime_error("writeHeicPhoto: HEIF files hold no IPTC");

    // Each libheif object goes into a guard right after the call that makes it, so a later throw
    // from checked releases it. The guards are destroyed in reverse order, the context last.
    const std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
    heif_encoder* rawEncoder = nullptr;
    checked(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder), file);
    const std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(rawEncoder, heif_encoder_release);
    heif_image* rawPicture = nullptr;
    checked(heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawPicture), file);
    const std::unique_ptr<heif_image, void (*)(const heif_image*)> picture(rawPicture, heif_image_release);
    checked(heif_image_add_plane(picture.get(), heif_channel_interleaved, width, height, 8), file);
    int stride = 0;
    std::uint8_t* pixels = heif_image_get_plane(picture.get(), heif_channel_interleaved, &stride);
    // The gradient of writePicture, from #2060c0 at the top to #e0a040 at the bottom.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The share runs from 0 in the first row to 255 in the last; a picture one row high
            // would divide by zero and gets 0. Row 24 of 48 has 255 * 24 / 47 = 130, hence red 32
            // + 192 * 130 / 255 = 129.
            const int share = height > 1 ? 255 * y / (height - 1) : 0;
            // Rows lie `stride` bytes apart, which may be more than width * 3.
            std::uint8_t* pixel = pixels + y * stride + x * 3;
            pixel[0] = static_cast<std::uint8_t>(0x20 + (0xe0 - 0x20) * share / 255);
            pixel[1] = static_cast<std::uint8_t>(0x60 + (0xa0 - 0x60) * share / 255);
            pixel[2] = static_cast<std::uint8_t>(0xc0 + (0x40 - 0xc0) * share / 255);
        }
    heif_image_handle* rawHandle = nullptr;
    // The picture is encoded before the metadata is added, because the blocks below are attached
    // to the handle this call returns.
    checked(heif_context_encode_image(context.get(), picture.get(), encoder.get(), nullptr, &rawHandle), file);
    const std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(rawHandle,
                                                                                         heif_image_handle_release);
    if (!exif.empty()) {
        Exiv2::Blob tiff;
        Exiv2::ExifParser::encode(tiff, Exiv2::bigEndian, exif);
        std::vector<std::uint8_t> block{'E', 'x', 'i', 'f', 0, 0};
        block.insert(block.end(), tiff.begin(), tiff.end());
        checked(heif_context_add_exif_metadata(context.get(), handle.get(), block.data(), static_cast<int>(block.size())),
                file);
    }
    if (!xmp.empty()) {
        std::string packet;
        if (Exiv2::XmpParser::encode(packet, xmp) != 0) throw std::runtime_error("writeHeicPhoto: XMP not encoded");
        checked(heif_context_add_XMP_metadata(context.get(), handle.get(), packet.data(), static_cast<int>(packet.size())),
                file);
    }
    // The file is first touched here, after all steps that can fail in memory.
    checked(heif_context_write_to_file(context.get(), file.c_str()), file);
}

std::vector<std::string> metadataDump(const std::filesystem::path& file) {
    prepareImageLibraries();
    try {
        auto image = Exiv2::ImageFactory::open(file.string());
        image->readMetadata();
        std::vector<std::string> lines;
        // Generic, because the three families have datum types of their own that share these
        // accessors.
        const auto add = [&](const auto& datum) {
            if (isLayoutTag(datum.key())) return;
            lines.push_back(datum.key() + " " + datum.typeName() + " " + std::to_string(datum.count()) + " " +
                            datum.toString());
        };
        for (const auto& datum : image->exifData()) add(datum);
        for (const auto& datum : image->iptcData()) add(datum);
        for (const auto& datum : image->xmpData()) add(datum);
        // Compares the key alone, the text before the first space, and keeps equal keys in place:
        // keywords read as "Sea", "Beach" stay in that order, where sorting whole lines would swap
        // them.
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
        // `true` has the digest computed from the pixels again instead of taking one the image may
        // already carry.
        return picture.signature(true);
    } catch (const Magick::Exception& error) {
        throw std::runtime_error("pixelSignature " + file.string() + ": " + error.what());
    }
}

} // namespace testsupport
