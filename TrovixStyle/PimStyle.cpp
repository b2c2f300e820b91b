/*
 * Keeps the colours of the chosen look, applies them to the style object and saves edits to the
 * user's JSON file. loadStyles() reads that file or the built-in set into styleList, applyStyle()
 * copies one entry into active, and updateColors() passes it to the setters. Their change signals
 * come back through observeColorChanges() to writeBack(), which updates active and the list and
 * then saves. The same path serves a single edited colour, so updatingColors holds back saving
 * while a whole look is applied. The name of the look lives in the settings, and a change there
 * leads to applySelectedStyle().
 */
#include "TrovixStyle/PimStyle.hpp"

#include "Platform/AtomicFile.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/JsonFiles.hpp"
#include "UlaTools/UrlHelpers.hpp"


namespace fs = std::filesystem;

namespace trovix::style {
namespace {

using ula::viewmodels::Color;
using ula::viewmodels::StyleColor;

// Pointers to members let one piece of code read or write the light or the dark text of whichever
// colour is meant.
struct ColorFields {
    std::string PimStyleContainer::*light;
    std::string PimStyleContainer::*dark;
};

ColorFields fieldsOf(StyleColor which) {
    using P = PimStyleContainer;
    switch (which) {
    case StyleColor::tint: return {&P::tintLight, &P::tintDark};
    case StyleColor::tintInactive: return {&P::tintInactiveLight, &P::tintInactiveDark};
    case StyleColor::background: return {&P::backgroundLight, &P::backgroundDark};
    case StyleColor::secondaryBackground: return {&P::secondaryBackgroundLight, &P::secondaryBackgroundDark};
    case StyleColor::tertiaryBackground: return {&P::tertiaryBackgroundLight, &P::tertiaryBackgroundDark};
    case StyleColor::secondary: return {&P::secondaryLight, &P::secondaryDark};
    case StyleColor::secondaryDisabled: return {&P::secondaryDisabledLight, &P::secondaryDisabledDark};
    case StyleColor::buttonBackground: return {&P::buttonBackgroundColorLight, &P::buttonBackgroundColorDark};
    }
    // Reached only with a value outside the enumeration. The switch has no default label, so a
    // compiler can warn when a new colour lacks its case.
    std::abort();
}

std::string PimStyleContainer::*fieldOf(MarkColor which) {
    using P = PimStyleContainer;
    switch (which) {
    case MarkColor::userOcrTextSelectionColor: return &P::userOcrTextSelectionColor;
    case MarkColor::ocrRectsColor: return &P::ocrRectsColor;
    case MarkColor::animatedOcrRectsColor: return &P::animatedOcrRectsColor;
    case MarkColor::transscriptCheckboxSelectionBackground: return &P::transscriptCheckboxSelectionBackground;
    }
    std::abort();
}

// The primary colour is set between these two groups because it is optional and has its own
// setter. buttonBackground is in neither group, as updateColors() sets it after its enabled flag.
constexpr StyleColor colorsBeforePrimary[] = {StyleColor::tint, StyleColor::tintInactive, StyleColor::background,
                                              StyleColor::secondaryBackground, StyleColor::tertiaryBackground};
constexpr StyleColor colorsAfterPrimary[] = {StyleColor::secondary, StyleColor::secondaryDisabled};
// A new mark colour has to be added here as well as in fieldOf(), or updateColors() would pass
// over it.
constexpr MarkColor allMarks[] = {MarkColor::userOcrTextSelectionColor, MarkColor::ocrRectsColor,
                                  MarkColor::animatedOcrRectsColor, MarkColor::transscriptCheckboxSelectionBackground};

/// Colours of an earlier built-in set that no longer read as text: the
/// light tint (#2F6FEB, 4.2:1 on the light window, also the light fill of
/// filled buttons). A user's set that still holds one of them holds the
/// built-in colour of that time, not a choice: it gets the built-in colour
/// of now. A colour the user chose stays.
struct RetiredColor {
    std::string PimStyleContainer::*field;
    Color value;
};
const RetiredColor retiredColors[] = {
    {&PimStyleContainer::tintLight, Color::rgb(0x2F, 0x6F, 0xEB)},
    {&PimStyleContainer::buttonBackgroundColorLight, Color::rgb(0x2F, 0x6F, 0xEB)},
};

// Compares parsed colours, not their text. Only the set in memory changes; the file keeps the old
// value until something is saved.
void renewRetiredColors(PimStyleContainer& set, const PimStyleContainer& builtIn) {
    for (const auto& retired : retiredColors)
        if (Color::fromHex(set.*retired.field) == retired.value) set.*retired.field = builtIn.*retired.field;
}

void print(const std::string& line) { ula::jsonfiles::printLine(line); }

// The result points into the list, so it must not be used after styleList has been assigned anew.
// An empty list gives null.
const PimStyleContainer* firstWithIdZero(const std::vector<PimStyleContainer>& list) {
    for (const auto& set : list)
        if (set.id == 0) return &set;
    return nullptr;
}

} // namespace

PimStyle::PimStyle(QObject* parent)
    : PimStyle(platform::SettingsStore::standard(), ula::applicationSupportDirectory() / defaultStyleFilename, parent) {}

PimStyle::PimStyle(platform::SettingsStore& settings, fs::path userStyleFile, QObject* parent)
    : UlaStyle(parent), settings(settings), userStyleFile(std::move(userStyleFile)) {
    // This only loads the looks. active stays empty until applyStyle() runs, and until then
    // writeBack() ignores colour changes.
    styleList = loadStyles();
    listIndicator = settings.boolValue(SettingsKeys::showListViewModifiedFileIndicatorKey, true);
    observeColorChanges();
    // Applying a look stores its name too; storing the name in force changes
    // nothing, so the two never call each other in a loop.
    choiceListener = settings.addListener(selectedStyleTypeKey, [this](const std::string&) {
        // Queued, so the look is not switched in the middle of the settings call that reported the
        // change, but later from the event loop. Qt drops the call if this object is gone by then.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // A change of the setting does not apply a first look by itself, and a name that
                // matches no type leaves the current look in place.
                if (active && ula::viewmodels::styleTypeFromRawValue(selectedStyleType())) applySelectedStyle();
            },
            Qt::QueuedConnection);
    });
}

