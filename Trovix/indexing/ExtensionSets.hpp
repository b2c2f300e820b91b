#pragma once
// The sets of file extensions: what is indexed at all, and which processor
// turns each kind into text. They are taken from the table of file types
// (TrovixGlobal/FileTypes.hpp): supported is every extension of the table,
// image and text the rows of those kinds, cloud the rows of the office kinds
// (which the conversion service reads); a pdf is read by none of the three.
// Members are lower case without a dot; membership is tested with the
// lower-cased extension of the file (isSupportedFile and friends do that).
// Built once, read-only, any thread.

#include "TrovixGlobal/FileTypes.hpp"

#include <filesystem>
#include <set>
#include <span>
#include <string>

namespace trovix::indexing {

/// The sets of one table of file types.
struct ExtensionSets {
    std::set<std::string> supported;
    std::set<std::string> image;
    std::set<std::string> text;
    std::set<std::string> cloud;
};
ExtensionSets extensionSets(std::span<const FileType> types);

/// The sets of the program's table.
const std::set<std::string>& supportedFileExtensions();
/// The same members, lower case: the filter of what is indexed and listed.
const std::set<std::string>& supportedFileExtensionsLowercased();
const std::set<std::string>& imageFileExtensions();
const std::set<std::string>& textFileExtensions();
const std::set<std::string>& cloudFileExtensions();

/// The lower-cased extension of `path` without the dot; empty when it has none.
std::string lowercasedExtension(const std::filesystem::path& path);

bool isSupportedFile(const std::filesystem::path& path);
bool isImageFile(const std::filesystem::path& path);
bool isTextFile(const std::filesystem::path& path);
bool isCloudFile(const std::filesystem::path& path);

} // namespace trovix::indexing
