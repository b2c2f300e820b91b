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

namespace ula {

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
inline constexpr Color accent = Color::rgb(0x2F, 0x6F, 0xEB);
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

} // namespace ula
