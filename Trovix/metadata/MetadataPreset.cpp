// MetadataPreset.cpp — presets, their JSON form and applying them to an image.
#include "Trovix/metadata/MetadataPreset.hpp"

#include "Trovix/metadata/ImageMetadata.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace trovix::metadata {
namespace {

using PresetText = std::optional<std::string> MetadataPreset::*;
using IptcText = std::optional<std::string> IptcInfo::*;

/// The preset's texts, their JSON keys and the IPTC fields they go to.
constexpr std::array<std::tuple<const char*, PresetText, IptcText>, 7> presetTexts{{
    {"creator", &MetadataPreset::creator, &IptcInfo::creator},
    {"copyright", &MetadataPreset::copyright, &IptcInfo::copyright},
    {"credit", &MetadataPreset::credit, &IptcInfo::credit},
    {"source", &MetadataPreset::source, &IptcInfo::source},
    {"city", &MetadataPreset::city, &IptcInfo::city},
    {"state", &MetadataPreset::state, &IptcInfo::state},
    {"country", &MetadataPreset::country, &IptcInfo::country},
}};

// Wraps both lists in otherwise default IptcInfo values, so the presets' keywords are compared by
// the very rule IptcInfo's own equality uses for an image's keywords.
bool samePresetKeywords(const std::optional<std::vector<std::string>>& a,
                        const std::optional<std::vector<std::string>>& b) {
    return IptcInfo{.keywords = a} == IptcInfo{.keywords = b};
}

} // namespace

// The id must match exactly, the other members by equivalence. The seven optional texts are
// reached through presetTexts, which toJson, fromJson and apply walk too, so a text missing from
// that table would be neither compared, stored nor applied.
bool operator==(const MetadataPreset& a, const MetadataPreset& b) {
    if (a.id != b.id || !textsEquivalent(a.name, b.name) || !samePresetKeywords(a.keywords, b.keywords)) return false;
    return std::all_of(presetTexts.begin(), presetTexts.end(), [&](const auto& field) {
        const auto member = std::get<1>(field);
        return textsEquivalent(a.*member, b.*member);
    });
}

nlohmann::json MetadataPreset::toJson() const {
    nlohmann::json json;
    json["id"] = id.toString();
    json["name"] = name;
    // A text that is present but empty is still written, as "", so it comes back from fromJson
    // present and empty rather than absent.
    for (const auto& [key, member, iptcField] : presetTexts)
        if (this->*member) json[key] = *(this->*member);
    if (keywords) json["keywords"] = *keywords;
    return json;
}

std::optional<MetadataPreset> MetadataPreset::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto id = json.find("id");
    const auto name = json.find("name");
    if (id == json.end() || !id->is_string() || name == json.end() || !name->is_string()) return std::nullopt;
    // An "id" that is text but does not parse as a UUID refuses the whole preset, like a missing
    // one.
    const auto uuid = ula::Uuid::fromString(id->get_ref<const std::string&>());
    if (!uuid) return std::nullopt;
    MetadataPreset preset{.id = *uuid, .name = name->get<std::string>()};
    for (const auto& [key, member, iptcField] : presetTexts) {
        const auto value = json.find(key);
        if (value == json.end() || value->is_null()) continue;
        if (!value->is_string()) return std::nullopt;
        preset.*member = value->get<std::string>();
    }
    // An empty array gives a present, empty list, distinct from the absent one that a missing key
    // or null gives; toJson keeps the two apart as well.
    if (const auto keywords = json.find("keywords"); keywords != json.end() && !keywords->is_null()) {
        if (!keywords->is_array()) return std::nullopt;
        std::vector<std::string> words;
        for (const auto& word : *keywords) {
            if (!word.is_string()) return std::nullopt;
            words.push_back(word.get<std::string>());
        }
        preset.keywords = std::move(words);
    }
    return preset;
}

// One bad element refuses the whole array instead of being skipped, so a caller never gets a
// shortened list that a later save would write over the full one.
std::optional<std::vector<MetadataPreset>> presetsFromJson(const nlohmann::json& json) {
    if (!json.is_array()) return std::nullopt;
    std::vector<MetadataPreset> presets;
    for (const auto& element : json) {
        auto preset = MetadataPreset::fromJson(element);
        if (!preset) return std::nullopt;
        presets.push_back(std::move(*preset));
    }
    return presets;
}

nlohmann::json presetsToJson(const std::vector<MetadataPreset>& presets) {
    // Starts as an explicit array because a default json is null: an empty list must become [] for
    // presetsFromJson to accept it again.
    auto json = nlohmann::json::array();
    for (const auto& preset : presets) json.push_back(preset.toJson());
    return json;
}

// Merges the preset into the image's IPTC group, starting from an empty group when the image has
// none. A preset text replaces the image's, but an absent or empty one leaves it alone, so
// applying a preset never clears a field.
void ImageMetadata::apply(const MetadataPreset& preset) {
    IptcInfo group = iptc.value_or(IptcInfo{});
    for (const auto& [key, presetField, iptcField] : presetTexts) {
        const auto& value = preset.*presetField;
        if (value && !value->empty()) group.*iptcField = *value;
    }
    if (preset.keywords && !preset.keywords->empty()) {
        // Each word is checked against the growing list, so a word twice in the preset is added
        // once. Image keywords [a, b] with preset keywords [b, c] give [a, b, c]; the image's own
        // words keep their order and spelling.
        std::vector<std::string> words = group.keywords.value_or(std::vector<std::string>{});
        for (const auto& word : *preset.keywords)
            if (std::none_of(words.begin(), words.end(),
                             [&](const std::string& present) { return textsEquivalent(present, word); }))
                words.push_back(word);
        group.keywords = std::move(words);
    }
    iptc = std::move(group);
}

} // namespace trovix::metadata
