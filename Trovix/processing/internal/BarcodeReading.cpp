// Barcodes and QR codes in a picture — see BarcodeReading.hpp.
#define ZX_USE_UTF8 1
#include "Trovix/processing/internal/BarcodeReading.hpp"

#include <ZXing/ReadBarcode.h>

#include <exception>

namespace trovix::processing::internal {
namespace {

// The symbology names the canvas shows, one per barcode format we read.
std::string symbologyName(ZXing::BarcodeFormat format) {
    using F = ZXing::BarcodeFormat;
    switch (format) {
    case F::Aztec:
        return "Aztec";
    case F::Codabar:
        return "Codabar";
    case F::Code39:
        return "Code39";
    case F::Code93:
        return "Code93";
    case F::Code128:
        return "Code128";
    case F::DataBar:
        return "GS1DataBar";
    case F::DataBarExpanded:
        return "GS1DataBarExpanded";
    case F::DataMatrix:
        return "DataMatrix";
    case F::EAN8:
        return "EAN8";
    case F::EAN13:
        return "EAN13";
    case F::UPCA:
        return "EAN13"; // UPC-A is EAN-13 with a leading zero
    case F::ITF:
        return "ITF14";
    case F::MaxiCode:
        return "MaxiCode";
    case F::PDF417:
        return "PDF417";
    case F::QRCode:
        return "QR";
    case F::UPCE:
        return "UPCE";
    default:
        return ZXing::ToString(format);
    }
}

// Every format zxing-cpp reads but Micro QR: the 1.4 reader's Micro QR
// sampler ends the process on an assertion for some pictures (an edge line
// fitted through too few points), and the canvas hands it any region of any
// document.
constexpr auto readFormats = ZXing::BarcodeFormat::LinearCodes | ZXing::BarcodeFormat::Aztec |
                             ZXing::BarcodeFormat::DataMatrix | ZXing::BarcodeFormat::MaxiCode |
                             ZXing::BarcodeFormat::PDF417 | ZXing::BarcodeFormat::QRCode;

} // namespace

std::string barcodeLines(const Bitmap& image) {
    std::string lines;
    if (image.empty()) return lines;
    try {
        ZXing::ImageView view(image.rgba.data(), image.width, image.height, ZXing::ImageFormat::RGBX);
        ZXing::DecodeHints hints;
        hints.setFormats(readFormats);
        for (const auto& barcode : ZXing::ReadBarcodes(view, hints)) {
            if (!barcode.isValid()) continue;
            const auto payload = barcode.text();
            if (payload.empty()) continue;
            lines += "[" + symbologyName(barcode.format()) + "] " + payload + "\n";
        }
    } catch (const std::exception&) {
        // A failure of the reader gives no codes; the caller's text lines still count.
    }
    return lines;
}

} // namespace trovix::processing::internal
