/*
 * Turns design tokens and text roles into concrete Qt colours and fonts. A palette lookup first
 * reduces the palette to a dark flag, taken from the lightness of its window colour, and then
 * reads one half of the token's table row. Fonts are scaled from the caller's base font. Nothing
 * is cached, so a changed palette counts from the next call on.
 */
#include "OrvDesign/OrvColors.hpp"

#include <array>
#include <utility>

namespace orv::ui {

namespace {

/// Light and dark value of each token, in the order of OrvColor.
constexpr std::array<std::pair<QRgb, QRgb>, 11> orvColorTable{{
    {0xff2f5fd0, 0xff6f96f2}, // brand
    {0xffffffff, 0xff0d1526}, // onBrand
    {0xfff4f6fa, 0xff242830}, // surfaceElev
    {0xffd5dae3, 0xff3c424d}, // border
    {0xff3b82f6, 0xff7aa7ff}, // focus
    {0xff1a1d23, 0xffeceef2}, // text
    {0xff5c6470, 0xffa3aab5}, // textMuted
    {0xff8c939e, 0xff757c87}, // textFaint
    {0xff1f8a4c, 0xff4cc482}, // cSuccess
    {0xffb26a00, 0xfff0b44c}, // cWarning
    {0xffc62f2f, 0xfff07070}, // cDanger
}};

} // namespace

QColor orvColor(OrvColor token, bool dark) {
    // The enumerator's value is the row index, so a new token needs its row at the same position;
    // at() throws std::out_of_range past the last row.
    const auto& pair = orvColorTable.at(static_cast<std::size_t>(token));
    return QColor::fromRgba(dark ? pair.second : pair.first);
}

bool orvIsDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor orvColor(OrvColor token, const QPalette& palette) {
    return orvColor(token, orvIsDark(palette));
}

QFont orvFont(OrvTextRole role, const QFont& base) {
    QFont font = base;
    // pointSizeF() is -1 for a font sized in pixels; 10 then stands in, so h2 becomes 14 pt.
    const double size = base.pointSizeF() > 0 ? base.pointSizeF() : 10;
    switch (role) {
    case OrvTextRole::display:
        font.setPointSizeF(size * 1.8);
        font.setWeight(QFont::Bold);
        break;
    case OrvTextRole::h2:
        font.setPointSizeF(size * 1.4);
        font.setWeight(QFont::DemiBold);
        break;
    case OrvTextRole::h3:
        font.setPointSizeF(size * 1.15);
        font.setWeight(QFont::DemiBold);
        break;
    case OrvTextRole::body:
        break;
    case OrvTextRole::small:
        font.setPointSizeF(size * 0.88);
        break;
    case OrvTextRole::kicker:
        font.setPointSizeF(size * 0.8);
        font.setWeight(QFont::DemiBold);
        font.setCapitalization(QFont::AllUppercase);
        font.setLetterSpacing(QFont::PercentageSpacing, 106);
        break;
    }
    return font;
}

} // namespace orv::ui
