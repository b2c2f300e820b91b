#pragma once
// The Appearance pane's state. Ten settings live in the settings store
// (appearanceSettings(), read and written through StoredSettings); the
// colour scheme, the not-processed indicator and the colours belong to the
// style, whose operations the pane calls. The custom text colour is the
// style's primary colour: the check box on sets it to the well's colour, off
// clears it; the well keeps its colour while the box is off.
// Main thread.

#include "Trovix/models/preferences/StoredSettings.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QObject>
#include <QString>

#include <array>
#include <optional>

namespace trovix::models::preferences {

struct BoolSetting {
    const char* key;
    bool fallback;
};

/// The pane's check boxes over stored settings, by row number (2, 3, 4, 6,
/// 7, 8, 10, 11, 12).
struct AppearanceCheckBox {
    int row;
    const char* label;
    const char* help;
    BoolSetting setting;
};
const std::array<AppearanceCheckBox, 9>& appearanceCheckBoxes();

class AppearanceModel : public QObject {
    Q_OBJECT
public:
    static constexpr double minimumFontSize = 10;
    static constexpr double maximumFontSize = 24;
    static constexpr double defaultFontSize = 13;

    AppearanceModel(platform::SettingsStore& settings, style::PimStyle& style, QObject* parent = nullptr);

    bool value(const BoolSetting& setting) const { return values.boolValue(setting.key, setting.fallback); }
    void setValue(const BoolSetting& setting, bool on);
    /// "Always Show Busy Indicator" only while the busy indicator is shown.
    bool isEnabled(const BoolSetting& setting) const;

    double listFontSize() const;
    /// Whole sizes from 10 to 24.
    void setListFontSize(double size);
    /// "13 pt": the whole part of the stored size, any size shown as stored.
    QString fontSizeLabel() const;

    /// The stored scheme's name when it is "Auto", "Light" or "Dark"; else
    /// the last chosen one (empty until a choice).
    QString schemeTitle() const;
    void chooseScheme(ula::viewmodels::StyleTypes type);

    bool notProcessedIndicator() const { return pimStyle.showListViewModifiedFileIndicator(); }
    void setNotProcessedIndicator(bool on) { pimStyle.setShowListViewModifiedFileIndicator(on); }

    bool useCustomTextColor() const { return pimStyle.primary().has_value(); }
    void setUseCustomTextColor(bool on);
    /// The well's colour: the custom text colour, else the last one picked,
    /// else the look's usual text colour.
    ula::viewmodels::Color customTextColor() const;
    void setCustomTextColor(ula::viewmodels::Color color);
    /// Row 15's "Default": box off, the usual text colour.
    void resetTextColor();

    void resetOcrSelectionColor();
    void resetTint();
    /// Row 16: every colour back to the built-in set; the custom text colour off.
    void resetAllColors();

Q_SIGNALS:
    void changed();

private:
    StoredSettings values;
    style::PimStyle& pimStyle;
    std::optional<ula::viewmodels::StyleTypes> chosenScheme;
    std::optional<ula::viewmodels::Color> wellColor;
};

} // namespace trovix::models::preferences
