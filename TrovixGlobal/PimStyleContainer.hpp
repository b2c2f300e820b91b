#pragma once
// PimStyleContainer: one colour set of the application's theme, with a light
// and a dark member for each of the style's colours and four colours used in
// both modes. Stored as a JSON object ("defaultStyle.json", the built-in
// "pimStyleDefault.json"); each field under a key equal to its name, in the
// order below. Colours are colour texts ("#RRGGBBAA", UlaViewModels/Color.hpp).
//
//   id                                   number, required    the set the application applies has id 0
//   name                                 text, required
//   isDarkMode                           bool, optional      absent in the Auto set
//   tintLight, tintDark                  text, required
//   tintInactiveLight, tintInactiveDark  text, required
//   backgroundLight, backgroundDark      text, required
//   secondaryBackgroundLight, ...Dark    text, required
//   tertiaryBackgroundLight, ...Dark     text, required
//   primaryLight, primaryDark            text, optional      absent: the usual text colour
//   secondaryLight, secondaryDark        text, required
//   secondaryDisabledLight, ...Dark      text, required
//   buttonBackgroundColorEnabled         bool, required
//   buttonBackgroundColorLight, ...Dark  text, required
//   userOcrTextSelectionColor            text, required      both modes
//   ocrRectsColor                        text, required      both modes
//   animatedOcrRectsColor                text, required      both modes
//   transscriptCheckboxSelectionBackground text, required    both modes (the key is spelt so)
//
// Decoding fails as a whole (nlohmann::json exceptions) when a required key is
// missing or a value has the wrong type; optional keys missing or null decode
// as absent and are left out when encoding. Other keys are ignored.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace trovix {

struct PimStyleContainer {
    std::int64_t id = 0;
    std::string name;
    std::optional<bool> isDarkMode;
    std::string tintLight, tintDark;
    std::string tintInactiveLight, tintInactiveDark;
    std::string backgroundLight, backgroundDark;
    std::string secondaryBackgroundLight, secondaryBackgroundDark;
    std::string tertiaryBackgroundLight, tertiaryBackgroundDark;
    std::optional<std::string> primaryLight, primaryDark;
    std::string secondaryLight, secondaryDark;
    std::string secondaryDisabledLight, secondaryDisabledDark;
    bool buttonBackgroundColorEnabled = false;
    std::string buttonBackgroundColorLight, buttonBackgroundColorDark;
    std::string userOcrTextSelectionColor;
    std::string ocrRectsColor;
    std::string animatedOcrRectsColor;
    std::string transscriptCheckboxSelectionBackground;

    friend bool operator==(const PimStyleContainer&, const PimStyleContainer&) = default;

    /// A copy with `name` replaced when one is given and `isDarkMode` always
    /// replaced by `dark` (which may be absent).
    PimStyleContainer copy(std::optional<std::string> newName, std::optional<bool> dark) const;

    /// The object in the key order above.
    nlohmann::ordered_json toJson() const;
    /// Throws nlohmann::json::exception when `json` is not a colour set.
    static PimStyleContainer fromJson(const nlohmann::json& json);
};

inline void to_json(nlohmann::ordered_json& json, const PimStyleContainer& set) { json = set.toJson(); }
inline void from_json(const nlohmann::json& json, PimStyleContainer& set) { set = PimStyleContainer::fromJson(json); }

} // namespace trovix
