// The batch editor's values without files: field names, and the rules that
// build one file's new metadata from the batch's typed values (keywords,
// date shift, camera, GPS and IPTC groups) and fill them from a preset.
#include "Trovix/models/metadata/BatchMetadata.hpp"

#include <gtest/gtest.h>

#include <chrono>

using trovix::metadata::CameraInfo;
using trovix::metadata::DateTimeInfo;
using trovix::metadata::ExposureInfo;
using trovix::metadata::GpsInfo;
using trovix::metadata::ImageMetadata;
using trovix::metadata::IptcInfo;
using trovix::metadata::MetadataPreset;
using trovix::models::metadata::BatchEdits;
using trovix::models::metadata::BatchFields;
using trovix::models::metadata::BatchMetadataField;
using trovix::models::metadata::KeywordsMode;

namespace {

using BatchWords = std::vector<std::string>;
using Field = BatchMetadataField;

// Test moments are whole seconds counted from one fixed base, so expected values can be checked as
// plain offsets: an hour and a half later than 0 is 5400, a day earlier is -86400. Nothing here
// depends on the current time.
platform::WallTime batchTestTime(int seconds) {
    return platform::WallTime(std::chrono::seconds(1'700'000'000 + seconds));
}

// Lookup is by the exact spelling that rawValue gives, letter case included. An unknown name gives
// an empty result, not a default field.
TEST(BatchMetadataTest, FieldsAreFoundByTheirExactName) {
    EXPECT_EQ(trovix::models::metadata::batchMetadataField("focalLength35"), Field::focalLength35);
    EXPECT_FALSE(trovix::models::metadata::batchMetadataField("FocalLength35"));
    EXPECT_FALSE(trovix::models::metadata::batchMetadataField("Make"));
    // Each listed field must come back from its own raw name, so a misspelt name, or one shared by
    // two fields, fails here.
    for (const auto field : trovix::models::metadata::allBatchMetadataFields())
        EXPECT_EQ(trovix::models::metadata::batchMetadataField(trovix::models::metadata::rawValue(field)), field);
    // Pins the end of the list: a field appended after label breaks this line and has to be added
    // here on purpose.
    EXPECT_EQ(trovix::models::metadata::allBatchMetadataFields().back(), Field::label);
}

// A merge starts from the file's keywords in their order and appends typed ones that aren't there
// yet; a replace takes the typed list as it is.
TEST(BatchMetadataTest, KeywordsMergeOrReplace) {
    // An absent list and an empty one are different values here: std::nullopt means that the photo
    // or the form has no keywords at all.
    struct KeywordCase {
        const char* name;
        std::optional<BatchWords> file;
        std::optional<BatchWords> typed;
        KeywordsMode mode;
        std::optional<BatchWords> expected;
    };
    // In the first row "b" is already in the file, the first "c" is appended, and the second "c"
    // then finds the first, which gives a, b, c. So typed words are checked against the growing
    // result, while repeats the file already had are left alone. Words match when their Unicode
    // text is equivalent, and the file's spelling wins, as the accented row shows.
    const std::vector<KeywordCase> cases{
        {"merge adds what is missing once", BatchWords{"a", "b"}, BatchWords{"b", "c", "c"}, KeywordsMode::merge,
         BatchWords{"a", "b", "c"}},
        {"letter case counts", BatchWords{"a", "b"}, BatchWords{"B"}, KeywordsMode::merge, BatchWords{"a", "b", "B"}},
        {"spaces count", BatchWords{"a"}, BatchWords{" a"}, KeywordsMode::merge, BatchWords{"a", " a"}},
        {"composed equals decomposed", BatchWords{"Caf\u00e9"}, BatchWords{"Cafe\u0301"}, KeywordsMode::merge,
         BatchWords{"Caf\u00e9"}},
        {"repeats in the file stay", BatchWords{"a", "a"}, BatchWords{"b"}, KeywordsMode::merge,
         BatchWords{"a", "a", "b"}},
        {"merge of nothing into nothing", std::nullopt, std::nullopt, KeywordsMode::merge, std::nullopt},
        {"replace keeps order and repeats", BatchWords{"a"}, BatchWords{"c", "b", "c"}, KeywordsMode::replace,
         BatchWords{"c", "b", "c"}},
        {"replace with nothing removes them", BatchWords{"a"}, std::nullopt, KeywordsMode::replace, std::nullopt},
    };
    for (const auto& c : cases) {
        // The title gives every case an IPTC group, so the group is there even in the rows that
        // end without keywords.
        const ImageMetadata file{.iptc = IptcInfo{.title = "T", .keywords = c.file}};
        // The typed group has no title, and iptcTitle isn't enabled. A merge that copied the whole
        // typed group would wipe "T", which the last check of the loop catches.
        const BatchEdits batch{.edits = ImageMetadata{.iptc = IptcInfo{.keywords = c.typed}},
                               .enabledFields = {Field::iptcKeywords},
                               .keywordsMode = c.mode};
        const auto merged = trovix::models::metadata::mergedMetadata(file, batch);
        // Must be an ASSERT, since the next lines dereference the group.
        ASSERT_TRUE(merged.iptc) << c.name;
        EXPECT_EQ(merged.iptc->keywords, c.expected) << c.name;
        EXPECT_EQ(merged.iptc->title, "T") << c.name << ": a field not enabled keeps the file's value";
    }
}

TEST(BatchMetadataTest, TheDateShiftMovesEveryDate) {
    // The three dates lie ten seconds apart, so a value written to the wrong field shows up. The
    // UTC offset is text beside the dates, and a shift must leave it as it is.
    const DateTimeInfo dated{.original = batchTestTime(0), .digitized = batchTestTime(10), .modified = batchTestTime(20),
                             .offsetOriginal = "+02:00"};
    struct ShiftCase {
        const char* name;
        std::optional<DateTimeInfo> file;
        // Fractions are allowed: 1.5 hours move a date by 5400 seconds.
        double hours;
        BatchFields fields;
        std::optional<DateTimeInfo> typed;
        std::optional<DateTimeInfo> expected;
    };
    // Typed dates go in before the shift: the typed 1000 becomes 1000 + 3600 = 4600, while the
    // untyped digitized date goes from 10 to 3610. A file without dates comes out with an empty
    // group, not an absent one.
    const std::vector<ShiftCase> cases{
        {"no shift", dated, 0, {Field::dateShift}, std::nullopt, dated},
        {"an hour and a half later", dated, 1.5, {Field::dateShift}, std::nullopt,
         DateTimeInfo{.original = batchTestTime(5400), .digitized = batchTestTime(5410),
                      .modified = batchTestTime(5420), .offsetOriginal = "+02:00"}},
        {"a day earlier", dated, -24, {Field::dateShift}, std::nullopt,
         DateTimeInfo{.original = batchTestTime(-86400), .digitized = batchTestTime(-86390),
                      .modified = batchTestTime(-86380), .offsetOriginal = "+02:00"}},
        {"a file without dates", std::nullopt, 2, {Field::dateShift}, std::nullopt, DateTimeInfo{}},
        {"the typed date is shifted too", dated, 1, {Field::dateShift, Field::dateOriginal},
         DateTimeInfo{.original = batchTestTime(1000)},
         DateTimeInfo{.original = batchTestTime(4600), .digitized = batchTestTime(3610), .modified = batchTestTime(3620),
                      .offsetOriginal = "+02:00"}},
        {"the shift is written only when enabled", dated, 5, {Field::iso}, std::nullopt, dated},
    };
    for (const auto& c : cases) {
        const BatchEdits batch{.edits = ImageMetadata{.dateTime = c.typed},
                               .enabledFields = c.fields,
                               .dateShiftHours = c.hours};
        // Comparing the whole optional group also tells an absent group from an empty one, and
        // catches a changed offset text.
        EXPECT_EQ(trovix::models::metadata::mergedMetadata(ImageMetadata{.dateTime = c.file}, batch).dateTime, c.expected)
            << c.name;
    }
}

// Each group has its own rule for what is left once a value is cleared, so a change to one of
// these rules should break only the rows of that group.
TEST(BatchMetadataTest, GroupsTakeTheEnabledValues) {
    // File, typed values and result are whole ImageMetadata values, so a field changed by mistake
    // fails the row even if the row isn't about it.
    struct GroupCase {
        const char* name;
        ImageMetadata file;
        ImageMetadata typed;
        BatchFields fields;
        ImageMetadata expected;
    };
    // A camera goes once make and model are both gone, even if a serial number remains, while an
    // emptied exposure stays as an empty group. The gps field swaps the whole group, so the speed
    // is lost; gpsAltitude takes the altitude alone and ignores the typed latitude 5. Typed values
    // whose field is off are ignored: with only cameraMake on, the typed "Z6" doesn't replace
    // "M6".
    const std::vector<GroupCase> cases{
        {"an emptied make removes a camera of only a make",
         ImageMetadata{.camera = CameraInfo{.make = "Leica", .serialNumber = "42"}}, ImageMetadata{},
         {Field::cameraMake}, ImageMetadata{}},
        {"an emptied make keeps the model", ImageMetadata{.camera = CameraInfo{.make = "Leica", .model = "M6"}},
         ImageMetadata{}, {Field::cameraMake}, ImageMetadata{.camera = CameraInfo{.model = "M6"}}},
        {"a typed make replaces", ImageMetadata{.camera = CameraInfo{.make = "Leica", .model = "M6"}},
         ImageMetadata{.camera = CameraInfo{.make = "Nikon", .model = "Z6"}}, {Field::cameraMake},
         ImageMetadata{.camera = CameraInfo{.make = "Nikon", .model = "M6"}}},
        {"exposure keeps the flash", ImageMetadata{.exposure = ExposureInfo{.iso = 100, .flash = true}},
         ImageMetadata{.exposure = ExposureInfo{.iso = 400, .aperture = 2.8}}, {Field::iso},
         ImageMetadata{.exposure = ExposureInfo{.iso = 400, .flash = true}}},
        {"an emptied ISO leaves an empty exposure group", ImageMetadata{.exposure = ExposureInfo{.iso = 100}},
         ImageMetadata{}, {Field::iso}, ImageMetadata{.exposure = ExposureInfo{}}},
        {"GPS switched on with nothing typed removes it",
         ImageMetadata{.gps = GpsInfo{.latitude = 1, .longitude = 2, .speed = 3}}, ImageMetadata{}, {Field::gps},
         ImageMetadata{}},
        {"GPS is taken as a whole", ImageMetadata{.gps = GpsInfo{.latitude = 1, .longitude = 2, .speed = 3}},
         ImageMetadata{.gps = GpsInfo{.latitude = 48.1}}, {Field::gps},
         ImageMetadata{.gps = GpsInfo{.latitude = 48.1}}},
        {"only the altitude on a file without GPS", ImageMetadata{}, ImageMetadata{.gps = GpsInfo{.latitude = 5, .altitude = 520}},
         {Field::gpsAltitude}, ImageMetadata{.gps = GpsInfo{.altitude = 520}}},
        {"any IPTC field gives a file an IPTC group", ImageMetadata{}, ImageMetadata{}, {Field::iptcCity},
         ImageMetadata{.iptc = IptcInfo{}}},
        {"IPTC source and untouched texts stay",
         ImageMetadata{.iptc = IptcInfo{.title = "Alt", .creator = "Ich", .source = "Archiv"}},
         ImageMetadata{.iptc = IptcInfo{.title = "Neu", .creator = "Du", .source = "Nein"}}, {Field::iptcCreator},
         ImageMetadata{.iptc = IptcInfo{.title = "Alt", .creator = "Du", .source = "Archiv"}}},
        {"rating and label", ImageMetadata{.rating = 2, .label = "Red"}, ImageMetadata{.rating = 5},
         {Field::rating, Field::label}, ImageMetadata{.rating = 5}},
        {"picture facts stay", ImageMetadata{.pixelWidth = 64, .orientation = 6}, ImageMetadata{.pixelWidth = 1},
         {Field::rating}, ImageMetadata{.pixelWidth = 64, .orientation = 6}},
    };
    for (const auto& c : cases) {
        // Keyword mode and date shift keep their defaults, as no row enables iptcKeywords or
        // dateShift.
        const BatchEdits batch{.edits = c.typed, .enabledFields = c.fields};
        EXPECT_EQ(trovix::models::metadata::mergedMetadata(c.file, batch), c.expected) << c.name;
    }
}

// applyBatchPreset changes both arguments in place: the values go into the edits, and the fields
// they belong to join the enabled set.
TEST(BatchMetadataTest, APresetFillsTheFormAndSwitchesItsFieldsOn) {
    ImageMetadata edits{.iptc = IptcInfo{.keywords = BatchWords{"Urlaub"}}};
    BatchFields fields{Field::rating};
    const MetadataPreset preset{.id = ula::Uuid::random(),
                                .name = "Reise",
                                .creator = "Ana",
                                .source = "Archiv",
                                .keywords = BatchWords{"Meer", "Urlaub", "Sonne"}};
    // "Urlaub" is already typed, so only "Meer" and "Sonne" are appended behind it, in the
    // preset's order.
    trovix::models::metadata::applyBatchPreset(edits, fields, preset);
    EXPECT_EQ(edits.iptc->keywords, (BatchWords{"Urlaub", "Meer", "Sonne"}));
    EXPECT_EQ(edits.iptc->creator, "Ana");
    EXPECT_EQ(edits.iptc->source, "Archiv");
    // The rating stays on although the preset says nothing about it. The source is copied into the
    // edits, yet no entry for it appears in the set.
    EXPECT_EQ(fields, (BatchFields{Field::rating, Field::iptcCreator, Field::iptcKeywords}));

    BatchFields only{};
    ImageMetadata blank;
    trovix::models::metadata::applyBatchPreset(
        blank, only, MetadataPreset{.id = ula::Uuid::random(), .name = "Leer", .city = "", .keywords = BatchWords{}});
    EXPECT_EQ(only, BatchFields{Field::iptcCity}) << "a present empty value switches its field on; no keywords don't";
}

// Clearing a value in the batch form leaves an empty group behind, unlike setGroupField in the
// editor, which drops it.
TEST(BatchMetadataTest, FormWritesKeepTheGroup) {
    ImageMetadata edits;
    // The first call has to create the group, as the edits start without a camera; the second
    // clears the make again.
    trovix::models::metadata::setBatchField(edits.camera, &CameraInfo::make, std::optional<std::string>("Leica"));
    trovix::models::metadata::setBatchField(edits.camera, &CameraInfo::make, std::optional<std::string>());
    EXPECT_EQ(edits.camera, CameraInfo{});
    trovix::models::metadata::setBatchField(edits.gps, &GpsInfo::latitude, std::optional(48.0));
    EXPECT_EQ(edits.gps, GpsInfo{.latitude = 48.0});
    trovix::models::metadata::setBatchKeywords(edits, {"a"});
    trovix::models::metadata::setBatchKeywords(edits, {});
    EXPECT_EQ(edits.iptc, IptcInfo{}) << "no keywords left: absent, the group stays";

    // With no date typed, the fallback is cut down to the full minute. The base lies 20 seconds
    // past a minute, so offset 75 is 35 seconds past one, and 75 - 35 = 40.
    EXPECT_EQ(trovix::models::metadata::shownCaptureDate(edits, batchTestTime(75)), batchTestTime(40));
    edits.dateTime = DateTimeInfo{.original = batchTestTime(7)};
    // A typed date is returned as it is, seconds included, and the fallback is ignored.
    EXPECT_EQ(trovix::models::metadata::shownCaptureDate(edits, batchTestTime(75)), batchTestTime(7));
}

} // namespace
