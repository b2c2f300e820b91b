// An independent reader confirms a save through the editor's model:
// ImageMagick's `identify -verbose` lists the EXIF and IPTC values and the
// digest of the decoded pixels of a picture before and after its title is
// changed, and only the title differs.
#include "Trovix/models/metadata/ExifEditorViewModel.hpp"

#include "TestSupport/ImageFixtures.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/Subprocess.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using trovix::models::metadata::ExifEditorViewModel;
namespace fs = std::filesystem;

namespace {

/// What identify lists of the metadata and pixels: its "exif:" lines (but
/// the directory offsets, which move with any write), the IPTC datasets
/// ("Image Name[2,5]: ...") and the pixel "signature:", sorted by name (one
/// name's lines in file order).
std::vector<std::string> identifyValues(const fs::path& file) {
    const auto result = testsupport::runSubprocess({"identify", "-verbose", file.string()});
    EXPECT_EQ(result.exitCode, 0);
    std::vector<std::string> values;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        line.erase(0, line.find_first_not_of(' '));
        const bool exif = line.starts_with("exif:") && !line.starts_with("exif:ExifOffset:") &&
                          !line.starts_with("exif:GPSInfo:");
        const bool iptc = line.find("[2,") != std::string::npos || line.find("[1,") != std::string::npos;
        if (exif || iptc || line.starts_with("signature:")) values.push_back(line);
    }
    std::stable_sort(values.begin(), values.end(), [](const std::string& a, const std::string& b) {
        return a.substr(0, a.find(':')) < b.substr(0, b.find(':'));
    });
    return values;
}

TEST(IdentifyCheckTest, ASaveChangesOnlyTheEditedValue) {
    testsupport::TempHome home;
    testsupport::QtManualTime<> time;
    const auto file = home.scratch() / "urlaub.jpg";
    fs::create_directories(file.parent_path());
    testsupport::writePicture(file, 120, 80);
    testsupport::plantMetadata(file, {{"Exif.Image.Make", "Canon"},
                                      {"Exif.Image.Model", "EOS R"},
                                      {"Exif.Photo.DateTimeOriginal", "2024-03-05 14:07:09"},
                                      {"Exif.Photo.ExposureTime", "1/125"},
                                      {"Exif.Photo.FNumber", "28/10"},
                                      {"Exif.Photo.ISOSpeedRatings", "200 400"},
                                      {"Exif.GPSInfo.GPSLatitude", "48/1 12/1 0/1"},
                                      {"Exif.GPSInfo.GPSLatitudeRef", "N"},
                                      {"Exif.GPSInfo.GPSLongitude", "16/1 22/1 12/1"},
                                      {"Exif.GPSInfo.GPSLongitudeRef", "E"},
                                      {"Exif.GPSInfo.GPSSpeed", "12/1"},
                                      {"Iptc.Application2.ObjectName", "Alt"},
                                      {"Iptc.Application2.Byline", "Ann"},
                                      {"Iptc.Application2.Byline", "Bo"},
                                      {"Iptc.Application2.Keywords", "Meer"},
                                      {"Iptc.Application2.Keywords", "Sand"},
                                      {"Iptc.Application2.City", "Wien"}});
    const auto before = identifyValues(file);
    ASSERT_NE(std::find(before.begin(), before.end(), "Image Name[2,5]: Alt"), before.end());

    ExifEditorViewModel model(file);
    model.load();
    model.waitForFileWork();
    testsupport::pumpMainQueue();
    auto edited = model.edited();
    edited.iptc->title = "Neu";
    model.setEdited(edited);
    model.save();
    model.waitForFileWork();
    testsupport::pumpMainQueue();
    ASSERT_FALSE(model.saveError()) << *model.saveError();

    auto expected = before;
    std::replace(expected.begin(), expected.end(), std::string("Image Name[2,5]: Alt"),
                 std::string("Image Name[2,5]: Neu"));
    EXPECT_EQ(identifyValues(file), expected);
}

} // namespace
