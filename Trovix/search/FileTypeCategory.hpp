#pragma once
// The file type categories of the search filter, by file name extension
// (compared in lower case) and the kind the table of file types
// (TrovixGlobal/FileTypes.hpp) gives it: pdf, images, text, and one category
// for each office kind (documents for word processing, spreadsheets,
// presentations). The extension sets are disjoint and "pdf" is in none of
// them. Pure, any thread.

#include "TrovixGlobal/FileTypes.hpp"

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::search {

enum class FileTypeCategory { pdf, images, text, documents, spreadsheets, presentations };

/// Every category, in the order the filter lists them.
const std::vector<FileTypeCategory>& allFileTypeCategories();
/// The raw value: the case name ("pdf", "images", ...), also the category's identity in lists.
std::string_view rawValue(FileTypeCategory category);
/// The English title ("PDF", "Images", ...): the text shown, and for every
/// category but PDF the source text the view layer translates.
std::string_view title(FileTypeCategory category);

/// The extensions of each category but PDF, from the program's table.
const std::set<std::string>& imageExtensions();
const std::set<std::string>& textExtensions();
const std::set<std::string>& documentExtensions();
const std::set<std::string>& spreadsheetExtensions();
const std::set<std::string>& presentationExtensions();

/// The category of a file name or path by its extension (after the last dot
/// of the last component, lower-cased) and its row in `types`; nothing for
/// another or no extension.
std::optional<FileTypeCategory> category(std::string_view fileNameOrPath,
                                         std::span<const FileType> types = knownFileTypes());

} // namespace trovix::search
