#include "TrovixGlobal/FileTypeIcon.hpp"

#include "TrovixGlobal/SideFileKind.hpp"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>

namespace trovix {
namespace {

constexpr std::string_view pdfExtensions[] = {"pdf"};
constexpr std::string_view imageExtensions[] = {"heic", "eps", "pcx",  "bmp", "jpeg", "jpg",
                                                "png",  "tif", "tiff", "psd", "gif",  "raw"};
constexpr std::string_view plainTextExtensions[] = {"txt", "rtf", "rtfd", "swift", "md"};
constexpr std::string_view spreadsheetExtensions[] = {"xlsx", "xls", "xlsm", "csv", "numbers", "ods"};
constexpr std::string_view presentationExtensions[] = {"pptx", "key", "keynote", "odp"};
constexpr std::string_view wordProcessingExtensions[] = {"docx", "doc", "dotx", "pages", "odt"};

struct Group {
    FileTypeIconGroup group;
    std::span<const std::string_view> extensions;
};

constexpr Group groups[] = {
    {FileTypeIconGroup::pdf, pdfExtensions},
    {FileTypeIconGroup::image, imageExtensions},
    {FileTypeIconGroup::plainText, plainTextExtensions},
    {FileTypeIconGroup::spreadsheet, spreadsheetExtensions},
    {FileTypeIconGroup::presentation, presentationExtensions},
    {FileTypeIconGroup::wordProcessing, wordProcessingExtensions},
};

} // namespace

FileTypeIconGroup fileTypeIconGroup(std::string_view path) {
    std::string extension = lowercasedPathExtension(std::string(path));
    for (const auto& g : groups)
        if (std::find(g.extensions.begin(), g.extensions.end(), extension) != g.extensions.end()) return g.group;
    return FileTypeIconGroup::other;
}

std::string_view iconName(FileTypeIconGroup group) {
    switch (group) {
    case FileTypeIconGroup::pdf:
        return "application-pdf";
    case FileTypeIconGroup::image:
        return "image-x-generic";
    case FileTypeIconGroup::plainText:
        return "text-x-generic";
    case FileTypeIconGroup::spreadsheet:
        return "x-office-spreadsheet";
    case FileTypeIconGroup::presentation:
        return "x-office-presentation";
    case FileTypeIconGroup::wordProcessing:
        return "x-office-document";
    case FileTypeIconGroup::other:
        return "unknown";
    }
    std::abort();
}

std::string_view fileTypeIconName(std::string_view path) {
    return iconName(fileTypeIconGroup(path));
}

} // namespace trovix
