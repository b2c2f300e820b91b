/*
 * Covers the recognition of image file extensions, the random number helpers and the making of
 * symmetric keys. The random helpers are judged over many draws, with limits wide enough that
 * chance alone practically never fails them. A new key is checked for its form and then used to
 * seal and open a text.
 */
#include "UlaTools/DesktopHelpers.hpp"
#include "UlaTools/RandomHelpers.hpp"
#include "UlaTools/Sealing.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace {

TEST(DesktopHelpersTest, ImageFileExtensions) {
    for (const char* yes : {"jpg", "JPG", "jpeg", "png", "gif", "bmp", "tiff", "webp", "heic", "HEIC", "HeIc"})
        EXPECT_TRUE(ula::isImageFileExtension(yes)) << yes;
    // The comparison takes the whole extension without its dot: a leading dot, a trailing blank or
    // a mere beginning does not match, and neither does the short form "tif".
    for (const char* no : {"tif", "pdf", ".jpg", "jpg ", "", "jp", "svg"})
        EXPECT_FALSE(ula::isImageFileExtension(no)) << no;
}

TEST(RandomHelpersTest, RandomIntStaysInItsRangeAndReachesEveryValue) {
    EXPECT_EQ(ula::randomInt(7, 7), 7);
    std::set<std::int64_t> seen;
    // With four equally likely values, the chance that 400 draws miss one of them is about 4e-50,
    // so the check for all four is stable.
    for (int i = 0; i < 400; ++i) {
        const auto v = ula::randomInt(-1, 2);
        ASSERT_GE(v, -1);
        ASSERT_LE(v, 2);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 4u);
    for (int i = 0; i < 50; ++i) {
        const auto swapped = ula::randomInt(10, 5); // ends the wrong way round
        ASSERT_GE(swapped, 5);
        ASSERT_LE(swapped, 10);
    }
    // Ranges wider than 2^32 values, up to all 64-bit integers.
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    (void)ula::randomInt(lo, hi);
    const auto wide = ula::randomInt(0, std::int64_t{1} << 40);
    EXPECT_GE(wide, 0);
    EXPECT_LE(wide, std::int64_t{1} << 40);
}

TEST(RandomHelpersTest, ChancesAndPercentLimits) {
    int chanceOfOne = 0, chanceOfHalf = 0;
    for (int i = 0; i < 1000; ++i) {
        EXPECT_FALSE(ula::randomChance(0));
        EXPECT_FALSE(ula::randomChance(-1));
        chanceOfOne += ula::randomChance(1);
        chanceOfHalf += ula::randomChance(0.5);
        // The ends of the percentage scale: a limit of 100 has to hold on each draw, a limit of 1
        // or less on none.
        EXPECT_TRUE(ula::randomPercentBelow(100));
        EXPECT_FALSE(ula::randomPercentBelow(1));
        EXPECT_FALSE(ula::randomPercentBelow(-5));
    }
    // A chance of 1 is allowed a few misses. For one half, 1000 draws spread by about 16 around
    // 500, so 350 and 650 lie more than nine such spreads away.
    EXPECT_GE(chanceOfOne, 990);
    EXPECT_GT(chanceOfHalf, 350);
    EXPECT_LT(chanceOfHalf, 650);
}

TEST(RandomHelpersTest, NewSymmetricKeysAreFreshAndSealWithTheCipher) {
    const std::string key = ula::newSymmetricKeyBase64();
    // 32 key bytes take 44 Base64 characters, the last of them a single padding sign.
    EXPECT_EQ(key.size(), 44u);
    EXPECT_EQ(key.back(), '=');
    EXPECT_NE(key, ula::newSymmetricKeyBase64());
    const auto sealed = ula::chaChaPolySealed(std::string_view("hello"), key);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(ula::chaChaPolyOpened(*sealed, key), "hello");
}

} // namespace
