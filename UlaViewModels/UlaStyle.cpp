/*
 * Keeps the theme's values and tells listeners about changes. A setter stores the value before it
 * emits, so a slot that reads the style back sees the new state, and an equal value returns early,
 * which also ends a loop of two objects setting each other.
 */
#include "UlaViewModels/UlaStyle.hpp"

namespace ula::viewmodels {

// The initialisers stand in the order of StyleColor's enumerators, because color() and setColor()
// use the enumerator as the index.
UlaStyle::UlaStyle(QObject* parent)
    : QObject(parent),
      colors{systemColors::accent,
             systemColors::accent,
             systemColors::windowBackground,
             systemColors::underPageBackground,
             systemColors::controlBackground,
             systemColors::secondaryLabel,
             systemColors::secondaryLabel,
             systemColors::clear} {}

void UlaStyle::setColor(StyleColor which, Color value) {
    Color& slot = colors[static_cast<std::size_t>(which)];
    if (slot == value) return;
    slot = value;
    Q_EMIT colorChanged(which);
    Q_EMIT styleChanged();
}

void UlaStyle::setPrimary(std::optional<Color> value) {
    if (primaryColor == value) return;
    primaryColor = value;
    Q_EMIT primaryChanged();
    Q_EMIT styleChanged();
}

Color UlaStyle::primaryOrLabel() const {
    if (primaryColor) return *primaryColor;
    return showsDarkAppearance() ? systemColors::darkLabel : systemColors::label;
}

void UlaStyle::setIsDarkMode(std::optional<bool> value) {
    if (darkMode == value) return;
    darkMode = value;
    Q_EMIT isDarkModeChanged();
    Q_EMIT styleChanged();
}

void UlaStyle::setButtonBackgroundEnabled(bool value) {
    if (filledButtons == value) return;
    filledButtons = value;
    Q_EMIT buttonBackgroundEnabledChanged();
    Q_EMIT styleChanged();
}

void UlaStyle::setAppearance(std::optional<ColorScheme> value) {
    if (fixedAppearance == value) return;
    fixedAppearance = value;
    Q_EMIT appearanceChanged();
    Q_EMIT styleChanged();
}

// A fixed look wins over the reported scheme; with neither set the answer is light.
bool UlaStyle::showsDarkAppearance() const {
    if (fixedAppearance) return *fixedAppearance == ColorScheme::dark;
    return darkMode.value_or(false);
}

void UlaStyle::setColorScheme(ColorScheme scheme) {
    // The flag goes first so that updateColors() can read it; the hook runs even when the flag
    // stays the same.
    setIsDarkMode(scheme == ColorScheme::dark);
    updateColors();
}

void UlaStyle::updateColors() {}

} // namespace ula::viewmodels
