/*
 * Holds the table of file types and answers questions about it by scanning a span of rows. The
 * lookups take the span as a parameter, so they work the same on another table; knownFileTypes
 * supplies the built-in one.
 */
#include "TrovixGlobal/FileTypes.hpp"

#include <algorithm>

namespace trovix {
namespace {

using enum FileKind;

// A constant with static storage, so spans and string views into it stay valid for the whole run.
constexpr FileType table[] = {
    {"pdf", pdf},

    {"heic", image},
    {"eps", image},
    {"pcx", image},
    {"bmp", image},
    {"jpeg", image},
    {"jpg", image},
    {"png", image},
    {"tif", image},
    {"tiff", image},
    {"psd", image},
    {"gif", image},
    {"raw", image},

    {"txt", plainText},
    {"rtf", plainText},
    {"rtfd", plainText},
    {"swift", plainText},
    {"md", plainText},

    {"odt", wordProcessing},
    {"ods", spreadsheet},
    {"odp", presentation},
    {"keynote", presentation},
    {"pptx", presentation},
    {"key", presentation},
    {"pages", wordProcessing},
    {"docx", wordProcessing},
    {"doc", wordProcessing},
    {"dotx", wordProcessing},
    {"numbers", spreadsheet},
    {"xlsx", spreadsheet},
    {"xlsm", spreadsheet},
    {"xls", spreadsheet},
    {"csv", spreadsheet},
};

// Shared filter of the three set builders, which differ only in the test they pass. The std::set
// sorts the names, so table order is lost: "heic", "eps" comes out as "eps", "heic".
template <typename Wanted> std::set<std::string> extensionsWhere(std::span<const FileType> types, Wanted wanted) {
    std::set<std::string> extensions;
    for (const auto& type : types)
        if (wanted(type.kind)) extensions.emplace(type.extension);
    return extensions;
}

} // namespace

std::span<const FileType> knownFileTypes() {
    return table;
}

bool isOfficeKind(FileKind kind) {
    return kind == wordProcessing || kind == spreadsheet || kind == presentation;
}

std::optional<FileKind> fileKind(std::string_view extension, std::span<const FileType> types) {
    const auto row =
        std::find_if(types.begin(), types.end(), [&](const FileType& t) { return t.extension == extension; });
    if (row == types.end()) return std::nullopt;
    return row->kind;
}

std::set<std::string> extensionsOf(std::span<const FileType> types) {
    return extensionsWhere(types, [](FileKind) { return true; });
}

std::set<std::string> extensionsOf(std::span<const FileType> types, FileKind kind) {
    return extensionsWhere(types, [kind](FileKind k) { return k == kind; });
}

std::set<std::string> officeExtensionsOf(std::span<const FileType> types) {
    return extensionsWhere(types, isOfficeKind);
}

} // namespace trovix
