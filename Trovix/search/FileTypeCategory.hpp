#pragma once
// The file type categories of the search filter, by file name extension
// (compared in lower case). The extension sets are disjoint and "pdf" is in
// none of them. Pure, any thread.

#include <optional>
#include <set>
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

const std::set<std::string>& imageExtensions();        ///< 12 entries
const std::set<std::string>& textExtensions();         ///< 5
const std::set<std::string>& documentExtensions();     ///< 5
const std::set<std::string>& spreadsheetExtensions();  ///< 6
const std::set<std::string>& presentationExtensions(); ///< 4

/// The category of a file name or path by its extension (after the last dot
/// of the last component, lower-cased); nothing for another or no extension.
std::optional<FileTypeCategory> category(std::string_view fileNameOrPath);

} // namespace trovix::search
