#include "Trovix/metadata/internal/HeifMetadata.hpp"

#include <libheif/heif.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace trovix::metadata::internal {
namespace {

// Exif of a photograph takes tens of KiB, XMP a few; more is no camera's and
// is not read into memory.
constexpr std::size_t maxBlockBytes = 8 * 1024 * 1024;

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};

/// True when the first bytes of the file are those of a HEIF that libheif reads.
bool startsLikeHeif(const OpenedFile& file) {
    std::uint8_t head[64];
    ssize_t got;
    do got = ::pread(file.descriptor(), head, sizeof head, 0);
    while (got < 0 && errno == EINTR);
    return got >= 12 && heif_check_filetype(head, static_cast<int>(got)) == heif_filetype_yes_supported;
}

/// The bytes of one metadata block; nothing when it is too large or can't be read.
std::optional<std::vector<std::uint8_t>> blockBytes(const heif_image_handle* handle, heif_item_id id) {
    const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
    if (size == 0 || size > maxBlockBytes) return std::nullopt;
    std::vector<std::uint8_t> bytes(size);
    if (heif_image_handle_get_metadata(handle, id, bytes.data()).code != heif_error_Ok) return std::nullopt;
    return bytes;
}

/// An Exif block: four bytes (big-endian) that give the distance from their
/// end to the TIFF header, then the header ("Exif\0\0" often stands between).
void decodeExif(const std::vector<std::uint8_t>& block, Exiv2::ExifData& exif) {
    if (block.size() < 4) return;
    const std::size_t offset = (std::size_t(block[0]) << 24) | (std::size_t(block[1]) << 16) |
                               (std::size_t(block[2]) << 8) | std::size_t(block[3]);
    if (offset > block.size() - 4 || block.size() - 4 - offset < 8) return;
    const std::uint8_t* tiff = block.data() + 4 + offset;
    const bool intel = std::memcmp(tiff, "II*\0", 4) == 0, motorola = std::memcmp(tiff, "MM\0*", 4) == 0;
    if (!intel && !motorola) return;
    Exiv2::ExifData decoded;
    try {
        Exiv2::ExifParser::decode(decoded, tiff, static_cast<std::uint32_t>(block.size() - 4 - offset));
    } catch (const std::exception&) {
        return;
    }
    exif = std::move(decoded);
}

void decodeXmp(const std::vector<std::uint8_t>& block, Exiv2::XmpData& xmp) {
    Exiv2::XmpData decoded;
    try {
        if (Exiv2::XmpParser::decode(decoded, std::string(block.begin(), block.end())) != 0) return;
    } catch (const std::exception&) {
        return;
    }
    xmp = std::move(decoded);
}

} // namespace

std::optional<HeifMetadata> readHeifMetadata(const OpenedFile& file) {
    if (!file.isRegularFile() || !startsLikeHeif(file)) return std::nullopt;
    const std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context) return std::nullopt;
    // The descriptor's name: libheif reads exactly the file that was checked.
    if (heif_context_read_from_file(context.get(), file.path().c_str(), nullptr).code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* primary = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok) return std::nullopt;
    const std::unique_ptr<heif_image_handle, HandleRelease> handle(primary);

    HeifMetadata metadata;
    metadata.width = heif_image_handle_get_width(handle.get());
    metadata.height = heif_image_handle_get_height(handle.get());
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle.get(), nullptr);
    if (count <= 0) return metadata;
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    const int listed = heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), nullptr, ids.data(), count);
    ids.resize(static_cast<std::size_t>(std::max(listed, 0)));
    bool haveExif = false, haveXmp = false;
    for (const heif_item_id id : ids) {
        const std::string type = heif_image_handle_get_metadata_type(handle.get(), id);
        const std::string content = heif_image_handle_get_metadata_content_type(handle.get(), id);
        const bool isExif = type == "Exif", isXmp = type == "mime" && content == "application/rdf+xml";
        // The first block of each kind is the image's; later ones are not looked at.
        if ((isExif && haveExif) || (isXmp && haveXmp) || (!isExif && !isXmp)) continue;
        const auto bytes = blockBytes(handle.get(), id);
        if (!bytes) continue;
        if (isExif) {
            decodeExif(*bytes, metadata.exif);
            haveExif = true;
        } else {
            decodeXmp(*bytes, metadata.xmp);
            haveXmp = true;
        }
    }
    return metadata;
}

} // namespace trovix::metadata::internal