PimStyle::~PimStyle() {
    // The listener holds a pointer to this object, so it must not stay registered any longer.
    settings.removeListener(choiceListener);
}

std::string PimStyle::selectedStyleType() const {
    return settings.stringValue(selectedStyleTypeKey,
                                ula::viewmodels::rawValue(ula::viewmodels::StyleTypes::automatic));
}

void PimStyle::setShowListViewModifiedFileIndicator(bool show) {
    try {
        settings.set(SettingsKeys::showListViewModifiedFileIndicatorKey, show);
    } catch (const platform::SettingsError& e) {
        print(e.what());
    }
    // Compared only after storing, so a value equal to the one in memory still reaches the
    // settings. If storing fails, the switch still takes effect here.
    if (listIndicator == show) return;
    listIndicator = show;
    Q_EMIT showListViewModifiedFileIndicatorChanged();
}

void PimStyle::setMarkColor(MarkColor which, Color value) {
    Color& slot = marks[static_cast<std::size_t>(which)];
    // Without this check, setting the same colour again would emit a signal and cause a needless
    // save.
    if (slot == value) return;
    slot = value;
    Q_EMIT markColorChanged(which);
}

void PimStyle::applySelectedStyle() {
    if (auto type = ula::viewmodels::styleTypeFromRawValue(selectedStyleType())) applyStyle(*type);
}

// All three types start from the same entry and differ only in the dark flag. With automatic it
// follows the last reported scheme, so a reported dark scheme gives the same colours as the dark
// type. Without an entry nothing changes.
void PimStyle::applyStyle(ula::viewmodels::StyleTypes type) {
    const PimStyleContainer* entry = firstWithIdZero(styleList);
    if (!entry) return;
    bool dark = false;
    switch (type) {
    case ula::viewmodels::StyleTypes::automatic:
        dark = reportedScheme == ula::viewmodels::ColorScheme::dark;
        break;
    case ula::viewmodels::StyleTypes::light:
        dark = false;
        break;
    case ula::viewmodels::StyleTypes::dark:
        dark = true;
        break;
    }
    PimStyleContainer copy = entry->copy(std::nullopt, dark);
    const std::string name(ula::viewmodels::rawValue(type));
    if (settings.stringValue(selectedStyleTypeKey) != name) {
        try {
            settings.set(selectedStyleTypeKey, name);
        } catch (const platform::SettingsError& e) {
            print(e.what());
        }
    }
    // The mode and active must both be in place before updateColors(): the change handlers ask
    // isDarkMode() which half to write and edit active. With the old mode still set, dark colours
    // would end up in the light fields.
    setIsDarkMode(dark);
    active = std::move(copy);
    setAppearance(dark ? ula::viewmodels::ColorScheme::dark : ula::viewmodels::ColorScheme::light);
    updateColors();
}

