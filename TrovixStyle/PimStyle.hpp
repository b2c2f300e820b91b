#pragma once
// PimStyle: the application's one style object. It reads one colour set (the
// user's "defaultStyle.json", else the built-in "pimStyleDefault.json"),
// derives the Auto, Light and Dark sets from it, applies the user's choice
// among them (stored under "selectedStyleType"), and writes every colour that
// changes while the application runs back into the set and the user's file,
// so colour choices made in the preferences persist.
//
// Files: the user's colour set in the application-support folder, written
// pretty-printed and replaced atomically; a file that can't be read as a
// colour set is moved aside to "defaultStyle.json.corrupt" (printed) and the
// built-in set is used. Construction never writes a file. Applying a look or
// changing a colour writes the user's file once.
//
// Looks: Light and Dark are fixed. Auto takes the colour scheme last reported
// through setColorScheme() (the system's appearance; light until one is
// reported); re-applying Auto after the system switches is the root view's
// job and never changes the stored choice. A choice stored by someone else
// while the application runs (the local API's settings) is applied on the
// main thread as soon as it is stored.
//
// Main thread only (the stored choice's listener only queues its work to
// the object's thread); no locking.

#include "Platform/SettingsStore.hpp"
#include "TrovixGlobal/PimStyleContainer.hpp"
#include "UlaViewModels/UlaStyle.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace trovix::style {

inline constexpr const char* selectedStyleTypeKey = "selectedStyleType";

/// The four colours PimStyle adds; each has one value for both modes.
enum class MarkColor {
    userOcrTextSelectionColor,              ///< the user's selection on recognised text
    ocrRectsColor,                          ///< recognised-text rectangles
    animatedOcrRectsColor,                  ///< animated recognised-text rectangles
    transscriptCheckboxSelectionBackground, ///< selected transcript check boxes
};

class PimStyle : public ula::viewmodels::UlaStyle {
    Q_OBJECT
public:
    static constexpr const char* defaultStyleFilename = "defaultStyle.json";

    /// The style on the standard settings store and
    /// applicationSupportDirectory()/defaultStyle.json.
    explicit PimStyle(QObject* parent = nullptr);
    /// The style on `settings` and the user's colour set in `userStyleFile`.
    PimStyle(platform::SettingsStore& settings, std::filesystem::path userStyleFile, QObject* parent = nullptr);
    ~PimStyle() override;

    /// Either empty (no colour set could be read) or Auto, Light and Dark.
    const std::vector<PimStyleContainer>& styles() const { return styleList; }
    /// The set in force: a copy made by the last applyStyle(); none before.
    const std::optional<PimStyleContainer>& activeStyle() const { return active; }
    /// The stored choice ("Auto" when nothing is stored); any text is returned as stored.
    std::string selectedStyleType() const;

    bool showListViewModifiedFileIndicator() const { return listIndicator; }
    /// Stores the setting ("showListViewModifiedFileIndicatorKey") and publishes it.
    void setShowListViewModifiedFileIndicator(bool show);

    ula::viewmodels::Color markColor(MarkColor which) const { return marks[static_cast<std::size_t>(which)]; }
    void setMarkColor(MarkColor which, ula::viewmodels::Color value);

    /// Applies the stored choice; a text that is not "Auto", "Light" or "Dark"
    /// does nothing.
    void applySelectedStyle();
    /// Applies `type`: takes the first set with id 0 (none: nothing changes, the
    /// choice is not stored either), copies it with the resolved dark flag,
    /// stores the type's name as the choice, and writes the colours.
    void applyStyle(ula::viewmodels::StyleTypes type);
    /// Reads the user's colour set, else the built-in one, and returns the
    /// Auto, Light and Dark copies; empty when neither can be read. Moves an
    /// unreadable user file aside.
    std::vector<PimStyleContainer> loadStyles();
    /// Replaces the user's file by the built-in set, reads the sets again and
    /// re-applies the stored choice. Does nothing when the built-in set can't be read.
    void resetStylesToDefault();

    /// The built-in defaults (from the built-in set, else the set with id 0 in
    /// use, else the current value). The tint is the one of the mode in force.
    ula::viewmodels::Color defaultOcrRectsColor() const;
    ula::viewmodels::Color defaultUserOcrTextSelectionColor() const;
    ula::viewmodels::Color defaultAnimatedOcrRectsColor() const;
    ula::viewmodels::Color defaultTintColor() const;

    /// Remembers `scheme` for Auto. Once a set is in force its look is fixed and
    /// nothing else happens; before, the base behaviour runs.
    void setColorScheme(ula::viewmodels::ColorScheme scheme) override;
    /// Writes the colours of the set in force for its mode; nothing without one.
    void updateColors() override;

Q_SIGNALS:
    void markColorChanged(trovix::style::MarkColor which);
    void showListViewModifiedFileIndicatorChanged();

private:
    void observeColorChanges();
    void writeBack(const std::function<void(PimStyleContainer&)>& edit);
    void saveActiveStyle();
    /// Replaces the user's file with `set`, pretty-printed; a failure is printed.
    void writeUserStyleFile(const PimStyleContainer& set) const;
    std::optional<PimStyleContainer> builtInStyle() const;
    std::optional<PimStyleContainer> defaultsSource() const;

    platform::SettingsStore& settings;
    platform::SettingsStore::ListenerId choiceListener = 0;
    const std::filesystem::path userStyleFile;
    std::vector<PimStyleContainer> styleList;
    std::optional<PimStyleContainer> active;
    bool listIndicator = false;
    std::array<ula::viewmodels::Color, 4> marks{ula::viewmodels::systemColors::red, ula::viewmodels::systemColors::red,
                                                ula::viewmodels::systemColors::red,
                                                ula::viewmodels::systemColors::yellow};
    ula::viewmodels::ColorScheme reportedScheme = ula::viewmodels::ColorScheme::light;
    int updatingColors = 0;   ///< > 0 while updateColors() writes: saves wait for its end
    bool saveWaiting = false; ///< a write-back happened during updateColors()
};

} // namespace trovix::style
