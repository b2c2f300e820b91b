#pragma once
// The icon the result list shows for a file's type.
//
// The group follows the kind the table of file types (FileTypes.hpp) gives
// the lower-case extension; an extension the table doesn't have is "other".
// Names are freedesktop icon-theme names, so the views layer can ask the
// desktop's icon theme for them (with a fallback of its own).
//
//   group           kind of the extension   icon name
//   pdf             pdf                     application-pdf
//   image           image                   image-x-generic
//   plainText       plainText               text-x-generic
//   spreadsheet     spreadsheet             x-office-spreadsheet
//   presentation    presentation            x-office-presentation
//   wordProcessing  wordProcessing          x-office-document
//   other           not in the table        unknown

#include "TrovixGlobal/FileTypes.hpp"

#include <span>
#include <string_view>

namespace trovix {

enum class FileTypeIconGroup { pdf, image, plainText, spreadsheet, presentation, wordProcessing, other };

/// The group of a path or file name, by its extension's row in `types`.
FileTypeIconGroup fileTypeIconGroup(std::string_view path, std::span<const FileType> types = knownFileTypes());
/// The icon name of a group.
std::string_view iconName(FileTypeIconGroup group);
/// The icon name for a path or file name.
std::string_view fileTypeIconName(std::string_view path);

} // namespace trovix
