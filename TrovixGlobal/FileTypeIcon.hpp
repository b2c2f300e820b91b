#pragma once
// The icon the result list shows for a file's type.
//
// Groups are tested in this order on the lower-case extension; the first match
// decides. Names are freedesktop icon-theme names, so the views layer can ask
// the desktop's icon theme for them (with a fallback of its own).
//
//   group           extensions                                             icon name
//   pdf             pdf                                                    application-pdf
//   image           heic eps pcx bmp jpeg jpg png tif tiff psd gif raw     image-x-generic
//   plainText       txt rtf rtfd swift md                                  text-x-generic
//   spreadsheet     xlsx xls xlsm csv numbers ods                          x-office-spreadsheet
//   presentation    pptx key keynote odp                                   x-office-presentation
//   wordProcessing  docx doc dotx pages odt                                x-office-document
//   other           anything else                                          unknown

#include <string_view>

namespace trovix {

enum class FileTypeIconGroup { pdf, image, plainText, spreadsheet, presentation, wordProcessing, other };

/// The group of a path or file name, by its extension.
FileTypeIconGroup fileTypeIconGroup(std::string_view path);
/// The icon name of a group.
std::string_view iconName(FileTypeIconGroup group);
/// The icon name for a path or file name.
std::string_view fileTypeIconName(std::string_view path);

} // namespace trovix
