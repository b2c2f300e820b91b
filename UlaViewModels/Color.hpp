#pragma once
// The colour value of the view kit's style and its text form.
//
// A colour is red, green, blue and opacity, each 0...1, in sRGB. The style
// model keeps colours in this Qt-free form so that the state layer needs no
// QtGui; the views turn them into QColor (UlaViews/StylePalette.hpp).
//
// Colour texts: "#" and eight upper-case hexadecimal digits, red, green, blue
// and opacity ("#1E90FFFF"). Reading also takes six digits (opaque), lower
// case, surrounding white space and a missing "#". No state; any thread.

#include <string>
#include <string_view>

namespace ula::viewmodels {

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    friend bool operator==(const Color&, const Color&) = default;

    /// A colour from 0...255 components.
    static constexpr Color rgb(int r, int g, int b, int a = 255) { return {r / 255.0, g / 255.0, b / 255.0, a / 255.0}; }

    /// The colour of a colour text; never fails. In order: white space and line
    /// breaks around the text are removed, letters made upper case, one leading
    /// "#" removed, "FF" appended to six characters. Any length but eight then
    /// gives opaque black. Otherwise the longest run of hexadecimal digits at
    /// the start (after an optional "0X") is the number, 0 when there is none;
    /// its four low bytes are red, green, blue and opacity.
    static Color fromHex(std::string_view text);

    /// "#RRGGBBAA": each component clamped to 0...1, times 255, truncated
    /// toward zero (0.5 gives 7F). A component read from a colour text writes
    /// back as the same two digits.
    std::string hexString() const;

    /// The same colour with opacity `a`.
    Color withAlpha(double a) const { return {red, green, blue, a}; }
};

/// The colours the kit starts from before a style sets its own: the
/// desktop's usual light look.
namespace systemColors {
inline constexpr Color accent = Color::rgb(0x16, 0x5D, 0xE6);
inline constexpr Color windowBackground = Color::rgb(0xEC, 0xEC, 0xEC);
/// The under-page grey at opacity 0.5.
inline constexpr Color underPageBackground = Color::rgb(0x96, 0x96, 0x96, 0x80);
inline constexpr Color controlBackground = Color::rgb(0xFF, 0xFF, 0xFF);
/// Text colours of the light and dark looks.
inline constexpr Color label = Color::rgb(0x1D, 0x1D, 0x1F);
inline constexpr Color darkLabel = Color::rgb(0xF2, 0xF2, 0xF7);
inline constexpr Color secondaryLabel = Color::rgb(0x6E, 0x6E, 0x73);
inline constexpr Color red = Color::rgb(0xFF, 0x3B, 0x30);
inline constexpr Color yellow = Color::rgb(0xFF, 0xCC, 0x00);
inline constexpr Color clear = Color::rgb(0, 0, 0, 0);
} // namespace systemColors

/// The colours of status texts and of the symbols beside them (done, take
/// care, failed) in the light and the dark look: the desktop's usual green,
/// orange and red, each with its hue kept and only as much darker (light
/// look) or lighter (dark look) as it takes to read as text, 4.5:1, on
/// every background of the built-in looks (window, second level, fields).
namespace statusColors {
inline constexpr Color greenLight = Color::rgb(0x1F, 0x77, 0x35);
inline constexpr Color greenDark = Color::rgb(0x34, 0xC7, 0x59);
inline constexpr Color orangeLight = Color::rgb(0x97, 0x59, 0x00);
inline constexpr Color orangeDark = Color::rgb(0xFF, 0x95, 0x00);
inline constexpr Color redLight = Color::rgb(0xD0, 0x0B, 0x00);
inline constexpr Color redDark = Color::rgb(0xFF, 0x5F, 0x56);
} // namespace statusColors

} // namespace ula::viewmodels
