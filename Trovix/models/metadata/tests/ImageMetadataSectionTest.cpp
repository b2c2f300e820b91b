// The info panel's metadata section without a window: its rows as a table
// of records, the texts of shutter and map link, and reads of real pictures
// where only the read of the file shown now counts.
#include "Trovix/models/metadata/ImageMetadataSectionModel.hpp"

#include "TestSupport/ImageFixtures.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace trovix::models::metadata {
namespace {

using trovix::metadata::CameraInfo;
using trovix::metadata::DateTimeInfo;
using trovix::metadata::ExposureInfo;
using trovix::metadata::GpsInfo;
using trovix::metadata::ImageMetadata;
using trovix::metadata::IptcInfo;
using trovix::metadata::LensInfo;
using SectionWords = std::vector<std::string>;

/// "label: value" per row; "map" for the link, "Rating: n" for the stars.
std::vector<std::string> shownRows(const ImageMetadata& metadata) {
    // The list is compared whole, so an extra row fails a case just as a missing or misplaced one
    // does.
    std::vector<std::string> shown;
    for (const auto& row : imageMetadataSectionRows(metadata)) {
        switch (row.kind) {
        case SectionRowKind::text: shown.push_back(row.label + ": " + row.value); break;
        case SectionRowKind::mapLink: shown.push_back("map"); break;
        case SectionRowKind::rating: shown.push_back(row.label + ": " + std::to_string(row.filledStars)); break;
        }
    }
    return shown;
}

// Gives k0, k1 and so on up to count minus one; zero or less gives an empty list.
SectionWords manyWords(int count) {
    SectionWords words;
    for (int n = 0; n < count; ++n) words.push_back("k" + std::to_string(n));
    return words;
}

std::vector<std::string> labelsOf(const ImageMetadata& metadata) {
    std::vector<std::string> labels;
    for (const auto& row : imageMetadataSectionRows(metadata)) labels.push_back(row.label);
    return labels;
}

TEST(ImageMetadataSectionRows, EachRowShowsWhatItHas) {
    struct RowCase {
        const char* name;
        ImageMetadata metadata;
        std::vector<std::string> rows;
    };
    // Some values give no row: a bias of 0, a rating of 0 or below, and a latitude without
    // longitude, which takes its altitude along. Others are limited or rounded: rating 7 fills 5
    // stars, a bias of -0.33 reads -0.3 and an altitude of 519.46 reads 519. A 35 mm value that
    // comes to the same number is left out, so 50 with 50.4 gives 50 mm, while 4.2 with 26 gives
    // both.
    const std::vector<RowCase> cases{
        {"nothing", {}, {}},
        {"ISO only", {.exposure = ExposureInfo{.iso = 100}}, {"Exposure: ISO 100"}},
        {"1/125 s with f/8 and ISO 200",
         {.exposure = ExposureInfo{.iso = 200, .aperture = 8, .shutterSpeed = 0.008}},
         {"Exposure: 1/125s \u00b7 \u0192/8.0 \u00b7 ISO 200"}},
        {"exposure bias 0", {.exposure = ExposureInfo{.exposureBias = 0}}, {}},
        {"exposure bias -0.33", {.exposure = ExposureInfo{.exposureBias = -0.33}}, {"Exp. Bias: -0.3 EV"}},
        {"exposure bias 0.7", {.exposure = ExposureInfo{.exposureBias = 0.7, .flash = true}},
         {"Exp. Bias: +0.7 EV", "Flash: Fired"}},
        {"flash that did not fire", {.exposure = ExposureInfo{.flash = false}}, {"Flash: Did not fire"}},
        {"latitude without longitude", {.gps = GpsInfo{.latitude = 48.2, .altitude = 171}}, {}},
        {"a position",
         {.gps = GpsInfo{.latitude = 48.1371543, .longitude = -0.5, .altitude = 519.46}},
         {"GPS: 48.137154, -0.500000", "Altitude: 519 m", "map"}},
        {"an empty keyword list", {.iptc = IptcInfo{.keywords = SectionWords{}}}, {}},
        {"the description",
         {.iptc = IptcInfo{.title = "Strand", .caption = "Abend", .keywords = SectionWords{"Meer", "Sand"},
                           .creator = "Ann", .copyright = "(c) Ann", .city = "Wien"}},
         {"Title: Strand", "Caption: Abend", "Keywords: Meer, Sand", "Creator: Ann", "Copyright: (c) Ann"}},
        {"more keywords than the row names",
         {.iptc = IptcInfo{.keywords = manyWords(103)}},
         {"Keywords: " + [] {
              // Builds k0 to k99. The row names 100 of the 103 keywords, and the remaining 3 are
              // counted in its ending.
              std::string first;
              for (int n = 0; n < 100; ++n) first += (n ? ", k" : "k") + std::to_string(n);
              return first;
          }() + ", \u2026 and 3 more"}},
        {"rating 0", {.rating = 0}, {}},
        {"rating -1", {.rating = -1}, {}},
        {"rating 3", {.rating = 3, .label = "Red"}, {"Rating: 3"}},
        {"rating 7", {.rating = 7}, {"Rating: 5"}},
        {"make without model", {.camera = CameraInfo{.make = "Canon", .software = "GIMP"}},
         {"Camera: Canon", "Software: GIMP"}},
        {"a camera of serial number alone", {.camera = CameraInfo{.serialNumber = "1"}}, {}},
        {"focal length 50 with 35 mm value 50",
         {.lens = LensInfo{.make = "Canon", .model = "EF 50mm", .focalLength = 50, .focalLengthIn35mm = 50.4}},
         {"Lens: Canon EF 50mm", "Focal Length: 50 mm"}},
        {"focal length 4.2 with 35 mm value 26", {.lens = LensInfo{.focalLength = 4.2, .focalLengthIn35mm = 26}},
         {"Focal Length: 4 mm (26 mm eq.)"}},
        {"the picture's size", {.pixelWidth = 6000, .pixelHeight = 4000, .colorSpace = "RGB", .orientation = 1},
         {"Dimensions: 6000 \u00d7 4000 px"}},
    };
    for (const auto& c : cases) EXPECT_EQ(shownRows(c.metadata), c.rows) << c.name;
}

TEST(ImageMetadataSectionRows, DatesShowCaptureAndADifferentDigitisingTime) {
    // The base lies well inside 2024, so no local time zone can move it into another year, which
    // the last check relies on.
    const auto at = [](int seconds) { return platform::WallTime(std::chrono::seconds(1'709'640'000 + seconds)); };
    // A digitising time equal to the capture time adds no row, one 60 seconds later does, and one
    // without a capture time stands alone. The modification time and the offset give no row.
    const std::vector<std::pair<DateTimeInfo, std::vector<std::string>>> cases{
        {{.original = at(0), .digitized = at(0)}, {"Captured"}},
        {{.original = at(0), .digitized = at(60)}, {"Captured", "Digitized"}},
        {{.digitized = at(0)}, {"Digitized"}},
        {{.modified = at(0), .offsetOriginal = "+01:00"}, {}},
    };
    for (const auto& [dates, labels] : cases) EXPECT_EQ(labelsOf({.dateTime = dates}), labels);
    // Only the year is checked, as the rest of the text may vary with time zone and format.
    // Calling front() counts on the Captured row that the cases above check.
    const auto row = imageMetadataSectionRows({.dateTime = DateTimeInfo{.original = at(0)}}).front();
    EXPECT_NE(row.value.find("2024"), std::string::npos) << row.value;
}

TEST(ImageMetadataSectionRows, ShutterTextsAndMapLinks) {
    // The short times read as 1 over the rounded reciprocal: 0.3 gives 3.33 and so 1/3, 0.008
    // gives 125. From 1 second the text is a decimal. Zero, negative and non-finite values have no
    // usable reciprocal, and that of 1e-30 would be a denominator of 1e30, so these are written as
    // the plain number with an s.
    const std::vector<std::pair<double, std::string>> shutters{
        {2.5, "2.5s"}, {1, "1.0s"}, {0.004, "1/250s"}, {0.3, "1/3s"}, {0.008, "1/125s"},
        {0, "0s"}, {-0.5, "-0.5s"}, {1e-30, "1e-30s"},
        {std::numeric_limits<double>::quiet_NaN(), "nans"}, {std::numeric_limits<double>::infinity(), "infs"}};
    for (const auto& [seconds, text] : shutters) EXPECT_EQ(shutterText(seconds), text) << seconds;

    // Coordinates go in at their shortest form, so -0.5 is not padded to the -0.500000 of the GPS
    // row. A very small value may therefore appear with an exponent, as 1e-05 does in the next
    // check.
    EXPECT_EQ(mapLinkAddress(defaultMapLinkPattern, 48.137154, -0.5),
              "https://www.openstreetmap.org/?mlat=48.137154&mlon=-0.5#map=15/48.137154/-0.5");
    EXPECT_EQ(mapLinkAddress("https://maps.example/?ll={latitude},{longitude}", 1e-05, 16.3725042),
              "https://maps.example/?ll=1e-05,16.3725042");
    // A pattern that is not a web address gives no link, even where it has a placeholder: a file
    // scheme, a leading dash, plain words.
    EXPECT_FALSE(mapLinkAddress("file:///etc/passwd?{latitude}", 1, 2));
    EXPECT_FALSE(mapLinkAddress("-https://x/{latitude}", 1, 2));
    EXPECT_FALSE(mapLinkAddress("not an address", 1, 2));
}

// Gives the model tests real files to read. The folder's path comes from home, so home has to stay
// declared before it.
class ImageMetadataSectionModelTest : public ::testing::Test {
protected:
    ImageMetadataSectionModelTest() { std::filesystem::create_directories(folder); }

    void settle(ImageMetadataSectionModel& model) {
        // Worker first, then queue: a result not yet posted would be missed by the pump, and the
        // checks would see the loading state.
        model.waitForFileWork();
        testsupport::pumpMainQueue();
    }

    testsupport::TempHome home;
    testsupport::QtManualTime<> time;
    const std::filesystem::path folder = home.scratch() / "Fotos";
};

TEST_F(ImageMetadataSectionModelTest, OnlyTheReadOfTheFileShownNowCounts) {
    const auto first = folder / "erstes.jpg", second = folder / "zweites.jpg";
    testsupport::writePicture(first);
    testsupport::plantMetadata(first, {{"Iptc.Application2.ObjectName", "Erstes"}});
    testsupport::writePicture(second);
    testsupport::plantMetadata(second, {{"Iptc.Application2.ObjectName", "Zweites"}});

    ImageMetadataSectionModel model;
    // A model that has not been given a file counts as loading.
    EXPECT_TRUE(model.isLoading());
    model.setUrl(first);
    settle(model);
    ASSERT_FALSE(model.isLoading());
    EXPECT_EQ(model.metadata()->iptc->title, "Erstes");

    // A fast change of selection: the first file's read ends while the
    // second file is shown, and is dropped (no state shows its title).
    std::vector<std::string> shownStates;
    // Connected after the first load, so the list holds the change of selection alone. The IPTC
    // group can be dereferenced here because both pictures have a planted title.
    QObject::connect(&model, &ImageMetadataSectionModel::changed, [&] {
        shownStates.push_back(model.isLoading() ? "loading" : model.metadata()->iptc->title.value_or("-"));
    });
    model.setUrl(first);
    // Comes before the main queue is pumped, so the first read can't publish in between, even if
    // the worker has already finished it.
    model.setUrl(second);
    EXPECT_TRUE(model.rows().empty()) << "the loading text, not the old rows";
    settle(model);
    // One loading state for each setUrl() call, the first of which names the file already shown,
    // and one result. Dropping the first read must emit nothing, or a fourth entry would appear.
    EXPECT_EQ(shownStates, (std::vector<std::string>{"loading", "loading", "Zweites"}));
    const auto rows = model.rows();
    EXPECT_NE(std::find(rows.begin(), rows.end(), SectionRow{.label = "Title", .value = "Zweites", .selectable = true}),
              rows.end());
}

TEST_F(ImageMetadataSectionModelTest, AFileWithoutMetadataOrNoImageShowsNoMetadata) {
    std::ofstream(folder / "notiz.jpg") << "kein Bild";
    ImageMetadataSectionModel model;
    model.setUrl(folder / "notiz.jpg");
    // The failed read still ends the loading state, and the model then reports no metadata.
    settle(model);
    EXPECT_FALSE(model.isLoading());
    EXPECT_TRUE(model.hasNoMetadata());
    const auto plain = folder / "leer.png";
    testsupport::writePicture(plain);
    // The same model is used again, so the outcome of the failed read must not stick.
    model.setUrl(plain);
    settle(model);
    EXPECT_FALSE(model.hasNoMetadata()) << "a picture's size is something to show";
    EXPECT_EQ(shownRows(*model.metadata()), (std::vector<std::string>{"Dimensions: 64 \u00d7 48 px"}));
}

} // namespace
} // namespace trovix::models::metadata
