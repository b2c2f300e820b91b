#pragma once
// Reading desktop entry files and mimeapps.list files: groups of "key=value"
// lines, "#" comments, localised keys "Name[de_DE]" and the escapes of string
// values (\s \n \t \r \\). Only what the applications list needs.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ula::viewmodels::desktopentry {

/// group name → (key → raw value). Later duplicates of a key are ignored.
using KeyFile = std::map<std::string, std::map<std::string, std::string>>;

/// The groups of the file; nothing when it can't be read.
std::optional<KeyFile> readKeyFile(const std::filesystem::path& file);

/// A string value with its escapes resolved.
std::string unescapeValue(std::string_view raw);
/// A list value split at ";" (escaped "\;" kept), escapes resolved, empty items dropped.
std::vector<std::string> splitList(std::string_view raw);

/// The Exec line split into arguments: blanks separate them, double quotes
/// group them, and inside quotes a backslash escapes " ` $ and \. Nothing
/// for an unclosed quote.
std::optional<std::vector<std::string>> splitExec(std::string_view exec);

} // namespace ula::viewmodels::desktopentry