// The user's file comes first, then the built-in set. If neither can be had the list is empty, and
// applyStyle() then does nothing.
std::vector<PimStyleContainer> PimStyle::loadStyles() {
    std::optional<PimStyleContainer> set;
    std::error_code ec;
    if (fs::exists(userStyleFile, ec)) {
        platform::StoreFileRead<std::string> read;
        try {
            read = platform::readStoreFileBytes(userStyleFile);
        } catch (const platform::FileError& e) {
            print(e.what());
        }
        // After a failed read there is no value either, so such a file takes the same way as one
        // whose text does not parse.
        if (read.value) set = ula::valueFromJsonText<PimStyleContainer>(*read.value);
        // The reader may have moved the file away already; then only the message is left to do.
        if (read.setAside) {
            print(userStyleFile.filename().string() + " is not a colour set; kept as " +
                  read.setAside->filename().string() + ", using the built-in colours");
        } else if (!set) {
            // Set the unreadable file aside before a later save replaces it.
            fs::path aside = userStyleFile;
            // Appends to the file name itself, so "x.json" becomes "x.json.corrupt"; the operator
            // /= would name a file inside it.
            aside += ".corrupt";
            fs::rename(userStyleFile, aside, ec);
            print(userStyleFile.filename().string() + " is not a colour set; kept as " + aside.filename().string() +
                  ", using the built-in colours");
        }
    }
    if (set) {
        if (const auto builtIn = builtInStyle()) renewRetiredColors(*set, *builtIn);
    } else {
        set = builtInStyle();
    }
    if (!set) return {};
    return {set->copy("Auto", std::nullopt), set->copy("Light", false), set->copy("Dark", true)};
}

// The file is written first because loadStyles() reads it back. Applying the look afterwards
// matters as well: active would otherwise keep the old colours, and the next edit would save them
// again. Without a built-in set everything stays as it is.
void PimStyle::resetStylesToDefault() {
    const auto builtIn = builtInStyle();
    if (!builtIn) return;
    writeUserStyleFile(*builtIn);
    styleList = loadStyles();
    applySelectedStyle();
}

std::optional<PimStyleContainer> PimStyle::builtInStyle() const {
    return ula::loadJsonFromBundle<PimStyleContainer>("pimStyleDefault", "json");
}

// Falls back to the loaded set when the built-in one cannot be read. If that is missing too, the
// callers return the colour now in use.
std::optional<PimStyleContainer> PimStyle::defaultsSource() const {
    if (auto builtIn = builtInStyle()) return builtIn;
    if (const PimStyleContainer* entry = firstWithIdZero(styleList)) return *entry;
    return std::nullopt;
}

Color PimStyle::defaultOcrRectsColor() const {
    const auto source = defaultsSource();
    return source ? Color::fromHex(source->ocrRectsColor) : markColor(MarkColor::ocrRectsColor);
}

Color PimStyle::defaultUserOcrTextSelectionColor() const {
    const auto source = defaultsSource();
    return source ? Color::fromHex(source->userOcrTextSelectionColor) : markColor(MarkColor::userOcrTextSelectionColor);
}

Color PimStyle::defaultAnimatedOcrRectsColor() const {
    const auto source = defaultsSource();
    return source ? Color::fromHex(source->animatedOcrRectsColor) : markColor(MarkColor::animatedOcrRectsColor);
}

Color PimStyle::defaultTintColor() const {
    const auto source = defaultsSource();
    if (!source) return tint();
    return Color::fromHex(isDarkMode() == true ? source->tintDark : source->tintLight);
}

void PimStyle::setColorScheme(ula::viewmodels::ColorScheme scheme) {
    // Remembered even when the call ends on the next line, because a later applyStyle() with
    // automatic reads it.
    reportedScheme = scheme;
    // Tests whether a mode is set, not whether it is dark, so a light look also returns here.
    if (active && active->isDarkMode) return; // a set in force keeps its look
    UlaStyle::setColorScheme(scheme);
}

