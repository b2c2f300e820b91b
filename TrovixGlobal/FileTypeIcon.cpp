/*
 * Maps a path to an icon name in two steps: the extension's kind selects a group, and the group
 * selects the name. Both switches list every enumerator and have no default, so compilers that
 * check enum switches can point out a missing case.
 */
#include "TrovixGlobal/FileTypeIcon.hpp"

#include "TrovixGlobal/SideFileKind.hpp"

#include <cstdlib>
#include <string>

namespace trovix {

FileTypeIconGroup fileTypeIconGroup(std::string_view path, std::span<const FileType> types) {
    // fileKind compares exactly, hence the lower-casing first: "Scan.PDF" is looked up as "pdf".
    const auto kind = fileKind(lowercasedPathExtension(std::string(path)), types);
    if (!kind) return FileTypeIconGroup::other;
    switch (*kind) {
    case FileKind::pdf:
        return FileTypeIconGroup::pdf;
    case FileKind::image:
        return FileTypeIconGroup::image;
    case FileKind::plainText:
        return FileTypeIconGroup::plainText;
    case FileKind::spreadsheet:
        return FileTypeIconGroup::spreadsheet;
    case FileKind::presentation:
        return FileTypeIconGroup::presentation;
    case FileKind::wordProcessing:
        return FileTypeIconGroup::wordProcessing;
    }
    // Reached only by a value outside the enumerators; a kind added without a case would end the
    // program here.
    std::abort();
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
