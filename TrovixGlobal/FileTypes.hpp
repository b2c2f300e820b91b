#pragma once
// The file types the program indexes: one row per extension (lower case,
// without the dot) with the kind of document it is. This is the only list of
// them; every other sorting of files by extension is derived from it: the
// result list's icon (FileTypeIcon), the search filter's categories, the sets
// of what is indexed and which processor reads it, the settings answer of the
// file types and the detail toolbar's zoom controls.
//
//   kind            extensions, in table order
//   pdf             pdf
//   image           heic eps pcx bmp jpeg jpg png tif tiff psd gif raw
//   plainText       txt rtf rtfd swift md
//   office kinds    odt ods odp keynote pptx key pages docx doc dotx numbers xlsx xlsm xls csv
//                   (wordProcessing: odt pages docx doc dotx; spreadsheet: ods numbers xlsx xlsm
//                   xls csv; presentation: odp keynote pptx key)
//
// The rows come in the order the settings answer lists them; each extension
// has one row. Constant; any thread.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace trovix {

enum class FileKind { pdf, image, plainText, wordProcessing, spreadsheet, presentation };

struct FileType {
    std::string_view extension;
    FileKind kind;
};

/// The table of the program.
std::span<const FileType> knownFileTypes();

/// Whether a kind is one of the office kinds, which the conversion service reads.
bool isOfficeKind(FileKind kind);
/// The kind of a lower-case extension in `table`; nothing when no row has it.
std::optional<FileKind> fileKind(std::string_view extension, std::span<const FileType> table = knownFileTypes());
/// Every extension of `table`.
std::set<std::string> extensionsOf(std::span<const FileType> table);
/// The extensions of `table` of one kind.
std::set<std::string> extensionsOf(std::span<const FileType> table, FileKind kind);
/// The extensions of `table` of the office kinds.
std::set<std::string> officeExtensionsOf(std::span<const FileType> table);

} // namespace trovix
