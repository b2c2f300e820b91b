/*
 * Checks the file helpers on real files in a temporary folder: dates, sizes, type identifiers, the
 * hidden extension flag, extended attributes and the capture date of images. Two ways of reporting
 * failure run through it. Date, size and type queries return an empty or zero result, partly with
 * a printed message, while the extended attribute functions throw an error carrying the errno
 * value. Photos are written with Exiv2 and hold just the tags a test needs, so the choice between
 * tags can be seen in the result.
 */
#include "UlaTools/FileExtendedAttributes.hpp"
#include "UlaTools/FileHelpers.hpp"
#include "UlaTools/FileImageMetadata.hpp"

#include "TestSupport/FileBytes.hpp"
#include "TestSupport/TempHome.hpp"

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace fs = std::filesystem;
using namespace ula;
using namespace std::chrono_literals;
using testsupport::writeFileBytes;

namespace {

class FileHelpersTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    // Initialised from `home`, which therefore has to be declared first.
    fs::path dir = home.scratch();
};

platform::WallTime localTime(int y, int mo, int d, int h, int mi, int s) {
    // mktime reads local time, with years counted from 1900 and months from 0. The EXIF dates used
    // below carry no zone and are expected as local times too.
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // -1 leaves it to mktime to find out whether summer time applies; a fixed 0 would shift summer
    // dates by an hour.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

} // namespace

