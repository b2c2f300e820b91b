// Reading real pictures (JPEG, PNG, TIFF, WebP) whose metadata exiv2 planted,
// and HEIC photos that libheif encoded with their Exif and XMP blocks: the
// rules of the reader as one table of cases, the facts of the picture, and
// files that are no images.
#include "Trovix/metadata/ImageMetadata.hpp"

#include "MetadataTestFiles.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/TimeZone.hpp"

#include <fstream>
#include <sys/stat.h>
#include <functional>

using metadatatest::utcTime;
using testsupport::PlantedValue;

namespace trovix::metadata {
namespace {

// One row of the table: `planted` is written into a fresh picture, the picture is read back, and
// `check` gets the result. `name` only labels failures, so several rows may share one.
struct ReadCase {
    const char* name;
    std::vector<PlantedValue> planted;
    std::function<void(const ImageMetadata&)> check;
};

// The position as GPS stores it: 48°12' N, 16°22'12" E (48.2, 16.37).
const std::vector<PlantedValue> viennaPosition{{"Exif.GPSInfo.GPSLatitude", "48/1 12/1 0/1"},
                                               {"Exif.GPSInfo.GPSLongitude", "16/1 22/1 12/1"},
                                               {"Exif.GPSInfo.GPSAltitude", "171/1"}};

// Takes `values` by value, so the shared position stays as it is while each case appends its own
// references or stamps to a copy.
std::vector<PlantedValue> with(std::vector<PlantedValue> values, const std::vector<PlantedValue>& more) {
    values.insert(values.end(), more.begin(), more.end());
    return values;
}

// Builds the table in two parts: the cases written out one by one, then a row for each flash value
// and each rating text, which differ only in input and expected result.
std::vector<ReadCase> readCases() {
    std::vector<ReadCase> cases{
        {"position north and east",
         with(viennaPosition, {{"Exif.GPSInfo.GPSLatitudeRef", "N"},
                               {"Exif.GPSInfo.GPSLongitudeRef", "E"},
                               {"Exif.GPSInfo.GPSAltitudeRef", "0"}}),
         [](const ImageMetadata& m) {
             // A failed ASSERT returns from this lambda only. It protects the dereferences below,
             // and the loop over the table still goes on to the next case.
             ASSERT_TRUE(m.gps);
             // Degrees, minutes and seconds add up as 48 + 12/60 + 0/3600 = 48.2 and 16 + 22/60 +
             // 12/3600 = 16.37.
             EXPECT_DOUBLE_EQ(*m.gps->latitude, 48.2);
             EXPECT_DOUBLE_EQ(*m.gps->longitude, 16.37);
             EXPECT_DOUBLE_EQ(*m.gps->altitude, 171);
         }},
        {"position south, west and below sea level",
         with(viennaPosition, {{"Exif.GPSInfo.GPSLatitudeRef", "S"},
                               {"Exif.GPSInfo.GPSLongitudeRef", "W"},
                               {"Exif.GPSInfo.GPSAltitudeRef", "1"}}),
         [](const ImageMetadata& m) {
             ASSERT_TRUE(m.gps);
             // The planted numbers are the same positive ones as in the case before; the sign
             // comes from the references "S", "W" and "1" alone.
             EXPECT_DOUBLE_EQ(*m.gps->latitude, -48.2);
             EXPECT_DOUBLE_EQ(*m.gps->longitude, -16.37);
             EXPECT_DOUBLE_EQ(*m.gps->altitude, -171);
         }},
        {"a lower-case reference keeps the sign",
         with(viennaPosition, {{"Exif.GPSInfo.GPSLatitudeRef", "s"}}),
         [](const ImageMetadata& m) { EXPECT_DOUBLE_EQ(*m.gps->latitude, 48.2); }},
        {"latitude without longitude",
         {{"Exif.GPSInfo.GPSLatitude", "48/1 12/1 0/1"},
          {"Exif.GPSInfo.GPSAltitude", "171/1"},
          {"Exif.GPSInfo.GPSDateStamp", "2024:06:01"},
          {"Exif.GPSInfo.GPSTimeStamp", "10/1 20/1 30/1"}},
         [](const ImageMetadata& m) { EXPECT_FALSE(m.gps); }},
        {"GPS date and time stamps",
         with(viennaPosition, {{"Exif.GPSInfo.GPSDateStamp", "2024:06:01"},
                               {"Exif.GPSInfo.GPSTimeStamp", "10/1 20/1 30/1"},
                               {"Exif.GPSInfo.GPSSpeed", "12/1"}}),
         [](const ImageMetadata& m) {
             // GPS stamps are in UTC, so 10:20:30 comes back unshifted although the fixture's time
             // zone is an hour ahead. The capture dates below are shifted.
             EXPECT_EQ(m.gps->timestamp, utcTime(2024, 6, 1, 10, 20, 30));
             EXPECT_EQ(m.gps->speed, 12);
         }},
        {"a GPS date stamp with dashes",
         with(viennaPosition, {{"Exif.GPSInfo.GPSDateStamp", "2024-06-01"},
                               {"Exif.GPSInfo.GPSTimeStamp", "10/1 20/1 30/1"}}),
         [](const ImageMetadata& m) {
             // A date stamp that can't be parsed costs only the timestamp; the rest of the GPS
             // group must still be there.
             ASSERT_TRUE(m.gps);
             EXPECT_FALSE(m.gps->timestamp);
             EXPECT_DOUBLE_EQ(*m.gps->latitude, 48.2);
         }},
        {"capture dates with colons, local time",
         {{"Exif.Photo.DateTimeOriginal", "2024:03:05 14:07:09"},
          {"Exif.Photo.DateTimeDigitized", "2024:03:05 14:07:10"},
          {"Exif.Image.DateTime", "2024:03:06 08:00:00"}},
         [](const ImageMetadata& m) {
             ASSERT_TRUE(m.dateTime);
             // The file holds local time without a zone. In the fixture's zone 14:07:09 is
             // 13:07:09 UTC, and 08:00:00 below becomes 07:00:00.
             EXPECT_EQ(m.dateTime->original, utcTime(2024, 3, 5, 13, 7, 9));
             EXPECT_EQ(m.dateTime->digitized, utcTime(2024, 3, 5, 13, 7, 10));
             EXPECT_EQ(m.dateTime->modified, utcTime(2024, 3, 6, 7, 0, 0));
         }},
        {"a capture date with dashes",
         {{"Exif.Photo.DateTimeOriginal", "2024-03-05 14:07:09"}, {"Exif.Photo.ExposureTime", "1/125"}},
         [](const ImageMetadata& m) {
             // The dashed date is the only one planted, so the whole group stays empty rather than
             // holding an empty field. The exposure next to it is still read: 1/125 = 0.008.
             EXPECT_FALSE(m.dateTime);
             EXPECT_DOUBLE_EQ(*m.exposure->shutterSpeed, 0.008);
         }},
        {"only the offset of the capture time",
         {{"Exif.Photo.OffsetTimeOriginal", "+02:00"}},
         [](const ImageMetadata& m) {
             // The offset alone is enough to make the group exist. Comparing the whole struct also
             // shows that no date was made up for it.
             EXPECT_EQ(m.dateTime, (DateTimeInfo{.offsetOriginal = "+02:00"}));
         }},
        {"a TIFF date without EXIF",
         {{"Exif.Image.DateTime", "2024:03:06 08:00:00"}, {"Exif.Image.Make", "Canon"}},
         [](const ImageMetadata& m) {
             // With no Exif.Photo key planted, Exif.Image.DateTime gives no date group, while the
             // case with capture dates above does get its `modified` from the same key. The camera
             // make, also an Exif.Image key, is read regardless.
             EXPECT_FALSE(m.dateTime);
             EXPECT_EQ(m.camera, (CameraInfo{.make = "Canon"}));
         }},
        {"an ISO list",
         {{"Exif.Photo.ISOSpeedRatings", "200 400"}},
         [](const ImageMetadata& m) { EXPECT_EQ(m.exposure->iso, 200); }},
        {"exposure values",
         {{"Exif.Photo.FNumber", "28/10"},
          {"Exif.Photo.ExposureBiasValue", "-1/3"},
          {"Exif.Photo.MeteringMode", "5"},
          {"Exif.Photo.WhiteBalance", "1"},
          {"Exif.Photo.FocalLength", "50/1"},
          {"Exif.Photo.FocalLengthIn35mmFilm", "75"},
          {"Exif.Photo.LensMake", "Canon"}},
         [](const ImageMetadata& m) {
             // Whole structs are compared, so a field that was not planted, such as the ISO or the
             // shutter speed, must be unset. 28/10 divides to the same double as the literal 2.8,
             // which makes the exact comparison work.
             EXPECT_EQ(m.exposure, (ExposureInfo{.aperture = 2.8, .exposureBias = -1.0 / 3, .meteringMode = 5,
                                                 .whiteBalance = 1}));
             EXPECT_EQ(m.lens, (LensInfo{.make = "Canon", .focalLength = 50, .focalLengthIn35mm = 75}));
         }},
        {"By-line Ann and Bo",
         {{"Iptc.Application2.Byline", "Ann"}, {"Iptc.Application2.Byline", "Bo"}},
         [](const ImageMetadata& m) { EXPECT_EQ(m.iptc, (IptcInfo{.creator = "Ann, Bo"})); }},
        {"IPTC texts and keywords in file order",
         {{"Iptc.Application2.ObjectName", "Strand"},
          {"Iptc.Application2.Keywords", "Meer"},
          {"Iptc.Application2.Keywords", "Sand"},
          {"Iptc.Application2.City", "Caf\xe9 Ort"},
          {"Iptc.Application2.CountryName", "Österreich"}},
         [](const ImageMetadata& m) {
             // The character set is judged per text: the single byte e9 before a space is not
             // valid UTF-8, so it is read as ISO 8859-1 and becomes "é", while "Österreich" is
             // valid UTF-8 already and must not be converted again.
             EXPECT_EQ(m.iptc, (IptcInfo{.title = "Strand", .keywords = std::vector<std::string>{"Meer", "Sand"},
                                         .city = "Café Ort", .country = "Österreich"}));
         }},
        {"IPTC with nothing the model knows",
         {{"Iptc.Application2.Urgency", "5"}},
         [](const ImageMetadata& m) { EXPECT_FALSE(m.iptc); }},
        {"the lens of the auxiliary XMP",
         {{"Xmp.aux.Lens", "EF 50mm"}, {"Exif.Photo.FNumber", "2/1"}},
         [](const ImageMetadata& m) { EXPECT_EQ(m.lens, (LensInfo{.model = "EF 50mm"})); }},
        {"the EXIF lens before the auxiliary one",
         {{"Xmp.aux.Lens", "EF 50mm"}, {"Exif.Photo.LensModel", "RF 35mm"}},
         [](const ImageMetadata& m) { EXPECT_EQ(m.lens->model, "RF 35mm"); }},
        {"a label, and a rating as XMP text",
         {{"Xmp.xmp.Rating", "3"}, {"Xmp.xmp.Label", "Red"}},
         [](const ImageMetadata& m) {
             EXPECT_EQ(m.rating, 3);
             EXPECT_EQ(m.label, "Red");
         }},
        {"an empty label",
         {{"Xmp.xmp.Label", ""}},
         [](const ImageMetadata& m) { EXPECT_EQ(m.label, ""); }},
        {"a picture with its orientation",
         {{"Exif.Image.Orientation", "6"}},
         [](const ImageMetadata& m) {
             // Orientation 6 means a quarter turn for display, but width and height are expected
             // as stored, 64 by 48, and not swapped.
             EXPECT_EQ(m.orientation, 6);
             EXPECT_EQ(m.pixelWidth, 64);
             EXPECT_EQ(m.pixelHeight, 48);
             EXPECT_EQ(m.colorSpace, "RGB");
         }},
    };
    // Only bit 0 tells whether the flash fired; higher bits must not matter. 0 and 16 have it
    // clear and give false, while 1, 9 (8 + 1) and 25 (16 + 8 + 1) have it set and give true.
    for (const auto flash : {0, 16, 1, 9, 25})
        cases.push_back({"flash", {{"Exif.Photo.Flash", std::to_string(flash)}}, [flash](const ImageMetadata& m) {
                             // All these rows are named "flash", so the value is added to the
                             // message to tell them apart.
                             EXPECT_EQ(m.exposure->flash, (flash & 1) == 1) << flash;
                         }});
    // XMP holds texts only: a rating is a decimal integer with an optional sign.
    const std::vector<std::pair<const char*, std::optional<std::int64_t>>> ratings{
        {"3", 3}, {"+4", 4}, {"-1", -1}, {" 3", std::nullopt}, {"3.5", std::nullopt},
        {"4.9", std::nullopt}, {"+", std::nullopt}, {"", std::nullopt}, {"+-1", std::nullopt}};
    // A text that is not an integer as a whole gives no rating, not the part that could be read:
    // "3.5" is not 3, and "4.9" is not rounded to 5. The lambda captures copies because it runs
    // after this function has returned; `text` points to a literal, which lives on.
    for (const auto& [text, rating] : ratings)
        cases.push_back({"rating", {{"Xmp.xmp.Rating", text}}, [text, rating](const ImageMetadata& m) {
                             // The quotes make the empty text and the leading space of " 3"
                             // visible in a failure message.
                             EXPECT_EQ(m.rating, rating) << '"' << text << '"';
                         }});
    return cases;
}

// Fixture for all tests here: the base class supplies the folder and the pictures, and the member
// below fixes the time zone while a test runs.
class ImageMetadataReaderTest : public metadatatest::PictureFolder {
protected:
    // Without a fixed zone the expected UTC times would depend on the machine. In POSIX notation
    // the number is what must be added to local time to get UTC, hence the minus for a zone east
    // of Greenwich.
    testsupport::TimeZone zone{"TST-1"}; // one hour ahead of UTC
};

TEST_F(ImageMetadataReaderTest, ReadsEachCaseOfTheTable) {
    // Numbers the files, since case names repeat and would make two cases share one picture.
    int n = 0;
    for (const auto& readCase : readCases()) {
        SCOPED_TRACE(readCase.name);
        const auto read = ImageMetadata::read(picture("case" + std::to_string(n++) + ".jpg", readCase.planted));
        // Unlike an ASSERT inside `check`, a failure here ends the whole test, and the remaining
        // cases are not run.
        ASSERT_TRUE(read);
        readCase.check(*read);
    }
}

TEST_F(ImageMetadataReaderTest, AFileWithoutMetadataHasOnlyThePicturesFacts) {
    const auto read = ImageMetadata::read(picture("plain.jpg"));
    ASSERT_TRUE(read);
    // Compares the complete model, so any group that appears without planted metadata, even an
    // empty one, fails the test.
    EXPECT_EQ(*read, (ImageMetadata{.pixelWidth = 64, .pixelHeight = 48, .colorSpace = "RGB"}));
}

TEST_F(ImageMetadataReaderTest, ReadsPngTiffAndWebP) {
    // EXIF and XMP values together, so that each format has to deliver both kinds.
    const std::vector<PlantedValue> planted{{"Exif.Image.Make", "Nikon"},
                                            {"Exif.Photo.ISOSpeedRatings", "800"},
                                            {"Xmp.xmp.Rating", "5"}};
    for (const char* name : {"bild.png", "bild.tif", "bild.webp"}) {
        SCOPED_TRACE(name);
        const auto read = ImageMetadata::read(picture(name, planted));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->camera, (CameraInfo{.make = "Nikon"}));
        EXPECT_EQ(read->exposure, (ExposureInfo{.iso = 800}));
        EXPECT_EQ(read->rating, 5);
        EXPECT_EQ(read->pixelWidth, 64);
        EXPECT_EQ(read->pixelHeight, 48);
        EXPECT_EQ(read->colorSpace, "RGB");
    }
    // Adds IPTC to the PNG left by the loop above; the other two formats are not tested for it.
    const auto png = folder / "bild.png";
    testsupport::plantMetadata(png, {{"Iptc.Application2.ObjectName", "Titel"}});
    EXPECT_EQ(ImageMetadata::read(png)->iptc, (IptcInfo{.title = "Titel"}));
}

TEST_F(ImageMetadataReaderTest, ReadsTheExifAndXmpBlocksOfHeicPhotos) {
    const std::vector<PlantedValue> planted{{"Exif.Image.Make", "Apple"},
                                            {"Exif.Image.Model", "iPhone 15 Pro"},
                                            {"Exif.Photo.DateTimeOriginal", "2024:03:05 14:07:09"},
                                            {"Exif.Photo.FNumber", "178/100"},
                                            {"Exif.Photo.ISOSpeedRatings", "64"},
                                            {"Exif.GPSInfo.GPSLatitude", "48/1 12/1 0/1"},
                                            {"Exif.GPSInfo.GPSLatitudeRef", "N"},
                                            {"Exif.GPSInfo.GPSLongitude", "16/1 22/1 12/1"},
                                            {"Exif.GPSInfo.GPSLongitudeRef", "E"},
                                            {"Xmp.xmp.Rating", "4"},
                                            {"Xmp.xmp.Label", "Green"}};
    // The two names cover both extensions, one of them in capitals as cameras write it.
    for (const char* name : {"IMG_0001.HEIC", "bild.heif"}) {
        SCOPED_TRACE(name);
        const auto file = folder / name;
        // 80 by 60 differs from the 64 by 48 of the other pictures, so the size checked below has
        // to come from this file.
        testsupport::writeHeicPhoto(file, planted, 80, 60);
        const auto read = ImageMetadata::read(file);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->camera, (CameraInfo{.make = "Apple", .model = "iPhone 15 Pro"}));
        ASSERT_TRUE(read->dateTime);
        EXPECT_EQ(read->dateTime->original, utcTime(2024, 3, 5, 13, 7, 9));
        // 178/100 gives 1.78; shutter speed, bias and the other exposure fields were not planted
        // and must be unset.
        EXPECT_EQ(read->exposure, (ExposureInfo{.iso = 64, .aperture = 1.78}));
        ASSERT_TRUE(read->gps);
        EXPECT_DOUBLE_EQ(*read->gps->latitude, 48.2);
        EXPECT_DOUBLE_EQ(*read->gps->longitude, 16.37);
        EXPECT_EQ(read->rating, 4);
        EXPECT_EQ(read->label, "Green");
        EXPECT_EQ(read->pixelWidth, 80);
        EXPECT_EQ(read->pixelHeight, 60);
    }