void PimStyle::updateColors() {
    if (!active) return;
    // A copy is needed because the setters emit signals whose handlers edit active while its
    // values are still being read.
    const PimStyleContainer set = *active;
    const bool dark = set.isDarkMode == true;
    auto pick = [dark](const std::string& light, const std::string& darkText) {
        return Color::fromHex(dark ? darkText : light);
    };
    // While this is above zero, writeBack() only notes that a save is due, so a change of look
    // writes the file once and not once per colour. As a counter it also covers a nested call:
    // only the outermost one saves.
    ++updatingColors;
    for (StyleColor c : colorsBeforePrimary) setColor(c, pick(set.*fieldsOf(c).light, set.*fieldsOf(c).dark));
    const auto& primaryText = dark ? set.primaryDark : set.primaryLight;
    setPrimary(primaryText ? std::optional(Color::fromHex(*primaryText)) : std::nullopt);
    for (StyleColor c : colorsAfterPrimary) setColor(c, pick(set.*fieldsOf(c).light, set.*fieldsOf(c).dark));
    setButtonBackgroundEnabled(set.buttonBackgroundColorEnabled);
    setColor(StyleColor::buttonBackground, pick(set.buttonBackgroundColorLight, set.buttonBackgroundColorDark));
    // Read again because the setting may have been changed in the store without going through the
    // setter.
    const bool indicator = settings.boolValue(SettingsKeys::showListViewModifiedFileIndicatorKey, true);
    if (indicator != listIndicator) {
        listIndicator = indicator;
        Q_EMIT showListViewModifiedFileIndicatorChanged();
    }
    for (MarkColor m : allMarks) setMarkColor(m, Color::fromHex(set.*fieldOf(m)));
    --updatingColors;
    // If no change was reported, saveWaiting is still false and the file is left alone.
    if (updatingColors == 0 && saveWaiting) {
        saveWaiting = false;
        saveActiveStyle();
    }
}

void PimStyle::observeColorChanges() {
    // Sender and receiver are the same object, so in its own thread the handler runs inside the
    // setter, while updatingColors is still raised.
    connect(this, &UlaStyle::colorChanged, this, [this](StyleColor which) {
        // Unset counts as dark here, as for the other colours below.
        const bool dark = isDarkMode() != false;
        // Only the half in use is edited: a new tint chosen in the dark look goes to tintDark, and
        // tintLight keeps its value.
        const auto fields = fieldsOf(which);
        const std::string text = color(which).hexString();
        writeBack([&](PimStyleContainer& set) { set.*(dark ? fields.dark : fields.light) = text; });
    });
    connect(this, &UlaStyle::primaryChanged, this, [this] {
        const bool dark = isDarkMode() == true;
        const auto value = primary();
        writeBack([&](PimStyleContainer& set) {
            auto& field = dark ? set.primaryDark : set.primaryLight;
            // A removed primary colour clears the field, so the saved set has none either.
            field = value ? std::optional(value->hexString()) : std::nullopt;
        });
    });
    connect(this, &UlaStyle::buttonBackgroundEnabledChanged, this, [this] {
        const bool enabled = buttonBackgroundEnabled();
        writeBack([&](PimStyleContainer& set) { set.buttonBackgroundColorEnabled = enabled; });
    });
    connect(this, &PimStyle::markColorChanged, this, [this](MarkColor which) {
        const std::string text = markColor(which).hexString();
        writeBack([&](PimStyleContainer& set) { set.*fieldOf(which) = text; });
    });
}

// The edit runs once on active and once on each list entry, so it has to assign a fixed value; one
// that toggles or adds would give differing sets.
void PimStyle::writeBack(const std::function<void(PimStyleContainer&)>& edit) {
    if (!active) return;
    edit(*active);
    // The list gets the change too, so the next applyStyle() starts from it
    // and an edit made in one look survives a switch to the other.
    for (auto& set : styleList) edit(set);
    if (updatingColors > 0)
        saveWaiting = true;
    else
        saveActiveStyle();
}

void PimStyle::saveActiveStyle() {
    if (active) writeUserStyleFile(*active);
}

void PimStyle::writeUserStyleFile(const PimStyleContainer& set) const {
    const auto text = ula::jsonString(set);
    // If the set cannot be turned into text, the existing file is not touched.
    if (!text) return;
    std::error_code ec;
    // A failure here is not reported on its own; writing into the missing folder then fails below
    // and is printed there.
    fs::create_directories(userStyleFile.parent_path(), ec);
    try {
        // Errors stop here because this runs inside signal handlers: a full disk costs the saving,
        // while the colours in memory stay in force.
        ula::replaceFileWithText(userStyleFile, *text);
    } catch (const std::exception& e) {
        print(e.what());
    }
}

} // namespace trovix::style
