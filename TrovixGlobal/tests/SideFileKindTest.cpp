/*
 * Checks how side files of a document are named and placed, and how a path is sorted into an icon
 * group. The raw text of a kind becomes the end of the side file's name, so the spelling tests and
 * the path tests guard the same strings.
 */
#include "TrovixGlobal/SideFileKind.hpp"

#include "TestSupport/TempHome.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/FileTypeIcon.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using trovix::OcrTextFileUrlTypes;

namespace {

TEST(SideFileKindTest, RawValuesRoundTripExactly) {
    for (auto kind : {OcrTextFileUrlTypes::sortedFirstPage, OcrTextFileUrlTypes::sortedAllPages,
                      OcrTextFileUrlTypes::firstThirdFirstPage, OcrTextFileUrlTypes::firstThirdAllPages,
                      OcrTextFileUrlTypes::aiDocumentDetails, OcrTextFileUrlTypes::aiDocumentTypes,
                      OcrTextFileUrlTypes::aiStructuredDocument})
        EXPECT_EQ(trovix::ocrTextFileUrlTypeFromRaw(trovix::rawValue(kind)), kind);
    // Two spellings that do not follow the enumerator names; the round trip above would still pass
    // if both directions changed together.
    EXPECT_EQ(trovix::ocrTextFileUrlTypeFromRaw("first_third_page"), OcrTextFileUrlTypes::firstThirdFirstPage);
    EXPECT_EQ(trovix::rawValue(OcrTextFileUrlTypes::aiStructuredDocument), "ai_document_structured");
    // Matching is exact: a trailing space or another letter case gives no kind.
    EXPECT_EQ(trovix::ocrTextFileUrlTypeFromRaw("sorted_first_page "), std::nullopt);
    EXPECT_EQ(trovix::ocrTextFileUrlTypeFromRaw("Sorted_First_Page"), std::nullopt);
}

TEST(SideFileKindTest, SideFilesLiveInTheImageFolderOfTheDocumentsFolder) {
    testsupport::TempHome home;
    const fs::path root = "/home/anna/Invoices";
    // The second part has no leading slash on purpose, since joining an absolute path with
    // operator/ would discard the data directory.
    const fs::path images = trovix::rootFolderDataDirectoryUrl(root) / "home/anna/Invoices/2024";
    struct Case {
        const char* document;
        OcrTextFileUrlTypes kind;
        const char* name;
    };
    // "a.pdf.pdf" loses both endings and becomes "a", "scan.v2.PDF" keeps its inner dot, and a
    // name without an extension is used whole.
    const Case cases[] = {
        {"a.pdf", OcrTextFileUrlTypes::sortedAllPages, "a_sorted_all_pages.json"},
        {"a.pdf.pdf", OcrTextFileUrlTypes::sortedFirstPage, "a_sorted_first_page.json"},
        {"scan.v2.PDF", OcrTextFileUrlTypes::aiDocumentDetails, "scan.v2_ai_document_details.json"},
        {"README", OcrTextFileUrlTypes::firstThirdAllPages, "README_first_third_all_pages.json"},
        {"with space.txt", OcrTextFileUrlTypes::aiDocumentTypes, "with space_ai_document_types.json"},
    };
    for (const auto& c : cases) {
        auto file = trovix::sideFileUrl(root / "2024" / c.document, root, c.kind);
        ASSERT_TRUE(file) << c.document;
        EXPECT_EQ(*file, images / c.name) << c.document;
    }
    // The test never creates this folder itself, so asking for a side file's path has to leave its
    // folder ready for writing.
    EXPECT_TRUE(fs::is_directory(images));
}

TEST(FileTypeIconTest, GroupsByLowerCaseExtension) {
    // Only the last extension of the file name counts: "archive.tar.gz" is judged by "gz", and the
    // dot in the folder "/x.pdf" is ignored.
    const std::pair<const char*, trovix::FileTypeIconGroup> cases[] = {
        {"Report.PDF", trovix::FileTypeIconGroup::pdf},
        {"/x/photo.HEIC", trovix::FileTypeIconGroup::image},
        {"notes.md", trovix::FileTypeIconGroup::plainText},
        {"table.numbers", trovix::FileTypeIconGroup::spreadsheet},
        {"talk.KEY", trovix::FileTypeIconGroup::presentation},
        {"letter.odt", trovix::FileTypeIconGroup::wordProcessing},
        {"Makefile", trovix::FileTypeIconGroup::other},
        {"archive.tar.gz", trovix::FileTypeIconGroup::other},
        {"/x.pdf/readme", trovix::FileTypeIconGroup::other},
    };
    for (const auto& [path, group] : cases) EXPECT_EQ(trovix::fileTypeIconGroup(path), group) << path;
    EXPECT_EQ(trovix::fileTypeIconName("a.pdf"), "application-pdf");
    EXPECT_EQ(trovix::fileTypeIconName("a"), "unknown");
}

} // namespace
