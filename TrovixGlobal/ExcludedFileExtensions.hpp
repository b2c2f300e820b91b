#pragma once
// The user's list of file-name extensions that are not to be indexed: the
// global copy in <data folder in use>/excluded_file_path_extensions.json, and
// one copy per searchable folder in its storage folder, taken from the global
// list the first time that folder's list is asked for and never updated
// afterwards. The indexing engine reads only a folder's copy.
//
// File format: a JSON array, one object per entry in list order, pretty-printed,
// keys in this order:
//   "extensionName"  string   the extension without a dot
//   "info"           string   the user's note
//   "isToggled"      boolean  the entry's own switch
// Other keys are ignored when reading; an element without all three keys (or
// with another type) makes the whole file unreadable. The identifier is not
// stored: every entry read gets a new one.
//
// Nothing here throws or reports to the caller: failures print one line on
// standard output and give the empty list (load) or leave the file as it was
// (save). No lock: two saves at once leave one of the two lists. Any thread.

#include "UlaTools/Uuid.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace trovix {

struct ExcludedFileExtension {
    ula::Uuid id = ula::Uuid::random(); ///< identity inside one loaded list; never stored
    std::string extensionName;
    std::string info;
    bool isToggled = true;

    friend bool operator==(const ExcludedFileExtension&, const ExcludedFileExtension&) = default;
};

/// The file name of the list, in the data folder in use and in storage folders.
inline constexpr const char* excludedFileExtensionsFileName = "excluded_file_path_extensions.json";

/// The global list; empty when there is no file. A file that can't be read or
/// decoded prints "Error loading JSON: <reason>" and gives the empty list.
std::vector<ExcludedFileExtension> loadExcludedFileExtensions();

/// Replaces the global file with `extensions`, each name reduced by
/// keepingAlphanumerics (empty names and duplicates stay). A failure prints
/// "Error saving JSON: <reason>" and leaves the old file.
void saveExcludedFileExtensions(const std::vector<ExcludedFileExtension>& extensions);

/// The list of the searchable folder `rootFolder`: its copy in the folder's
/// storage folder. When there is none yet, the global list is written there
/// (as stored, through a temporary file) and returned; a write that fails
/// prints "Error saving1 JSON: <reason>" and the copy is read as usual.
std::vector<ExcludedFileExtension> excludedFileExtensions(const std::filesystem::path& rootFolder);

/// What indexing excludes in `rootFolder`: nothing (nullopt) while the switch
/// "excludeFilesWithPathExtensionActive" is off; else the lower-cased names of
/// the folder's switched-on entries. Reads the switch and the folder's copy
/// afresh on every call.
std::optional<std::set<std::string>> excludedFileExtensionSet(const std::filesystem::path& rootFolder);

/// `text` with only the characters whose first scalar is a letter, mark or
/// number (".PDF" → "PDF", "tar.gz" → "targz", "." → ""). Case is kept.
std::string keepingAlphanumerics(std::string_view text);

} // namespace trovix