TEST_F(FileHelpersTest, ModificationDateRoundTripsAndMissingFilesGiveNothing) {
    writeFileBytes(dir / "f.txt", "x");
    // The quarter second shows that the fraction survives both writing and reading.
    const platform::WallTime when{std::chrono::seconds(1'600'000'000) + 250ms};
    setFileModificationDate(dir / "f.txt", when);
    EXPECT_EQ(fileModificationDate(dir / "f.txt"), when);

    // Failures on the missing file are printed to standard output and not thrown, so the output is
    // captured around the calls.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fileModificationDate(dir / "missing"));
    EXPECT_FALSE(fileCreationDate(dir / "missing"));
    setFileModificationDate(dir / "missing", when);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("No such file or directory"), std::string::npos) << printed;
}

TEST_F(FileHelpersTest, DatesLaterThanATimePointHoldsAreClamped) {
    writeFileBytes(dir / "f.txt", "x");
    // In nanoseconds this is about 1.36e19, while a signed 64-bit count ends near 9.22e18, in the
    // year 2262.
    constexpr std::time_t year2400 = 13'569'465'600;
    // Access and modification time, in seconds and nanoseconds. They are set by the system call
    // because a WallTime can't carry this date to the helper.
    const struct timespec times[2] = {{year2400, 0}, {year2400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f.txt").c_str(), times, 0), 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "f.txt").c_str(), &st), 0);
    // Some file systems store a smaller range and change the date, so what was really kept is
    // checked before the clamping is.
    if (st.st_mtim.tv_sec != year2400) GTEST_SKIP() << "this file system keeps no dates that late";
    EXPECT_EQ(fileModificationDate(dir / "f.txt"), platform::WallTime::max());
}

TEST_F(FileHelpersTest, CreationDateIsTheBirthTimeOrTheModificationDate) {
    // Two seconds of slack, because file times can be coarser than the system clock and may lie
    // slightly before it.
    const auto before = std::chrono::system_clock::now() - 2s;
    writeFileBytes(dir / "f.txt", "x");
    // Moves the modification date back to 2001, so that the two possible sources of the creation
    // date are easy to tell apart.
    setFileModificationDate(dir / "f.txt", platform::WallTime(std::chrono::seconds(1'000'000'000)));
    auto created = fileCreationDate(dir / "f.txt");
    ASSERT_TRUE(created);
    // With a birth time it is the moment of writing; without one it follows the modification date.
    EXPECT_TRUE(*created >= before || *created == platform::WallTime(std::chrono::seconds(1'000'000'000)));

    testing::internal::CaptureStdout();
    // Setting a creation date only prints a message; the date read afterwards is the same as
    // before.
    setFileCreationDate(dir / "f.txt", platform::WallTime{});
    EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());
    EXPECT_EQ(fileCreationDate(dir / "f.txt"), created);
}

TEST_F(FileHelpersTest, SizeInBlocksRoundsUp) {
    struct Case {
        std::size_t bytes;
        std::int64_t blocks;
    } cases[] = {{0, 0}, {1, 1}, {8192, 1}, {8193, 2}};
    for (const auto& c : cases) {
        writeFileBytes(dir / "f.bin", std::string(c.bytes, 'x'));
        EXPECT_EQ(fileSize(dir / "f.bin"), static_cast<std::int64_t>(c.bytes));
        EXPECT_EQ(fileSizeInBlocks(dir / "f.bin"), c.blocks) << c.bytes;
    }
    // A missing file gives the same 0 as an empty one, so the size can't tell them apart.
    EXPECT_EQ(fileSize(dir / "missing"), 0);
    EXPECT_EQ(fileSizeInBlocks(dir / "missing"), 0);
}

TEST_F(FileHelpersTest, TypeIdentifiersNamesAndKinds) {
    writeFileBytes(dir / "Song.MP3", "x");
    writeFileBytes(dir / "doc.pdf", "x");
    writeFileBytes(dir / "blob", "x");
    fs::create_directories(dir / "folder");
    fs::create_symlink(dir / "doc.pdf", dir / "link.pdf");

    // The extension is compared without regard to case; the content is a single byte and plays no
    // part.
    EXPECT_TRUE(isMP3(dir / "Song.MP3"));
    EXPECT_FALSE(isMP3(dir / "doc.pdf"));
    EXPECT_FALSE(isMP3(dir / "missing.mp3"));
    EXPECT_EQ(typeIdentifier(dir / "doc.pdf"), "com.adobe.pdf");
    // A file without an extension falls back to the general data type.
    EXPECT_EQ(typeIdentifier(dir / "blob"), "public.data");
    EXPECT_EQ(typeIdentifier(dir / "folder"), "public.folder");
    // The name alone is not enough: a file that doesn't exist has no type, whatever its extension.
    EXPECT_EQ(typeIdentifier(dir / "missing.pdf"), std::nullopt);
    EXPECT_EQ(localizedName(dir / "doc.pdf"), "doc.pdf");
    EXPECT_EQ(localizedName(dir / "missing.pdf"), std::nullopt);

    EXPECT_TRUE(isRegularFile(dir / "doc.pdf"));
    // The link itself is examined and not its target, which is a regular file.
    EXPECT_FALSE(isRegularFile(dir / "link.pdf"));
    EXPECT_TRUE(isSymbolicLink(dir / "link.pdf"));
    EXPECT_FALSE(isSymbolicLink(dir / "doc.pdf"));
    EXPECT_FALSE(isRegularFile(dir / "missing"));
}

TEST_F(FileHelpersTest, HiddenExtensionFlagRoundTrips) {
    writeFileBytes(dir / "doc.pdf", "x");
    EXPECT_FALSE(hasHiddenExtension(dir / "doc.pdf"));
    setHasHiddenExtension(dir / "doc.pdf", true);
    EXPECT_TRUE(hasHiddenExtension(dir / "doc.pdf"));
    setHasHiddenExtension(dir / "doc.pdf", false);
    EXPECT_FALSE(hasHiddenExtension(dir / "doc.pdf"));
    setHasHiddenExtension(dir / "missing.pdf", true);  // ignored
    EXPECT_FALSE(hasHiddenExtension(dir / "missing.pdf"));
}

TEST_F(FileHelpersTest, ExtendedAttributesRoundTripAndReportErrors) {
    writeFileBytes(dir / "f.txt", "x");
    const auto f = dir / "f.txt";
    // The explicit length of 7 keeps the zero byte and what follows; a plain C string would end
    // after "bin".
    setExtendedAttribute(f, std::string("bin\0ary", 7), "com.trovix.tag");
    // An empty value is stored and reads back as empty, which differs from an absent attribute,
    // whose reading throws.
    setExtendedAttribute(f, "", "com.trovix.empty");
    EXPECT_EQ(extendedAttribute(f, "com.trovix.tag"), std::string("bin\0ary", 7));
    EXPECT_EQ(extendedAttribute(f, "com.trovix.empty"), "");

    // Listing the names also prints them, one to a line, hence the capture.
    testing::internal::CaptureStdout();
    auto names = extendedAttributeNames(f);
    const std::string printed = testing::internal::GetCapturedStdout();
    // The order in which a file system lists attributes is not fixed, so the names are sorted
    // before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"com.trovix.empty", "com.trovix.tag"}));
    EXPECT_NE(printed.find("com.trovix.tag\n"), std::string::npos);

    removeExtendedAttribute(f, "com.trovix.tag");
    // Caught by hand because EXPECT_THROW would check the type of the error but not its code.
    try {
        extendedAttribute(f, "com.trovix.tag");
        FAIL() << "a removed attribute must not be read";
    } catch (const PosixError& e) {
        EXPECT_EQ(e.code().value(), ENODATA);
    }
    try {
        setExtendedAttribute(dir / "missing", "v", "a");
        FAIL() << "a missing file has no attributes";
    } catch (const PosixError& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
    }
    EXPECT_THROW(removeExtendedAttribute(f, "never.set"), PosixError);
    EXPECT_THROW(extendedAttributeNames(dir / "missing"), PosixError);
    // posixError only builds the error from a given errno value; it doesn't throw it.
    EXPECT_EQ(posixError(ENOENT).code().value(), ENOENT);
}

namespace {

/// A JPEG holding only the given EXIF ASCII tags.
void writeJpegWithExif(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& tags) {
    // Starts a new, empty JPEG at the path; a file already there is replaced.
    auto image = Exiv2::ImageFactory::create(Exiv2::ImageType::jpeg, path.string());
    Exiv2::ExifData exif;
    for (const auto& [key, value] : tags) exif[key] = value;
    image->setExifData(exif);
    // The tags are held in memory until this call writes them to the file.
    image->writeMetadata();
}

} // namespace

TEST_F(FileHelpersTest, ImageCaptureDatePrefersOriginalThenDigitizedThenDateTime) {
    const auto all = dir / "all.jpg";
    // The tags are listed in the reverse of their preference, so taking the first one given would
    // return 2021 instead of 2019.
    writeJpegWithExif(all, {{"Exif.Image.DateTime", "2021:03:04 05:06:07"},
                            {"Exif.Photo.DateTimeDigitized", "2020:01:01 00:00:00"},
                            {"Exif.Photo.DateTimeOriginal", "2019:12:24 18:30:00"}});
    EXPECT_EQ(imageCaptureDate(all, 100 * 1024 * 1024), localTime(2019, 12, 24, 18, 30, 0));

    const auto tiffOnly = dir / "tiffOnly.jpg";
    writeJpegWithExif(tiffOnly, {{"Exif.Image.DateTime", "2021:03:04 05:06:07"}});
    EXPECT_EQ(imageCaptureDate(tiffOnly, 100 * 1024 * 1024), localTime(2021, 3, 4, 5, 6, 7));

    const auto badOriginal = dir / "badOriginal.jpg";
    // The original date is not in the EXIF form with colons, so it is passed over and the
    // digitized one is used. February 29 is valid in 2020.
    writeJpegWithExif(badOriginal, {{"Exif.Photo.DateTimeOriginal", "24.12.2019 18:30"},
                                    {"Exif.Photo.DateTimeDigitized", "2020:02:29 10:00:00"}});
    EXPECT_EQ(imageCaptureDate(badOriginal, 100 * 1024 * 1024), localTime(2020, 2, 29, 10, 0, 0));

    const auto impossibleDay = dir / "impossibleDay.jpg";
    // mktime would turn February 30 into March 2. The date is refused instead, and with no other
    // tag there is no result.
    writeJpegWithExif(impossibleDay, {{"Exif.Photo.DateTimeOriginal", "2021:02:30 10:00:00"}});
    EXPECT_EQ(imageCaptureDate(impossibleDay, 100 * 1024 * 1024), std::nullopt);

    // A year the clock can't hold is no date (never one of another year).
    const auto beyondClock = dir / "beyondClock.jpg";
    // The year 9999 is skipped like an unreadable date, and the digitized 2261 still fits the
    // clock, which ends in 2262.
    writeJpegWithExif(beyondClock, {{"Exif.Photo.DateTimeOriginal", "9999:12:31 23:59:59"},
                                    {"Exif.Photo.DateTimeDigitized", "2261:01:01 12:00:00"}});
    EXPECT_EQ(imageCaptureDate(beyondClock, 100 * 1024 * 1024), localTime(2261, 1, 1, 12, 0, 0));
}

TEST_F(FileHelpersTest, ImageCaptureDateHonoursTheSizeLimitAndNeverFails) {
    const auto photo = dir / "photo.jpg";
    writeJpegWithExif(photo, {{"Exif.Photo.DateTimeOriginal", "2019:12:24 18:30:00"}});
    const auto size = fileSize(photo);
    // The limit is inclusive: a file of exactly that size is still read, one a single byte over it
    // is not.
    EXPECT_TRUE(imageCaptureDate(photo, size));
    EXPECT_FALSE(imageCaptureDate(photo, size - 1));

    // A link is measured by what it points to, not by its own size.
    fs::create_symlink(photo, dir / "link.jpg");
    EXPECT_FALSE(imageCaptureDate(dir / "link.jpg", size - 1));

    // An empty file, a text under an image name and a missing file give no date and throw nothing.
    writeFileBytes(dir / "empty.jpg", "");
    writeFileBytes(dir / "text.jpg", "not an image at all");
    EXPECT_FALSE(imageCaptureDate(dir / "empty.jpg", 1000));
    EXPECT_FALSE(imageCaptureDate(dir / "text.jpg", 1000));
    EXPECT_FALSE(imageCaptureDate(dir / "missing.jpg", 1000));
}

TEST_F(FileHelpersTest, ImageCaptureDateGoesByContentNotByName) {
    // A photo under a text name still has its date; a long text and a PDF
    // have none.
    const auto photo = dir / "photo.txt";
    writeJpegWithExif(photo, {{"Exif.Photo.DateTimeOriginal", "2019:12:24 18:30:00"}});
    EXPECT_EQ(imageCaptureDate(photo, 100 * 1024 * 1024), localTime(2019, 12, 24, 18, 30, 0));

    // 20000 bytes is well under the limit given below, so it is the content and not the size that
    // yields no date.
    writeFileBytes(dir / "long.txt", std::string(20000, 'a'));
    writeFileBytes(dir / "text.pdf", "%PDF-1.4\n1 0 obj << >> endobj\n%%EOF\n");
    EXPECT_FALSE(imageCaptureDate(dir / "long.txt", 1000000));
    EXPECT_FALSE(imageCaptureDate(dir / "text.pdf", 1000000));
}
