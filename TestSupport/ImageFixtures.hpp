#pragma once
// Builders and inspectors of image files for the image metadata tests and
// benches: pictures drawn by Magick++ (HEIC photos encoded by libheif),
// metadata planted into them by exiv2,
// and exiv2's view of a file's metadata and Magick++'s of its pixels, to
// compare a file before and after a change. Every function throws
// std::runtime_error when it can't do its work.

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

/// A colour gradient of `width` × `height` pixels in the format of the
/// file's extension (.jpg, .png, .tif, .webp, .gif, .bmp, ...).
void writePicture(const std::filesystem::path& file, int width = 64, int height = 48);
/// The same with noise over it, so that it compresses about as a photograph
/// does (a 1600 × 1200 JPEG takes about a megabyte).
void writePhotoLikePicture(const std::filesystem::path& file, int width, int height);

/// One metadata value as exiv2 names and writes it: the key
/// ("Exif.Photo.FNumber", "Iptc.Application2.Keywords", "Xmp.xmp.Rating"),
/// the value in exiv2's text form ("28/10", "200 400", "Beach") and,
/// when the key's usual type is not wanted, exiv2's type name ("Ascii",
/// "Short", "Rational", ...).
struct PlantedValue {
    std::string key;
    std::string value;
    std::string type = {};
};

/// Adds `values` to the metadata of the picture `file`, in order; a value of
/// an IPTC key that is planted twice adds a second dataset.
void plantMetadata(const std::filesystem::path& file, const std::vector<PlantedValue>& values);

/// A HEIC photo of `width` × `height` pixels (HEVC, encoded by libheif) whose
/// primary image carries, as a camera writes them, an Exif block of the
/// planted Exif values ("Exif\0\0" before the TIFF header) and an XMP
/// packet of the planted Xmp values (none when no value is of its kind).
/// exiv2 can't write into HEIF files, so the values come at creation.
void writeHeicPhoto(const std::filesystem::path& file, const std::vector<PlantedValue>& values, int width = 64,
                    int height = 48);

/// Every metadata value of `file` that exiv2 reads, one line each,
/// "key type count value", sorted by key (values of one key in the file's
/// order). Tags that only say where things are (ExifTag, GPSTag,
/// StripOffsets, ...) or carry a TIFF's IPTC and XMP blocks, which change
/// whenever anything is written, are left out.
std::vector<std::string> metadataDump(const std::filesystem::path& file);

/// A digest of the decoded pixels of `file`: equal digests, equal pictures.
std::string pixelSignature(const std::filesystem::path& file);

} // namespace testsupport
