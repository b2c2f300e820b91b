/*
 * Turns palette roles, status choices and hex text into QColor values, and finds mixes of two
 * colours that stay legible. The legibility work is one chain: readableOn passes the palette's
 * text colour to nearestReaching, which walks towards it through mixed and tests each candidate
 * with contrastRatio. The colours are worked out afresh at each call and nothing is stored here,
 * so a caller that keeps a result has to ask again after a change of look.
 */
#include "UlaViews/ColorHelpers.hpp"

#include "UlaViews/StylePalette.hpp"

#include <QGuiApplication>
#include <QPalette>
#include <QString>

#include <algorithm>
#include <cmath>

namespace ula::views {
namespace {

int hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

} // namespace

QColor windowBackground() {
    return QGuiApplication::palette().color(QPalette::Window);
}

QColor underPageBackground() {
    QColor c = QGuiApplication::palette().color(QPalette::Mid);
    c.setAlphaF(0.5f);
    return c;
}

QColor controlBackground() {
    return QGuiApplication::palette().color(QPalette::Base);
}

QColor statusColor(StatusColor which, const QPalette& palette) {
    const bool dark = colorSchemeOf(palette) == viewmodels::ColorScheme::dark;
    switch (which) {
    case StatusColor::green:
        return toQColor(dark ? viewmodels::statusColors::greenDark : viewmodels::statusColors::greenLight);
    case StatusColor::orange:
        return toQColor(dark ? viewmodels::statusColors::orangeDark : viewmodels::statusColors::orangeLight);
    case StatusColor::red:
        return toQColor(dark ? viewmodels::statusColors::redDark : viewmodels::statusColors::redLight);
    }
    // Reached only by a value outside the three enumerators; the result is then an invalid QColor.
    return {};
}

QColor statusColor(StatusColor which) {
    return statusColor(which, QGuiApplication::palette());
}

QColor readableOn(const QColor& color, const QColor& surface, const QPalette& palette) {
    // The text colour is the far end of the walk, so it is also the answer when no earlier mix
    // reaches textContrast, even if it misses that contrast itself.
    return nearestReaching(color, palette.color(QPalette::WindowText), {surface}, textContrast);
}

QColor faintBlack() {
    QColor c(Qt::black);
    c.setAlphaF(0.2f);
    return c;
}

QColor black(std::uint8_t alpha) {
    return QColor::fromRgb(0, 0, 0, alpha);
}

QColor colorFromHex(std::string_view hex) {
    const QString text = QString::fromUtf8(hex.data(), static_cast<qsizetype>(hex.size()));
    qsizetype begin = 0, end = text.size();
    while (begin < end && !text[begin].isLetterOrNumber()) ++begin;
    while (end > begin && !text[end - 1].isLetterOrNumber()) --end;
    const QStringView trimmed = QStringView(text).mid(begin, end - begin);

    std::uint64_t value = 0;
    for (const QChar c : trimmed) {
        const int digit = hexDigit(c.unicode());
        // Digits after the first non-hex character are dropped, but the length still counts them:
        // "12G" reads 0x12 as a three-digit form, which gives red 0, green 17, blue 34.
        if (digit < 0) break;
        // More than 16 digits shift the oldest out of the unsigned value, which is harmless
        // because such a length ends in the default case.
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }

    int a = 255, r = 0, g = 0, b = 0;
    switch (trimmed.size()) {
    case 8:
        // Alpha comes first: "80FF0000" is red at alpha 128.
        a = (value >> 24) & 0xFF;
        r = (value >> 16) & 0xFF;
        g = (value >> 8) & 0xFF;
        b = value & 0xFF;
        break;
    case 6:
        r = (value >> 16) & 0xFF;
        g = (value >> 8) & 0xFF;
        b = value & 0xFF;
        break;
    case 3:
        // Times 17 repeats the digit, so F becomes 255 and 8 becomes 136: "#F80" gives 255, 136,
        // 0.
        r = ((value >> 8) & 0xF) * 17;
        g = ((value >> 4) & 0xF) * 17;
        b = (value & 0xF) * 17;
        break;
    default:
        break;
    }
    return QColor::fromRgb(r, g, b, a);
}

double contrastRatio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& color) {
        // Undoes the sRGB transfer curve, since luminance is a weighted sum of linear light, not
        // of the stored channel values.
        const auto linear = [](double channel) {
            return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
        };
        const QColor rgb = color.toRgb();
        return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // Putting the lighter colour on top makes the order of the arguments irrelevant, and 0.05
    // keeps the divisor above zero: white on black is 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Alpha is mixed like the other channels. The share is not clamped, so callers keep it within 0 to
// 1.
QColor mixed(const QColor& from, const QColor& to, double share) {
    const QColor a = from.toRgb(), b = to.toRgb();
    const auto mix = [share](double x, double y) { return x + (y - x) * share; };
    return QColor::fromRgbF(
        static_cast<float>(mix(a.redF(), b.redF())), static_cast<float>(mix(a.greenF(), b.greenF())),
        static_cast<float>(mix(a.blueF(), b.blueF())), static_cast<float>(mix(a.alphaF(), b.alphaF())));
}

QColor nearestReaching(const QColor& from, const QColor& to, std::initializer_list<QColor> backgrounds,
                       double minimumContrast) {
    constexpr int steps = 20;
    // Step 0 is `from` unchanged and step 19 is a share of 0.95; `to` itself is returned untested.
    // With no backgrounds the test holds at once and `from` comes back.
    for (int step = 0; step < steps; ++step) {
        const QColor candidate = mixed(from, to, static_cast<double>(step) / steps);
        if (std::all_of(backgrounds.begin(), backgrounds.end(), [&](const QColor& background) {
                return contrastRatio(candidate, background) >= minimumContrast;
            }))
            return candidate;
    }
    return to;
}

} // namespace ula::views
