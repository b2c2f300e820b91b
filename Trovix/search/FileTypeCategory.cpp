#include "Trovix/search/FileTypeCategory.hpp"

#include "UlaTools/TextHelpers.hpp"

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

const std::set<std::string>& imageExtensions() {
    static const std::set<std::string> set = {"heic", "eps", "pcx",  "bmp", "jpeg", "jpg",
                                              "png",  "tif", "tiff", "psd", "gif",  "raw"};
    return set;
}

const std::set<std::string>& textExtensions() {
    static const std::set<std::string> set = {"txt", "rtf", "rtfd", "swift", "md"};
    return set;
}

const std::set<std::string>& documentExtensions() {
    static const std::set<std::string> set = {"docx", "doc", "dotx", "pages", "odt"};
    return set;
}

const std::set<std::string>& spreadsheetExtensions() {
    static const std::set<std::string> set = {"xlsx", "xls", "xlsm", "csv", "numbers", "ods"};
    return set;
}

const std::set<std::string>& presentationExtensions() {
    static const std::set<std::string> set = {"pptx", "key", "keynote", "odp"};
    return set;
}

std::optional<FileTypeCategory> category(std::string_view fileNameOrPath) {
    std::string extension = std::filesystem::path(fileNameOrPath).extension().string();
    if (extension.empty()) return std::nullopt;
    extension = ula::lowercased(extension.substr(1));
    if (extension == "pdf") return FileTypeCategory::pdf;
    if (imageExtensions().contains(extension)) return FileTypeCategory::images;
    if (textExtensions().contains(extension)) return FileTypeCategory::text;
    if (documentExtensions().contains(extension)) return FileTypeCategory::documents;
    if (spreadsheetExtensions().contains(extension)) return FileTypeCategory::spreadsheets;
    if (presentationExtensions().contains(extension)) return FileTypeCategory::presentations;
    return std::nullopt;
}

} // namespace trovix::search
