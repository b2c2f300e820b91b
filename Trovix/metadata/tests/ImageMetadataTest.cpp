// The metadata value: which files have metadata to offer, and the equality
// the editors decide "modified" with.
#include "Trovix/metadata/ImageMetadata.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace trovix::metadata {

TEST(ImageMetadataTest, SupportedExtensionsAreTestedInLowerCase) {
    EXPECT_EQ(ImageMetadata::supportedExtensions().size(), 18u);
    // A dot in a folder name such as Urlaub.2024 plays no part, and letters of either case match
    // the lower-case set.
    for (const char* name : {"PHOTO.JPG", "photo.Heic", "/Bilder/Urlaub.2024/scan.tiff", "raw.CR3", "x.webp"})
        EXPECT_TRUE(ImageMetadata::hasSupportedExtension(name)) << name;
    // Only what follows the last dot of the last path component counts: /Bilder.jpg/scan has no
    // extension, and x.jpg.txt is a txt.
    for (const char* name : {"photo.jpe", "photo.avif", "archive.tar.gz", "README", "/Bilder.jpg/scan", "x.jpg.txt"})
        EXPECT_FALSE(ImageMetadata::hasSupportedExtension(name)) << name;
}

TEST(ImageMetadataTest, AnAbsentGroupDiffersFromAnEmptyOne) {
    const ImageMetadata withoutIptc;
    const ImageMetadata emptyIptc{.iptc = IptcInfo{}};
    // The writer depends on this difference: an absent IPTC group removes everything under
    // "Iptc.", while an empty one removes single keys.
    EXPECT_NE(withoutIptc, emptyIptc);
    EXPECT_TRUE(withoutIptc.isEmpty());
    EXPECT_FALSE(emptyIptc.isEmpty());
    EXPECT_EQ(ImageMetadata::empty(), withoutIptc);
    EXPECT_TRUE(ImageMetadata::empty().isEmpty());
    EXPECT_FALSE((ImageMetadata{.rating = 3}).isEmpty());
}

TEST(ImageMetadataTest, EqualityFollowsNumbersTextsAndOrder) {
    const ImageMetadata nanAltitude{.gps = GpsInfo{.latitude = 1, .longitude = 2, .altitude = std::nan("")}};
    // Doubles compare as numbers, not bytes: NaN differs even from itself, so such a record always
    // looks modified, while 0.0 equals -0.0.
    EXPECT_NE(nanAltitude, nanAltitude);
    EXPECT_EQ((ImageMetadata{.exposure = ExposureInfo{.exposureBias = 0.0}}),
              (ImageMetadata{.exposure = ExposureInfo{.exposureBias = -0.0}}));

    const auto keywords = [](std::vector<std::string> words) {
        return ImageMetadata{.iptc = IptcInfo{.keywords = std::move(words)}};
    };
    EXPECT_NE(keywords({"Meer", "Sand"}), keywords({"Sand", "Meer"}));
    // Composed and decomposed spellings of é are equal, in lists as in single texts; case and
    // trailing spaces still count.
    EXPECT_EQ(keywords({"Caf\u00e9"}), keywords({"Cafe\u0301"}));
    EXPECT_EQ((ImageMetadata{.label = "Caf\u00e9"}), (ImageMetadata{.label = "Cafe\u0301"}));
    EXPECT_NE((ImageMetadata{.label = "Red"}), (ImageMetadata{.label = "red"}));
    EXPECT_NE((ImageMetadata{.label = "Red"}), (ImageMetadata{.label = "Red "}));
    EXPECT_NE((ImageMetadata{.camera = CameraInfo{.serialNumber = "1"}}), (ImageMetadata{.camera = CameraInfo{}}));
}

} // namespace trovix::metadata
