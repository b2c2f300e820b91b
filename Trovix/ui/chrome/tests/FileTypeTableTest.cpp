// The table of file types is the only list of them: a row added to it makes
// the new type known to every part that sorts files by extension, each in its
// own layer, and a type the table lacks is known to none of them.
#include "Trovix/api/endpoints/SettingsHandler.hpp"
#include "Trovix/indexing/ExtensionSets.hpp"
#include "Trovix/search/FileTypeCategory.hpp"
#include "Trovix/ui/chrome/DetailToolbarContentView.hpp"
#include "TrovixGlobal/FileTypeIcon.hpp"
#include "TrovixGlobal/FileTypes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace trovix;
using search::FileTypeCategory;

PimItem document(const std::string& path) {
    return PimItem(stableUuid(path), path, std::filesystem::path(path).filename().string(), 0, 0, 1, {}, {}, {},
                   PimItemTypes::file, SearchResultTypes::normal, PimItemProcessingStates::complete, "/d", std::nullopt,
                   std::nullopt);
}

/// What each part makes of one file under one table.
struct Reading {
    FileTypeIconGroup icon;
    std::optional<FileTypeCategory> category;
    bool indexed, image, text, cloud;
    std::optional<std::string> answered; ///< its category in the settings answer
    bool zoomable;
    bool operator==(const Reading&) const = default;
};

void PrintTo(const Reading& r, std::ostream* out) {
    *out << "icon " << static_cast<int>(r.icon) << ", category "
         << (r.category ? std::string(search::rawValue(*r.category)) : "none") << ", indexed/image/text/cloud "
         << r.indexed << r.image << r.text << r.cloud << ", answered " << r.answered.value_or("none") << ", zoomable "
         << r.zoomable;
}

Reading read(const std::string& path, std::span<const FileType> types) {
    const std::string extension = indexing::lowercasedExtension(path);
    const auto sets = indexing::extensionSets(types);
    std::optional<std::string> answered;
    const auto answer = api::SettingsHandler::fileTypesAnswer(types);
    for (const auto& row : answer["file_types"])
        if (row["extension"] == extension) answered = row["category"];
    return {fileTypeIconGroup(path, types),
            search::category(path, types),
            sets.supported.contains(extension),
            sets.image.contains(extension),
            sets.text.contains(extension),
            sets.cloud.contains(extension),
            answered,
            ui::isZoomable(document(path), types)};
}

TEST(FileTypeTable, EveryPartFollowsARowAddedToTheTable) {
    std::vector<FileType> extended(knownFileTypes().begin(), knownFileTypes().end());
    extended.push_back({"webp", FileKind::image});
    extended.push_back({"ppsx", FileKind::presentation});
    extended.push_back({"tex", FileKind::plainText});

    const Reading unknown{FileTypeIconGroup::other, std::nullopt, false, false, false, false, std::nullopt, false};
    struct Case {
        const char* path;
        Reading withTheRow;
    } cases[] = {
        {"/d/Photo.WEBP",
         {FileTypeIconGroup::image, FileTypeCategory::images, true, true, false, false, "image", true}},
        {"/d/deck.ppsx",
         {FileTypeIconGroup::presentation, FileTypeCategory::presentations, true, false, false, true, "cloud_document",
          true}},
        {"/d/paper.tex",
         {FileTypeIconGroup::plainText, FileTypeCategory::text, true, false, true, false, "text", true}},
    };
    for (const auto& [path, withTheRow] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(read(path, extended), withTheRow);
        EXPECT_EQ(read(path, knownFileTypes()), unknown);
    }

    // The rows already there read the same, and the answer keeps the table's order.
    for (const char* path : {"/d/Scan.pdf", "/d/letter.docx", "/d/table.csv", "/d/notes.md", "/d/page.html"})
        EXPECT_EQ(read(path, extended), read(path, knownFileTypes())) << path;
    const auto answer = api::SettingsHandler::fileTypesAnswer(extended)["file_types"];
    ASSERT_EQ(answer.size(), knownFileTypes().size() + 3);
    EXPECT_EQ(answer.front()["extension"], "pdf");
    EXPECT_EQ(answer.back()["extension"], "tex");
}

} // namespace
