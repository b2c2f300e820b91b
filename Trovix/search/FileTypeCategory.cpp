/*
 * Sorts file names into the search filter's categories in two steps: the extension picks a kind
 * from a table of file types, and categoryOfKind turns that kind into a category. The extension
 * sets are drawn from the program's own table, so they don't follow a different table that a
 * caller hands to category(). The lists and sets are built on first use and then shared by
 * reference.
 */
#include "Trovix/search/FileTypeCategory.hpp"

#include "UlaTools/TextHelpers.hpp"

#include <cstdlib>
#include <filesystem>

namespace trovix::search {

const std::vector<FileTypeCategory>& allFileTypeCategories() {
    static const std::vector<FileTypeCategory> all = {FileTypeCategory::pdf,          FileTypeCategory::images,
                                                      FileTypeCategory::text,         FileTypeCategory::documents,
                                                      FileTypeCategory::spreadsheets, FileTypeCategory::presentations};
    return all;
}

std::string_view rawValue(FileTypeCategory category) {
    switch (category) {
    case FileTypeCategory::pdf:
        return "pdf";
    case FileTypeCategory::images:
        return "images";
    case FileTypeCategory::text:
        return "text";
    case FileTypeCategory::documents:
        return "documents";
    case FileTypeCategory::spreadsheets:
        return "spreadsheets";
    case FileTypeCategory::presentations:
        return "presentations";
    }
    // Reached only by a value outside the enumerators, which gets an empty view.
    return {};
}

std::string_view title(FileTypeCategory category) {
    switch (category) {
    case FileTypeCategory::pdf:
        return "PDF";
    case FileTypeCategory::images:
        return "Images";
    case FileTypeCategory::text:
        return "Text";
    case FileTypeCategory::documents:
        return "Documents";
    case FileTypeCategory::spreadsheets:
        return "Spreadsheets";
    case FileTypeCategory::presentations:
        return "Presentations";
    }
    return {};
}

namespace {

FileTypeCategory categoryOfKind(FileKind kind) {
    switch (kind) {
    case FileKind::pdf:
        return FileTypeCategory::pdf;
    case FileKind::image:
        return FileTypeCategory::images;
    case FileKind::plainText:
        return FileTypeCategory::text;
    case FileKind::wordProcessing:
        return FileTypeCategory::documents;
    case FileKind::spreadsheet:
        return FileTypeCategory::spreadsheets;
    case FileKind::presentation:
        return FileTypeCategory::presentations;
    }
    // No category stands for an unknown kind, so a value without a case ends the program rather
    // than getting a wrong category.
    std::abort();
}

} // namespace

// The static is filled by the first call, which C++ guards against concurrent callers; later calls
// just return the same set.
const std::set<std::string>& imageExtensions() {
    static const auto set = extensionsOf(knownFileTypes(), FileKind::image);
    return set;
}

const std::set<std::string>& textExtensions() {
    static const auto set = extensionsOf(knownFileTypes(), FileKind::plainText);
    return set;
}

const std::set<std::string>& documentExtensions() {
    static const auto set = extensionsOf(knownFileTypes(), FileKind::wordProcessing);
    return set;
}

const std::set<std::string>& spreadsheetExtensions() {
    static const auto set = extensionsOf(knownFileTypes(), FileKind::spreadsheet);
    return set;
}

const std::set<std::string>& presentationExtensions() {
    static const auto set = extensionsOf(knownFileTypes(), FileKind::presentation);
    return set;
}

std::optional<FileTypeCategory> category(std::string_view fileNameOrPath, std::span<const FileType> types) {
    std::string extension = std::filesystem::path(fileNameOrPath).extension().string();
    // For std::filesystem a name whose only dot comes first, such as ".pdf", has no extension, so
    // it gets no category.
    if (extension.empty()) return std::nullopt;
    // extension() keeps the dot, which substr(1) drops: "Report.PDF" gives ".PDF" and is looked up
    // as "pdf".
    const auto kind = fileKind(ula::lowercased(extension.substr(1)), types);
    if (!kind) return std::nullopt;
    return categoryOfKind(*kind);
}

} // namespace trovix::search
