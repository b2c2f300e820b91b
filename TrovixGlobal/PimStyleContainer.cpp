/*
 * Copies a style record and converts it to and from JSON. Three tables pair the keys of the
 * required texts with pointers to their members, and both directions loop over the same tables, so
 * a new text needs one row besides its member. The id, the name, the two flags and the optional
 * primary colours are handled by hand and must be kept in step in toJson and fromJson.
 */
#include "TrovixGlobal/PimStyleContainer.hpp"

namespace trovix {
namespace {

// The text fields in key order; `primaryLight` and `primaryDark` are optional
// and written between tertiaryBackgroundDark and secondaryLight.
struct TextField {
    const char* key;
    std::string PimStyleContainer::*member;
};
// Row order is the order of the keys in the output. Reading goes by key, so there it decides only
// which bad field is reported first.
constexpr TextField colorsBeforePrimary[] = {
    {"tintLight", &PimStyleContainer::tintLight},
    {"tintDark", &PimStyleContainer::tintDark},
    {"tintInactiveLight", &PimStyleContainer::tintInactiveLight},
    {"tintInactiveDark", &PimStyleContainer::tintInactiveDark},
    {"backgroundLight", &PimStyleContainer::backgroundLight},
    {"backgroundDark", &PimStyleContainer::backgroundDark},
    {"secondaryBackgroundLight", &PimStyleContainer::secondaryBackgroundLight},
    {"secondaryBackgroundDark", &PimStyleContainer::secondaryBackgroundDark},
    {"tertiaryBackgroundLight", &PimStyleContainer::tertiaryBackgroundLight},
    {"tertiaryBackgroundDark", &PimStyleContainer::tertiaryBackgroundDark},
};
constexpr TextField colorsAfterPrimary[] = {
    {"secondaryLight", &PimStyleContainer::secondaryLight},
    {"secondaryDark", &PimStyleContainer::secondaryDark},
    {"secondaryDisabledLight", &PimStyleContainer::secondaryDisabledLight},
    {"secondaryDisabledDark", &PimStyleContainer::secondaryDisabledDark},
};
// A table of its own because the button flag is written just before these rows.
constexpr TextField colorsAfterButtonFlag[] = {
    {"buttonBackgroundColorLight", &PimStyleContainer::buttonBackgroundColorLight},
    {"buttonBackgroundColorDark", &PimStyleContainer::buttonBackgroundColorDark},
    {"userOcrTextSelectionColor", &PimStyleContainer::userOcrTextSelectionColor},
    {"ocrRectsColor", &PimStyleContainer::ocrRectsColor},
    {"animatedOcrRectsColor", &PimStyleContainer::animatedOcrRectsColor},
    {"transscriptCheckboxSelectionBackground", &PimStyleContainer::transscriptCheckboxSelectionBackground},
};

// A missing key and an explicit null both give nullopt, but a value of the wrong type still throws
// from get.
template <class T> std::optional<T> optionalValue(const nlohmann::json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    return it->get<T>();
}

std::string requiredText(const nlohmann::json& json, const char* key) {
    // at() throws for a missing key. The type is tested by hand so that the error message names
    // the key.
    const auto& value = json.at(key);
    if (!value.is_string()) throw nlohmann::json::type_error::create(302, std::string(key) + " is not a text", &value);
    return value.get<std::string>();
}

} // namespace

PimStyleContainer PimStyleContainer::copy(std::optional<std::string> newName, std::optional<bool> dark) const {
    PimStyleContainer result = *this;
    if (newName) result.name = std::move(*newName);
    // Assigned even when absent, unlike the name: copy(nullopt, nullopt) keeps the name but clears
    // isDarkMode. The id is kept in either case.
    result.isDarkMode = dark;
    return result;
}

nlohmann::ordered_json PimStyleContainer::toJson() const {
    // The ordered type keeps the keys in the order of insertion, so the order of the statements
    // below shapes the output.
    nlohmann::ordered_json json;
    json["id"] = id;
    json["name"] = name;
    // An absent optional leaves its key out instead of writing null; fromJson turns the missing
    // key back into nullopt.
    if (isDarkMode) json["isDarkMode"] = *isDarkMode;
    for (const auto& field : colorsBeforePrimary) json[field.key] = this->*field.member;
    if (primaryLight) json["primaryLight"] = *primaryLight;
    if (primaryDark) json["primaryDark"] = *primaryDark;
    for (const auto& field : colorsAfterPrimary) json[field.key] = this->*field.member;
    json["buttonBackgroundColorEnabled"] = buttonBackgroundColorEnabled;
    for (const auto& field : colorsAfterButtonFlag) json[field.key] = this->*field.member;
    return json;
}

PimStyleContainer PimStyleContainer::fromJson(const nlohmann::json& json) {
    // Returned only after every field has been read; a bad required field throws, so no
    // half-filled record gets out. Unknown keys are ignored.
    PimStyleContainer set;
    const auto& id = json.at("id");
    // get alone would quietly cut 1.5 down to 1, so the type is tested first.
    if (!id.is_number_integer()) throw nlohmann::json::type_error::create(302, "id is not an integer", &id);
    set.id = id.get<std::int64_t>();
    set.name = requiredText(json, "name");
    set.isDarkMode = optionalValue<bool>(json, "isDarkMode");
    for (const auto& field : colorsBeforePrimary) set.*field.member = requiredText(json, field.key);
    set.primaryLight = optionalValue<std::string>(json, "primaryLight");
    set.primaryDark = optionalValue<std::string>(json, "primaryDark");
    for (const auto& field : colorsAfterPrimary) set.*field.member = requiredText(json, field.key);
    const auto& enabled = json.at("buttonBackgroundColorEnabled");
    if (!enabled.is_boolean())
        throw nlohmann::json::type_error::create(302, "buttonBackgroundColorEnabled is not a truth value", &enabled);
    set.buttonBackgroundColorEnabled = enabled.get<bool>();
    for (const auto& field : colorsAfterButtonFlag) set.*field.member = requiredText(json, field.key);
    return set;
}

} // namespace trovix
