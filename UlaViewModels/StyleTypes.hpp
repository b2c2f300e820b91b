#pragma once
// The user's choice of look: Auto, Light or Dark, and the colour scheme a
// look resolves to. Stored by raw value ("Auto", "Light", "Dark"). No state.

#include <array>
#include <optional>
#include <string_view>

namespace ula::viewmodels {

enum class ColorScheme { light, dark };

/// Cases in the order the appearance settings offer them.
enum class StyleTypes {
    automatic, ///< "Auto": light or dark as the system's appearance is
    light,     ///< "Light"
    dark,      ///< "Dark"
};

inline constexpr std::array<StyleTypes, 3> allStyleTypes = {StyleTypes::automatic, StyleTypes::light, StyleTypes::dark};

/// "Auto", "Light" or "Dark".
std::string_view rawValue(StyleTypes type);
/// The type whose raw value is exactly `raw` (case counts); nothing otherwise.
std::optional<StyleTypes> styleTypeFromRawValue(std::string_view raw);

} // namespace ula::viewmodels
