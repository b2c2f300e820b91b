// libFuzzer target: what is read from pictures. The first byte picks the
// reader:
//   0  an image file, its metadata read as the editors and the detail pane
//      read it (exiv2, the HEIF blocks through libheif, the picture's header)
//   1  a picture whose codes the canvas reads (zxing-cpp): the next byte is
//      its width, the rest its gray pixels row by row
//
// Beyond "no crash":
//   - metadata is read or is nothing, and never throws; every text in it is
//     UTF-8; a group it holds has a field (a group with none is absent); a
//     position has both latitude and longitude; sizes are positive;
//   - the codes are lines "[" symbology "] " payload, UTF-8, ending with a
//     line feed, the payload not empty.
#include "FuzzSupport.hpp"
#include "Trovix/metadata/ImageMetadata.hpp"
#include "Trovix/processing/Bitmap.hpp"
#include "Trovix/processing/internal/BarcodeReading.hpp"
#include "UlaTools/Utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace trovix::metadata;
using fuzzsupport::check;

namespace {

void checkText(const std::optional<std::string>& text) {
    if (text) check(ula::isValidUtf8(*text));
}

void checkTexts(std::initializer_list<const std::optional<std::string>*> texts) {
    for (const auto* text : texts) checkText(*text);
}

template <class... Fields> bool anyPresent(const Fields&... fields) {
    return (fields.has_value() || ...);
}

void readMetadata(std::string_view bytes) {
    const auto file = fuzzsupport::scratch() / "picture";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const auto metadata = ImageMetadata::read(file);
    if (!metadata) return;
    if (const auto& c = metadata->camera) {
        check(anyPresent(c->make, c->model, c->software, c->serialNumber));
        checkTexts({&c->make, &c->model, &c->software, &c->serialNumber});
    }
    if (const auto& l = metadata->lens) {
        check(anyPresent(l->make, l->model, l->focalLength, l->focalLengthIn35mm));
        checkTexts({&l->make, &l->model});
    }
    if (const auto& e = metadata->exposure)
        check(anyPresent(e->iso, e->aperture, e->shutterSpeed, e->exposureBias, e->flash, e->meteringMode,
                         e->whiteBalance));
    if (const auto& d = metadata->dateTime) {
        check(anyPresent(d->original, d->digitized, d->modified, d->offsetOriginal));
        checkText(d->offsetOriginal);
    }
    if (const auto& g = metadata->gps) check(g->latitude && g->longitude);
    if (const auto& i = metadata->iptc) {
        check(anyPresent(i->title, i->caption, i->keywords, i->creator, i->copyright, i->credit, i->source, i->city,
                         i->state, i->country));
        checkTexts({&i->title, &i->caption, &i->creator, &i->copyright, &i->credit, &i->source, &i->city, &i->state,
                    &i->country});
        if (i->keywords)
            for (const auto& keyword : *i->keywords) check(ula::isValidUtf8(keyword));
    }
    checkTexts({&metadata->label, &metadata->colorSpace});
    if (metadata->pixelWidth) check(*metadata->pixelWidth > 0);
    if (metadata->pixelHeight) check(*metadata->pixelHeight > 0);
}

void readCodes(std::string_view bytes) {
    if (bytes.empty()) return;
    const int width = 1 + static_cast<unsigned char>(bytes[0]);
    bytes.remove_prefix(1);
    const int height = static_cast<int>(bytes.size() / static_cast<std::size_t>(width));
    if (height == 0) return;
    trovix::processing::Bitmap picture;
    picture.width = width;
    picture.height = height;
    picture.rgba.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * static_cast<std::size_t>(height); ++i) {
        const auto gray = static_cast<std::uint8_t>(bytes[i]);
        picture.rgba.insert(picture.rgba.end(), {gray, gray, gray, 255});
    }
    const std::string lines = trovix::processing::internal::barcodeLines(picture);
    check(ula::isValidUtf8(lines));
    if (lines.empty()) return;
    // A payload may hold line feeds of its own (a contact card does).
    const auto close = lines.find("] ");
    check(lines.front() == '[' && close != std::string::npos && close > 1 && lines.size() > close + 3);
    check(lines.back() == '\n');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzsupport::readWithPicked({readMetadata, readCodes}, data, size);
}
