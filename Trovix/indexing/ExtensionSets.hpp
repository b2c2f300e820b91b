#pragma once
// The fixed lists of file extensions: what is indexed at all, and which
// processor turns each kind into text. Members are lower case without a dot;
// membership is tested with the lower-cased extension of the file
// (isSupportedFile and friends do that). Built once, read-only, any thread.
//
//   supported = "pdf" + image (12) + text (5) + cloud (15) = 33, no overlaps;
//   "csv" is a cloud format, not text; anything else (html, json, ...) is not indexed.

#include <filesystem>
#include <set>
#include <string>

namespace trovix::indexing {

const std::set<std::string>& supportedFileExtensions();
/// The same 33 members, lower case: the filter of what is indexed and listed.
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