    // Without blocks: the picture's facts alone. Cut short: whatever is
    // still read, and no crash.
    testsupport::writeHeicPhoto(folder / "ohne.heic", {});
    // A HEIC without metadata blocks still counts as an image: the read succeeds, and only the
    // groups are missing.
    const auto bare = ImageMetadata::read(folder / "ohne.heic");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->camera, std::nullopt);
    EXPECT_EQ(bare->dateTime, std::nullopt);
    EXPECT_EQ(bare->pixelWidth, 64);
    // Uses the photo that the loop's first pass left in the folder.
    const std::string whole = testsupport::fileBytes(folder / "IMG_0001.HEIC");
    std::ofstream(folder / "kurz.heic", std::ios::binary) << whole.substr(0, whole.size() / 2);
    ImageMetadata::read(folder / "kurz.heic");
}

TEST_F(ImageMetadataReaderTest, APictureWhoseHeaderNeedsTheWholeFile) {
    // WebP's reader wants all of the file, which a long XMP text makes larger
    // than the first bytes that are read for the colour model.
    const auto file = picture("gross.webp", {{"Xmp.photoshop.Instructions", std::string(300'000, 'x')}});
    // Checks the premise of the test: the 300,000 characters must push the file past 262,144
    // bytes, or the reads below would pass without covering the large case.
    ASSERT_GT(std::filesystem::file_size(file), 256u * 1024);
    const auto read = ImageMetadata::read(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->pixelWidth, 64);
    EXPECT_EQ(read->colorSpace, "RGB");
}

// Goes through the ways a path can fail to be a picture: text under an image name, an empty file,
// a missing one, a folder and a pipe. Each must give nothing.
TEST_F(ImageMetadataReaderTest, FilesThatAreNoImagesGiveNothing) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next line reads it.
    std::ofstream(folder / "notiz.jpg") << "Das ist kein Bild, nur Text.";
    EXPECT_FALSE(ImageMetadata::read(folder / "notiz.jpg"));
    std::ofstream(folder / "leer.jpg");
    EXPECT_FALSE(ImageMetadata::read(folder / "leer.jpg"));
    EXPECT_FALSE(ImageMetadata::read(folder / "fehlt.jpg"));
    EXPECT_FALSE(ImageMetadata::read(folder));
    // A pipe named like a picture is not waited on.
    ASSERT_EQ(::mkfifo((folder / "pipe.jpg").c_str(), 0600), 0);
    // An ordinary open of a pipe for reading blocks until someone writes, and nobody does here, so
    // a reader that waited would hang the test instead of failing it.
    EXPECT_FALSE(ImageMetadata::read(folder / "pipe.jpg"));
}

} // namespace
} // namespace trovix::metadata
