#pragma once
// Operations on file locations: the user's standard folders, directory tests
// and listings, names and paths (free names for copies, storage folder names,
// NFC paths, file-URL texts), writes that replace a file, and revealing a file
// in the file manager.
//
// A "URL" here is an absolute file-system path. Tests and listings never throw:
// a failure gives the neutral result (false, nothing, an empty list). Only the
// replacing writes throw (ula::PosixError). Everything is safe from any thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ula {

// --- Standard folders of the user -----------------------------------------

/// Where the log files live ($XDG_STATE_HOME/trovix).
std::filesystem::path documentsDirectory();
/// The application's data folder ($XDG_DATA_HOME/trovix); created with its
/// parents the first time a location is answered (a failure is ignored).
std::filesystem::path applicationSupportDirectory();
/// The freedesktop trash ($XDG_DATA_HOME/Trash).
std::filesystem::path trashDirectory();
/// The private temporary folder of this user; created when absent (a failure
/// is ignored and the location returned all the same).
std::filesystem::path temporaryDirectory();

// --- Directory tests and listings -----------------------------------------

/// True for a directory that is not a package (see isPackage).
bool isPlainDirectory(const std::filesystem::path& url);
/// True when a directory (package or not) exists at the path, following links.
bool isExistingDirectory(const std::filesystem::path& url);
/// False only for a plain directory with at least one visible entry.
bool isEmptyDirectory(const std::filesystem::path& url);
/// The visible entries of a plain directory in the order the system lists them;
/// nothing for anything else and when the listing fails.
std::optional<std::vector<std::filesystem::path>> directoryContents(const std::filesystem::path& url);
/// True when `other`'s path components are a prefix of `url`'s (a path is its
/// own descendant). Both paths are normalised lexically first ("." and ".."
/// resolved as text, links not followed); the component texts then compare
/// exactly. Where links matter, use platform::isWithin.
bool isDescendant(const std::filesystem::path& url, const std::filesystem::path& other);
/// True when the path text `path` names an entry directly inside the folder
/// `folderPath` ("/a/b.pdf" in "/a", not "/a/c/b.pdf"). Compares the texts
/// exactly; a trailing "/" of the folder is allowed.
bool isDirectChildPath(std::string_view path, std::string_view folderPath);
/// `url` itself when it is a plain directory, else its parent.
std::filesystem::path containingFolder(const std::filesystem::path& url);
/// True for a directory whose extension marks a document package or bundle
/// ("app", "bundle", "rtfd", "pages", ...), which is listed as one item.
bool isPackage(const std::filesystem::path& url);

// --- Names and paths -------------------------------------------------------

/// Makes an item at a path and says how it went: no error when it made it,
/// std::errc::file_exists when anything was there already, else its error.
using MakeItemAt = std::function<std::error_code(const std::filesystem::path&)>;
/// Numbered names nextAvailableFileUrl tries after the name itself.
inline constexpr unsigned maxNumberedFileNames = 9999;
/// Makes an item with `make` at `url`, or when that is taken at the first
/// free "<base> <n>.<ext>" (n = 1 … maxNumberedFileNames) in the same
/// folder: report.pdf, report 1.pdf, report 2.pdf. Each name is claimed by
/// making the item there, so a name taken meanwhile is the next attempt,
/// never an item overwritten. The path made; nothing, with `error` set, when
/// `make` failed otherwise or every name was taken (file_exists).
std::optional<std::filesystem::path> nextAvailableFileUrl(const std::filesystem::path& url, const MakeItemAt& make,
                                                          std::error_code& error);
/// The n-th of those names for `fileName`: itself for 0, else "<base> <n>.<ext>".
std::string numberedFileName(const std::string& fileName, unsigned long n);
/// The same name made to fit a file system's limit of `maxBytes` bytes: where
/// "<base> <n>.<ext>" is longer, the base loses whole characters (grapheme
/// clusters) from its end until it fits, and the extension stays. So a name
/// that fits exactly still has numbered names beside it. Longer than
/// `maxBytes` only for n = 0, or when not one character of the base fits.
std::string numberedFileName(const std::string& fileName, unsigned long n, std::size_t maxBytes);
/// Claims for nextAvailableFileUrl: a new empty folder; a new file with the
/// contents of the file `source` (links followed).
std::error_code makeNewFolder(const std::filesystem::path& url);
std::error_code copyToNewFile(const std::filesystem::path& source, const std::filesystem::path& url);
/// The path with every "file:///" removed and every "/" replaced by "_":
/// /home/anna/Documents gives _home_anna_Documents, / gives _.
std::string storageFolderName(const std::filesystem::path& url);
/// The path in composed form (NFC). Components that are not valid UTF-8 keep
/// their raw bytes.
std::filesystem::path nfcPath(const std::filesystem::path& url);
/// The absolute file-URL text of a path: "file://" followed by the path with
/// every byte outside the unreserved characters, the sub-delimiters and
/// ":", "@", "/" percent-encoded (upper-case hex). A relative path is first
/// made absolute. One path always gives the same text; it is not normalised.
std::string fileUrlString(const std::filesystem::path& url);

// --- Writes that replace ----------------------------------------------------
//
// Each writes to a temporary file beside the target, syncs it and renames it
// over the target, so the old file stays whole until the new one is complete.
// An existing directory at the target is removed first. Failures throw
// ula::PosixError and leave the old file in place.

/// Replaces the file at `url` with `bytes`.
void replaceFile(const std::filesystem::path& url, std::string_view bytes);
/// Replaces the file at `url` with `text` (UTF-8).
void replaceFileWithText(const std::filesystem::path& url, std::string_view text);
/// Replaces the file at `url` with what `writeTo` writes; when it reports
/// failure (false) nothing is replaced and PosixError(EIO) is thrown.
void replaceFileWithObject(const std::filesystem::path& url, const std::function<bool(std::ostream&)>& writeTo);

// --- Desktop ----------------------------------------------------------------

/// Shows the item selected in the file manager (D-Bus FileManager1.ShowItems),
/// else opens its folder with xdg-open, but only when that folder exists as a
/// directory (links resolved; nothing is opened for a path whose parent is a
/// file or missing). Helpers run without a shell. Waits for the file
/// manager's answer (at most 3 s), not for the opener.
void revealInFinder(const std::filesystem::path& url);
/// Opens `target`, a URL with a scheme or an absolute file path, with the
/// user's default application (xdg-open, without a shell) and waits for the
/// opener: true when it exited with 0. A target beginning with "-" (which the
/// opener would read as an option) is refused with false. Call it off the
/// main thread.
bool openWithDefaultApplication(const std::string& target);

} // namespace ula
