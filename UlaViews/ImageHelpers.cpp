/*
 * Reduces images to grey and to a 32-bit fingerprint for comparing them. averageHash shrinks the
 * image to 8 x 8, passes it through monochrome and compares pixels with their mean; a null image
 * yields no result in either function.
 */
#include "UlaViews/ImageHelpers.hpp"

#include <QColor>

#include <algorithm>
#include <cmath>

namespace ula::views {

QImage monochrome(const QImage& image) {
    if (image.isNull()) return {};
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    if (out.isNull()) return {};
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = row[x];
            // The weights add up to 1, so grey stays within 0 to 255; pure red gives 54.
            const int grey = static_cast<int>(std::lround(0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p)));
            row[x] = qRgba(grey, grey, grey, qAlpha(p));
        }
    }
    return out;
}

std::optional<std::uint32_t> averageHash(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    const QImage small =
        image.convertToFormat(QImage::Format_ARGB32).scaled(8, 8, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage grey = monochrome(small);
    if (grey.isNull() || grey.width() != 8 || grey.height() != 8) return std::nullopt;

    int values[64];
    int sum = 0;
    for (int i = 0; i < 64; ++i) {
        const QRgb p = grey.pixel(i % 8, i / 8);
        const double brightness = std::max({qRed(p), qGreen(p), qBlue(p)}) / 255.0; // HSB brightness
        values[i] = static_cast<int>(brightness * 255);
        sum += values[i];
    }
    const int average = sum / 64;
    std::uint32_t hash = 0;
    // Bit i stands for pixel (i % 8, i / 8), so bit 10 is column 2, row 1. The bits cover the
    // upper four rows, while the average counts all eight. An evenly coloured image sets all 32
    // bits, because equal counts as reached.
    for (int i = 0; i < 32; ++i)
        if (values[i] >= average) hash |= std::uint32_t{1} << i;
    return hash;
}

} // namespace ula::views
