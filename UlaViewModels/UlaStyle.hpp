#pragma once
// UlaStyle: the view kit's theme object. It holds every colour the kit's views
// paint with and whether the dark variant is in force, and offers one hook,
// updateColors(), in which a subclass writes the colours from its own colour
// set. It knows nothing of files or settings; the application's PimStyle
// (TrovixStyle) adds those.
//
// Observing: every setter emits its own change signal and then styleChanged(),
// only when the value really changes. Views repaint on styleChanged(); the
// palette of the application follows it (UlaViews/StylePalette.hpp).
//
// Main thread only; no locking.

#include "UlaViewModels/Color.hpp"
#include "UlaViewModels/StyleTypes.hpp"

#include <QObject>

#include <array>
#include <optional>

namespace ula::viewmodels {

/// The style's colours that always have a value (`primary` may be unset and
/// has accessors of its own).
enum class StyleColor {
    tint,                ///< active controls, accents
    tintInactive,        ///< inactive or secondary controls
    background,          ///< windows and panes
    secondaryBackground, ///< second background level
    tertiaryBackground,  ///< third level: controls and fields
    secondary,           ///< secondary text
    secondaryDisabled,   ///< secondary text of disabled elements
    buttonBackground,    ///< fill of themed buttons when buttonBackgroundEnabled
};
inline constexpr std::size_t styleColorCount = 8;

class UlaStyle : public QObject {
    Q_OBJECT
public:
    /// Starts with the desktop's light colours (systemColors): tint and
    /// tintInactive the accent, background the window background,
    /// secondaryBackground the under-page grey, tertiaryBackground the control
    /// background, secondary and secondaryDisabled the secondary label colour,
    /// buttonBackground clear; isDarkMode and primary unset; no filled buttons.
    explicit UlaStyle(QObject* parent = nullptr);

    Color color(StyleColor which) const { return colors[static_cast<std::size_t>(which)]; }
    void setColor(StyleColor which, Color value);

    Color tint() const { return color(StyleColor::tint); }
    Color tintInactive() const { return color(StyleColor::tintInactive); }
    Color background() const { return color(StyleColor::background); }
    Color secondaryBackground() const { return color(StyleColor::secondaryBackground); }
    Color tertiaryBackground() const { return color(StyleColor::tertiaryBackground); }
    Color secondary() const { return color(StyleColor::secondary); }
    Color secondaryDisabled() const { return color(StyleColor::secondaryDisabled); }
    Color buttonBackground() const { return color(StyleColor::buttonBackground); }

    /// Primary text colour; unset means views keep the usual text colour.
    std::optional<Color> primary() const { return primaryColor; }
    void setPrimary(std::optional<Color> value);
    /// primary(), or the usual text colour of the look in force.
    Color primaryOrLabel() const;

    /// True while the dark variant is in force; unset until a colour scheme has
    /// been reported or a look applied.
    std::optional<bool> isDarkMode() const { return darkMode; }
    void setIsDarkMode(std::optional<bool> value);

    bool buttonBackgroundEnabled() const { return filledButtons; }
    void setButtonBackgroundEnabled(bool value);

    /// The look the application's windows are fixed to; unset follows isDarkMode.
    std::optional<ColorScheme> appearance() const { return fixedAppearance; }
    void setAppearance(std::optional<ColorScheme> value);
    /// True when the application's windows show the dark look.
    bool showsDarkAppearance() const;

    /// Reports the colour scheme the views are shown in: isDarkMode becomes
    /// whether it is dark, then updateColors() runs. A subclass may ignore it.
    virtual void setColorScheme(ColorScheme scheme);

    /// The hook in which a subclass writes the colours for isDarkMode. Empty
    /// here. (Not called from this constructor: a subclass calls it when its
    /// own colour set is ready.)
    virtual void updateColors();

Q_SIGNALS:
    void colorChanged(ula::viewmodels::StyleColor which);
    void primaryChanged();
    void isDarkModeChanged();
    void buttonBackgroundEnabledChanged();
    void appearanceChanged();
    /// After any of the above.
    void styleChanged();

private:
    std::array<Color, styleColorCount> colors;
    std::optional<Color> primaryColor;
    std::optional<bool> darkMode;
    bool filledButtons = false;
    std::optional<ColorScheme> fixedAppearance;
};

} // namespace ula::viewmodels
