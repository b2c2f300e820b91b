// The rules the editor's controls bind by, as tables: the group field
// binding that drops an emptied group, number fields in the user's locale,
// the position's own group rules, and the date shift.
#include "Trovix/models/metadata/EditorBindings.hpp"

#include <gtest/gtest.h>

namespace trovix::models::metadata {
namespace {

using trovix::metadata::CameraInfo;
using trovix::metadata::DateTimeInfo;
using trovix::metadata::ExposureInfo;
using trovix::metadata::GpsInfo;
using trovix::metadata::ImageMetadata;
using trovix::metadata::IptcInfo;
using trovix::metadata::LensInfo;

// setGroupField writes one field through a member pointer, creates the group if it is absent, and
// resets it once nothing that counts is left. storedText turns an empty text into an absent value,
// which is how clearing a text control reaches that rule.
TEST(EditorBindings, AClearedFieldRemovesAGroupLeftEmpty) {
    ImageMetadata m{.camera = CameraInfo{.make = "Canon"}};
    setGroupField(m.camera, &CameraInfo::make, storedText(""));
    EXPECT_FALSE(m.camera) << "make was the only field";

    m.camera = CameraInfo{.make = "Canon", .serialNumber = "1"};
    setGroupField(m.camera, &CameraInfo::make, storedText(""));
    EXPECT_EQ(m.camera, (CameraInfo{.serialNumber = "1"})) << "a field without a row keeps the group";

    setGroupField(m.camera, &CameraInfo::model, storedText("EOS R "));
    EXPECT_EQ(m.camera->model, "EOS R ") << "stored as typed";

    // Starting from an absent group shows both directions: the first number creates the lens, and
    // clearing it removes the lens again.
    m.lens.reset();
    setGroupField(m.lens, &LensInfo::focalLength, std::optional(50.0));
    EXPECT_EQ(m.lens, (LensInfo{.focalLength = 50}));
    setGroupField(m.lens, &LensInfo::focalLength, std::optional<double>());
    EXPECT_FALSE(m.lens);

    // A flash of false is still a present value, so the group must stay. Testing the flag's truth
    // instead of its presence would lose it.
    m.exposure = ExposureInfo{.iso = 100, .flash = false};
    setGroupField(m.exposure, &ExposureInfo::iso, std::optional<std::int64_t>());
    EXPECT_EQ(m.exposure, (ExposureInfo{.flash = false}));

    // The default WallTime is the clock's epoch, but it counts as a date that is present; only the
    // empty optional clears it. The offset text alone then keeps the group.
    m.dateTime = DateTimeInfo{.original = platform::WallTime{}, .offsetOriginal = "+01:00"};
    setGroupField(m.dateTime, &DateTimeInfo::original, std::optional<platform::WallTime>());
    EXPECT_EQ(m.dateTime, (DateTimeInfo{.offsetOriginal = "+01:00"}));

    // The description counts an empty keyword list as nothing, the source as something.
    m.iptc = IptcInfo{.title = "T", .keywords = std::vector<std::string>{}};
    setGroupField(m.iptc, &IptcInfo::title, storedText(""));
    EXPECT_FALSE(m.iptc);
    m.iptc = IptcInfo{.title = "T", .source = "Agentur"};
    setGroupField(m.iptc, &IptcInfo::title, storedText(""));
    EXPECT_EQ(m.iptc, (IptcInfo{.source = "Agentur"}));
}

TEST(EditorBindings, NumberFieldsFollowTheLocale) {
    // Fixed locales keep the results independent of the machine's settings.
    const QLocale english(QLocale::English, QLocale::UnitedStates), german(QLocale::German, QLocale::Germany);
    struct ShownCase {
        double value;
        // An upper limit for decimals, not a fixed width: with 1 digit, 4 shows as "4" and 519.46
        // is rounded to "519.5".
        int digits;
        const char* english;
        const char* german;
    };
    for (const auto& c : std::vector<ShownCase>{{2.8, 1, "2.8", "2,8"},
                                               {4, 1, "4", "4"},
                                               {0.0125, 4, "0.0125", "0,0125"},
                                               {1.0 / 3, 4, "0.3333", "0,3333"},
                                               {52.6, 0, "53", "53"},
                                               {48.1371543, 6, "48.137154", "48,137154"},
                                               {519.46, 1, "519.5", "519,5"},
                                               {-1.5, 1, "-1.5", "-1,5"}}) {
        EXPECT_EQ(numberFieldText(c.value, c.digits, english), c.english);
        EXPECT_EQ(numberFieldText(c.value, c.digits, german), c.german);
    }
    // An absent value shows as an empty field, the counterpart of the empty text that parses to a
    // cleared value below.
    EXPECT_EQ(numberFieldText(std::nullopt, 1, english), "");

    // `changes` separates two results that both lack a value: an empty text clears the field
    // (true), while unreadable text leaves the stored value alone (false).
    struct ParseCase {
        const char* text;
        const QLocale& locale;
        bool changes;
        std::optional<double> value;
    };
    // A separator of the wrong locale is refused, not skipped: "2,8" in English must not turn into
    // 28, nor "1.5.3" in German into 153.
    for (const auto& c : std::vector<ParseCase>{{"2,8", german, true, 2.8},
                                               {"2.8", english, true, 2.8},
                                               {"", german, true, std::nullopt},
                                               {"abc", english, false, std::nullopt},
                                               {"2,8", english, false, std::nullopt},
                                               {"1.5.3", german, false, std::nullopt},
                                               {"-0,5", german, true, -0.5}}) {
        const auto parsed = parseNumberField(c.text, c.locale);
        EXPECT_EQ(parsed.changes, c.changes) << c.text;
        EXPECT_EQ(parsed.value, c.value) << c.text;
    }
}

// Latitude and longitude decide whether the group exists. setCoordinate drops it when both are
// gone, and setAltitude never does.
TEST(EditorBindings, ThePositionKeepsItsGroupByItsOwnRules) {
    std::optional<GpsInfo> gps;
    setCoordinate(gps, &GpsInfo::latitude, 48.2);
    EXPECT_EQ(gps, (GpsInfo{.latitude = 48.2}));
    setCoordinate(gps, &GpsInfo::longitude, 16.37);
    setCoordinate(gps, &GpsInfo::latitude, std::nullopt);
    EXPECT_EQ(gps, (GpsInfo{.longitude = 16.37})) << "one coordinate keeps the group";

    // Every other value is filled in to show that none of them holds the group once the last
    // coordinate goes.
    gps = GpsInfo{.longitude = 16.37, .altitude = 171, .direction = 90, .speed = 4,
                  .timestamp = platform::WallTime{}};
    setCoordinate(gps, &GpsInfo::longitude, std::nullopt);
    EXPECT_FALSE(gps) << "no coordinate drops the whole group";

    // The group is absent at this point, so an altitude alone is enough to create it.
    setAltitude(gps, 519.5);
    EXPECT_EQ(gps, (GpsInfo{.altitude = 519.5}));
    setAltitude(gps, std::nullopt);
    EXPECT_EQ(gps, GpsInfo{}) << "the altitude leaves an empty group";
}

TEST(EditorBindings, TheDateShift) {
    using namespace std::chrono;
    // Builds times from calendar dates, with no time zone or daylight saving involved. The type
    // has to be written std::chrono::day, because inside the lambda plain `day` names the variable
    // being declared.
    const auto day = [](int y, unsigned m, unsigned d, int h) {
        return platform::WallTime(sys_days(year(y) / month(m) / std::chrono::day(d)) + hours(h));
    };
    // The dates sit at month ends, so a shift has to carry: 31 January 23:00 plus 24 hours is 1
    // February, and 1 March 01:00 minus 24 hours is 29 February, 2024 being a leap year. The
    // digitized date is absent and must stay so.
    const DateTimeInfo dates{.original = day(2024, 1, 31, 23), .modified = day(2024, 3, 1, 1),
                             .offsetOriginal = "+01:00"};
    EXPECT_EQ(shiftedDates(dates, 24), (DateTimeInfo{.original = day(2024, 2, 1, 23), .modified = day(2024, 3, 2, 1),
                                                     .offsetOriginal = "+01:00"}));
    EXPECT_EQ(shiftedDates(dates, -24), (DateTimeInfo{.original = day(2024, 1, 30, 23),
                                                      .modified = day(2024, 2, 29, 1), .offsetOriginal = "+01:00"}));
    EXPECT_EQ(shiftedDates(DateTimeInfo{.digitized = day(2024, 1, 1, 0)}, -1.5)->digitized,
              day(2024, 1, 1, 0) - seconds(5400));
    // Absent dates stay absent here, whereas the batch merge gives an empty group for a file
    // without dates.
    EXPECT_FALSE(shiftedDates(std::nullopt, 2));

    // The second argument counts quarter-hour steps, and the result is held within -24 to 24:
    // 23.75 + 2 * 0.25 would be 24.25 and stops at 24.
    EXPECT_EQ(steppedShiftHours(23.75, 2), 24);
    EXPECT_EQ(steppedShiftHours(-24, -1), -24);
    EXPECT_EQ(steppedShiftHours(1, 1), 1.25);
    // The text has two decimals, and zero carries no sign.
    EXPECT_EQ(shiftHoursText(0), "0.00 h");
    EXPECT_EQ(shiftHoursText(-3.5), "-3.50 h");
}

} // namespace
} // namespace trovix::models::metadata
