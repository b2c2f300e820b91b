/*
 * Builds the new metadata of one file from its own values and those typed for a whole batch, and
 * puts the outcome of a save into words. The typed values come from the form or from a preset,
 * which also switches on the fields it fills. The merge then goes through the groups in a fixed
 * order and lets copyEnabledMembers take over just the enabled members. The same set of fields
 * tells which kinds of metadata a file must accept, and the status left in each item feeds the
 * outcome lines. The functions share no changing state, only a constant table of names.
 */
#include "Trovix/models/metadata/BatchMetadata.hpp"

#include "Trovix/models/metadata/EditorBindings.hpp"

#include <algorithm>
#include <chrono>

namespace trovix::models::metadata {

using trovix::metadata::CameraInfo;
using trovix::metadata::DateTimeInfo;
using trovix::metadata::ExposureInfo;
using trovix::metadata::GpsInfo;
using trovix::metadata::ImageMetadata;
using trovix::metadata::IptcInfo;
using trovix::metadata::LensInfo;
using Field = BatchMetadataField;

namespace {

// The rows follow the order of the enum, because allBatchMetadataFields takes its order from here.
// A new field needs a row, and the size must be raised here and in the two arrays of that
// function. A field without a row would have an empty name and couldn't be found by text.
constexpr std::array<std::pair<Field, std::string_view>, 27> batchFieldNames{{
    {Field::cameraMake, "cameraMake"},       {Field::cameraModel, "cameraModel"},
    {Field::cameraSoftware, "cameraSoftware"}, {Field::lensMake, "lensMake"},
    {Field::lensModel, "lensModel"},         {Field::focalLength, "focalLength"},
    {Field::focalLength35, "focalLength35"}, {Field::iso, "iso"},
    {Field::aperture, "aperture"},           {Field::shutter, "shutter"},
    {Field::exposureBias, "exposureBias"},   {Field::dateOriginal, "dateOriginal"},
    {Field::dateDigitized, "dateDigitized"}, {Field::dateShift, "dateShift"},
    {Field::gps, "gps"},                     {Field::gpsAltitude, "gpsAltitude"},
    {Field::iptcTitle, "iptcTitle"},         {Field::iptcCaption, "iptcCaption"},
    {Field::iptcKeywords, "iptcKeywords"},   {Field::iptcCreator, "iptcCreator"},
    {Field::iptcCopyright, "iptcCopyright"}, {Field::iptcCredit, "iptcCredit"},
    {Field::iptcCity, "iptcCity"},           {Field::iptcState, "iptcState"},
    {Field::iptcCountry, "iptcCountry"},     {Field::rating, "rating"},
    {Field::label, "label"},
}};

// One field of a group: the batch field that writes it and the member it writes.
template <typename Group, typename Value> struct BatchGroupMember {
    Field field;
    // All members in one array share a value type. A group with both texts and numbers therefore
    // needs one array and one call for each type.
    std::optional<Value> Group::*member;
};

// Copies the members whose field is enabled from `typed` (absent when the
// typed group is) into `group`. True when any of them was enabled.
template <typename Group, typename Value, std::size_t N>
bool copyEnabledMembers(Group& group, const std::optional<Group>& typed, const BatchFields& enabled,
                        const std::array<BatchGroupMember<Group, Value>, N>& members) {
    bool touched = false;
    for (const auto& [field, member] : members) {
        // A disabled field keeps what `group` already holds, which is the file's own value.
        if (!enabled.contains(field)) continue;
        // An enabled field without a typed value clears the member. This still counts as touched,
        // so the caller stores the group and the clearing reaches the file.
        group.*member = typed ? (*typed).*member : std::nullopt;
        touched = true;
    }
    return touched;
}

// The file's keywords after a save that writes the typed ones.
std::optional<std::vector<std::string>> combinedKeywords(const std::optional<std::vector<std::string>>& file,
                                                         const std::vector<std::string>& typed, KeywordsMode mode) {
    std::vector<std::string> result;
    // Replacing takes the typed list as it is, with any repeated keywords in it.
    if (mode == KeywordsMode::replace) result = typed;
    else {
        result = file.value_or(std::vector<std::string>{});
        for (const auto& keyword : typed)
            if (std::none_of(result.begin(), result.end(), [&](const std::string& present) {
                    // Compares with the growing result, not just with the file's list, so a
                    // keyword typed twice is added once: "Sea" in the file and "Sun", "Sun" typed
                    // give "Sea", "Sun". Where the file already has an equivalent keyword, its
                    // spelling stays.
                    return trovix::metadata::textsEquivalent(present, keyword);
                }))
                result.push_back(keyword);
    }
    // An empty list becomes an absent one. Replacing with nothing typed thus clears the keywords,
    // while merging with nothing typed keeps those of the file.
    if (result.empty()) return std::nullopt;
    return result;
}

} // namespace

const std::array<BatchMetadataField, 27>& allBatchMetadataFields() {
    // Built once, on the first call. The language makes this initialisation safe between threads,
    // and the returned reference stays valid afterwards.
    static const auto fields = [] {
        std::array<BatchMetadataField, 27> all{};
        std::transform(batchFieldNames.begin(), batchFieldNames.end(), all.begin(),
                       [](const auto& entry) { return entry.first; });
        return all;
    }();
    return fields;
}

// The view points to a string literal in the table, so it may be kept for the whole run. A value
// without a row gives an empty view.
std::string_view rawValue(BatchMetadataField field) {
    for (const auto& [candidate, name] : batchFieldNames)
        if (candidate == field) return name;
    return {};
}

std::optional<BatchMetadataField> batchMetadataField(std::string_view text) {
    for (const auto& [field, name] : batchFieldNames)
        if (name == text) return field;
    return std::nullopt;
}

std::string_view rawValue(KeywordsMode mode) {
    return mode == KeywordsMode::merge ? "Merge" : "Replace";
}

BatchItem BatchItem::forFile(std::filesystem::path url) {
    // The members not named here take the defaults of the header. The random id makes two items
    // for the same path unequal.
    return BatchItem{.id = ula::Uuid::random(), .url = std::move(url)};
}

ImageMetadata mergedMetadata(const ImageMetadata& original, const BatchEdits& batch) {
    // Starts from a full copy, so whatever no enabled field touches comes back as it was read.
    ImageMetadata result = original;
    const auto& typed = batch.edits;
    const auto& enabled = batch.enabledFields;

    // Works on a copy of the group and stores it only if a field was touched. Otherwise a file
    // without camera data would gain an empty group.
    CameraInfo camera = result.camera.value_or(CameraInfo{});
    if (copyEnabledMembers(camera, typed.camera, enabled,
                           std::array<BatchGroupMember<CameraInfo, std::string>, 3>{{
                               {Field::cameraMake, &CameraInfo::make},
                               {Field::cameraModel, &CameraInfo::model},
                               {Field::cameraSoftware, &CameraInfo::software},
                           }})) {
        // Just these three texts decide whether the group stays. If the file holds only a make and
        // cameraMake is enabled with nothing typed, the whole group goes.
        if (!camera.make && !camera.model && !camera.software) result.camera.reset();
        else result.camera = camera;
    }

    LensInfo lens = result.lens.value_or(LensInfo{});
    const bool lensTexts = copyEnabledMembers(lens, typed.lens, enabled,
                                              std::array<BatchGroupMember<LensInfo, std::string>, 2>{{
                                                  {Field::lensMake, &LensInfo::make},
                                                  {Field::lensModel, &LensInfo::model},
                                              }});
    // The two results are kept in variables first. Joined directly with || in the condition, the
    // second call would be skipped whenever the first returned true, and the focal lengths
    // wouldn't be copied.
    const bool lensNumbers = copyEnabledMembers(lens, typed.lens, enabled,
                                                std::array<BatchGroupMember<LensInfo, double>, 2>{{
                                                    {Field::focalLength, &LensInfo::focalLength},
                                                    {Field::focalLength35, &LensInfo::focalLengthIn35mm},
                                                }});
    if (lensTexts || lensNumbers) {
        if (isEmptyGroup(lens)) result.lens.reset();
        else result.lens = lens;
    }

    ExposureInfo exposure = result.exposure.value_or(ExposureInfo{});
    const bool isoTouched = copyEnabledMembers(exposure, typed.exposure, enabled,
                                               std::array<BatchGroupMember<ExposureInfo, std::int64_t>, 1>{{
                                                   {Field::iso, &ExposureInfo::iso},
                                               }});
    const bool valuesTouched = copyEnabledMembers(exposure, typed.exposure, enabled,
                                                  std::array<BatchGroupMember<ExposureInfo, double>, 3>{{
                                                      {Field::aperture, &ExposureInfo::aperture},
                                                      {Field::shutter, &ExposureInfo::shutterSpeed},
                                                      {Field::exposureBias, &ExposureInfo::exposureBias},
                                                  }});
    // Unlike camera and lens there is no check for emptiness: a touched exposure group is stored
    // even if all its values were cleared. The dates and IPTC groups below follow the same rule.
    if (isoTouched || valuesTouched) result.exposure = exposure;

    DateTimeInfo dates = result.dateTime.value_or(DateTimeInfo{});
    if (copyEnabledMembers(dates, typed.dateTime, enabled,
                           std::array<BatchGroupMember<DateTimeInfo, platform::WallTime>, 2>{{
                               {Field::dateOriginal, &DateTimeInfo::original},
                               {Field::dateDigitized, &DateTimeInfo::digitized},
                           }}))
        result.dateTime = dates;
    // Comes after the typed dates, so a date typed in the same batch is shifted as well. A shift
    // of 0 is skipped, which keeps a file without dates from gaining an empty group.
    if (enabled.contains(Field::dateShift) && batch.dateShiftHours != 0)
        result.dateTime = shiftedDates(result.dateTime, batch.dateShiftHours).value_or(DateTimeInfo{});

    // Replaces the position as a whole, altitude included, and removes it when none is typed.
    if (enabled.contains(Field::gps)) result.gps = typed.gps;
    // With only this field enabled, the file keeps its coordinates and just the altitude changes.
    // It has to follow the line above, which would otherwise overwrite the result.
    if (enabled.contains(Field::gpsAltitude)) {
        GpsInfo gps = result.gps.value_or(GpsInfo{});
        gps.altitude = typed.gps ? typed.gps->altitude : std::nullopt;
        result.gps = gps;
    }

    IptcInfo iptc = result.iptc.value_or(IptcInfo{});
    const bool textsTouched = copyEnabledMembers(iptc, typed.iptc, enabled,
                                                 std::array<BatchGroupMember<IptcInfo, std::string>, 8>{{
                                                     {Field::iptcTitle, &IptcInfo::title},
                                                     {Field::iptcCaption, &IptcInfo::caption},
                                                     {Field::iptcCreator, &IptcInfo::creator},
                                                     {Field::iptcCopyright, &IptcInfo::copyright},
                                                     {Field::iptcCredit, &IptcInfo::credit},
                                                     {Field::iptcCity, &IptcInfo::city},
                                                     {Field::iptcState, &IptcInfo::state},
                                                     {Field::iptcCountry, &IptcInfo::country},
                                                 }});
    // `iptc` still holds the file's own keywords here, since the call above doesn't touch them.
    // They are what the typed ones are merged with.
    if (enabled.contains(Field::iptcKeywords))
        iptc.keywords = combinedKeywords(iptc.keywords, batchKeywords(typed), batch.keywordsMode);
    if (textsTouched || enabled.contains(Field::iptcKeywords)) result.iptc = iptc;

    // Rating and label belong to no group, so they are set directly, and an absent typed value
    // clears them.
    if (enabled.contains(Field::rating)) result.rating = typed.rating;
    if (enabled.contains(Field::label)) result.label = typed.label;
    return result;
}

std::vector<std::string> saveOutcomeLines(const std::vector<BatchItem>& items, std::size_t maxReasons) {
    const auto files = [](std::size_t count) { return std::to_string(count) + (count == 1 ? " file" : " files"); };
    // A list rather than a map, because the reasons must keep the order in which they were first
    // met. Reasons are the same only if their texts match exactly.
    std::vector<std::pair<std::string, std::size_t>> reasons; // few: the types and causes of one batch
    std::size_t unchanged = 0;
    for (const auto& item : items) {
        // Pending and written files add to no count, so a batch of only these gives no lines.
        if (std::holds_alternative<BatchItem::Unchanged>(item.writeStatus)) ++unchanged;
        const auto* failed = std::get_if<BatchItem::Failed>(&item.writeStatus);
        if (!failed) continue;
        const auto known = std::find_if(reasons.begin(), reasons.end(),
                                        [&](const auto& reason) { return reason.first == failed->error; });
        if (known != reasons.end()) ++known->second;
        else reasons.emplace_back(failed->error, 1);
    }
    std::vector<std::string> lines;
    std::size_t others = 0;
    for (const auto& [reason, count] : reasons) {
        // Comparing the number of lines works because only reasons have been added so far. With
        // `maxReasons` 2 and three reasons stopping 3, 1 and 2 files, the first two get their own
        // lines and the last becomes "2 files not written for other reasons."
        if (lines.size() < maxReasons) lines.push_back(files(count) + ": " + reason);
        else others += count;
    }
    if (others > 0) lines.push_back(files(others) + " not written for other reasons.");
    if (unchanged > 0) lines.push_back(files(unchanged) + " needed no change.");
    return lines;
}

trovix::metadata::MetadataWriteAccess writtenKinds(const BatchFields& fields) {
    trovix::metadata::MetadataWriteAccess kinds;
    // Kinds are only switched on in this loop, so the order of the fields doesn't matter.
    for (const Field field : fields) {
        switch (field) {
        case Field::iptcTitle:
        case Field::iptcCaption:
        case Field::iptcKeywords:
        case Field::iptcCreator:
        case Field::iptcCopyright:
        case Field::iptcCredit:
        case Field::iptcCity:
        case Field::iptcState:
        case Field::iptcCountry: kinds.iptc = true; break;
        case Field::rating:
        case Field::label: kinds.xmp = true; break;
        // Takes all fields not named above, including position and date shift. A field newly added
        // to the enum lands here without a warning, so one that isn't EXIF needs its own case.
        default: kinds.exif = true; break;
        }
    }
    return kinds;
}

void applyBatchPreset(ImageMetadata& edits, BatchFields& enabledFields,
                      const trovix::metadata::MetadataPreset& preset) {
    edits.apply(preset);
    // The pairs hold references to the preset's texts, not copies. The switching looks at the
    // preset and not at `edits`, so values typed earlier don't switch on a field here.
    const std::pair<const std::optional<std::string>&, Field> switched[] = {
        {preset.creator, Field::iptcCreator}, {preset.copyright, Field::iptcCopyright},
        {preset.credit, Field::iptcCredit},   {preset.city, Field::iptcCity},
        {preset.state, Field::iptcState},     {preset.country, Field::iptcCountry},
    };
    for (const auto& [value, field] : switched)
        if (value) enabledFields.insert(field);
    // For the texts it is enough to be present, but the keyword list must hold an entry. In
    // replace mode an enabled field with no keywords would clear those of the file.
    if (preset.keywords && !preset.keywords->empty()) enabledFields.insert(Field::iptcKeywords);
}

void setBatchKeywords(ImageMetadata& edits, std::vector<std::string> keywords) {
    // Starts from the group already typed, so its other texts survive the change of the keywords.
    IptcInfo iptc = edits.iptc.value_or(IptcInfo{});
    if (keywords.empty()) iptc.keywords.reset();
    else iptc.keywords = std::move(keywords);
    edits.iptc = std::move(iptc);
}

std::vector<std::string> batchKeywords(const ImageMetadata& edits) {
    // An absent group and absent keywords both read as an empty list, so the form gets back what
    // setBatchKeywords stored for one.
    if (!edits.iptc || !edits.iptc->keywords) return {};
    return *edits.iptc->keywords;
}

platform::WallTime shownCaptureDate(const ImageMetadata& edits, platform::WallTime now) {
    if (edits.dateTime && edits.dateTime->original) return *edits.dateTime->original;
    // Rounds down to the full minute, so 14:05:59 is shown as 14:05. A typed date is returned
    // above with its seconds intact.
    return std::chrono::floor<std::chrono::minutes>(now);
}

} // namespace trovix::models::metadata
