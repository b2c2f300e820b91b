#pragma once
// MetadataPreset — a named set of IPTC description values (creator,
// copyright, credit, source, place, keywords) that the editors apply to
// images (ImageMetadata::apply).
//
// JSON form of one preset (keys are the field names):
//   "id"        text   the UUID, 36 characters, written in upper case   required
//   "name"      text                                                   required
//   "creator", "copyright", "credit", "source", "city", "state", "country"
//               text   written only when present; missing or null: absent
//   "keywords"  array of texts, written only when present
// Decoding fails for a missing or wrongly typed "id" or "name" and for an
// optional key of the wrong type; other keys are ignored.

#include "UlaTools/Uuid.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace trovix::metadata {

struct MetadataPreset {
    ula::Uuid id;
    std::string name;
    std::optional<std::string> creator{};
    std::optional<std::string> copyright{};
    std::optional<std::string> credit{};
    std::optional<std::string> source{};
    std::optional<std::string> city{};
    std::optional<std::string> state{};
    std::optional<std::string> country{};
    std::optional<std::vector<std::string>> keywords{}; ///< added to the image's keywords

    /// Memberwise, texts by canonical equivalence (as ImageMetadata).
    friend bool operator==(const MetadataPreset&, const MetadataPreset&);

    nlohmann::json toJson() const;
    /// Nothing when `json` is not a preset (see above).
    static std::optional<MetadataPreset> fromJson(const nlohmann::json& json);
};

/// A JSON array of presets; nothing when it is no array or any element is no
/// preset.
std::optional<std::vector<MetadataPreset>> presetsFromJson(const nlohmann::json& json);
nlohmann::json presetsToJson(const std::vector<MetadataPreset>& presets);

} // namespace trovix::metadata
