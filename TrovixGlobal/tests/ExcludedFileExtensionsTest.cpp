#include "TrovixGlobal/ExcludedFileExtensions.hpp"

#include "TestSupport/TempHome.hpp"
#include "TrovixGlobal/DataDirectories.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace trovix {
namespace {

TEST(ExcludedFileExtensionsTest, NamesKeepOnlyLettersMarksAndNumbers) {
    struct NameCase {
        const char* typed;
        const char* kept;
    };
    for (const auto& c : {NameCase{".PDF", "PDF"}, NameCase{"tar.gz", "targz"}, NameCase{"j p g", "jpg"},
                          NameCase{".", ""}, NameCase{"mp3-Ä", "mp3Ä"}, NameCase{"e\u0301x", "e\u0301x"},
                          NameCase{"x_1", "x1"}, NameCase{"٣ds", "٣ds"}, NameCase{"a😀b", "ab"}}) {
        EXPECT_EQ(keepingAlphanumerics(c.typed), c.kept) << c.typed;
    }
}

TEST(ExcludedFileExtensionsTest, TheGlobalListSurvivesASaveAndAnUnreadableFileReadsEmpty) {
    testsupport::TempHome home;
    EXPECT_TRUE(loadExcludedFileExtensions().empty()); // no file yet

    ExcludedFileExtension tmp;
    tmp.extensionName = ".tmp";
    ExcludedFileExtension bak;
    bak.extensionName = "bak";
    bak.info = "Sicherungen";
    bak.isToggled = false;
    saveExcludedFileExtensions({tmp, bak, tmp});

    const auto loaded = loadExcludedFileExtensions();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0].extensionName, "tmp");
    EXPECT_TRUE(loaded[0].isToggled);
    EXPECT_EQ(loaded[1].extensionName, "bak");
    EXPECT_EQ(loaded[1].info, "Sicherungen");
    EXPECT_FALSE(loaded[1].isToggled);
    EXPECT_NE(loaded[0].id, loaded[2].id); // identities are made when read

    // One element without all three members spoils the whole file.
    std::ofstream(dataDirectoryUrl() / excludedFileExtensionsFileName)
        << R"([{"extensionName":"tmp","info":"","isToggled":true},{"extensionName":"bak","info":""}])";
    EXPECT_TRUE(loadExcludedFileExtensions().empty());
}

} // namespace
} // namespace trovix
