#pragma once
// The applications that can open a file, from the desktop's own records, and
// starting one of them on a file.
//
// A file's MIME type comes from the shared MIME database (name, then content).
// Its applications are, in this order and each listed once: the defaults and
// then the added associations of the mimeapps.list files, then every desktop
// entry whose MimeType lists the type; after the type itself the same for each
// of its parent types. Associations a mimeapps.list removes are left out, and
// so are hidden entries, entries that are not applications and entries whose
// TryExec program can't be found.
//
// Where the records are (the XDG base directory and MIME applications rules):
//   mimeapps.list      $XDG_CONFIG_HOME, $XDG_CONFIG_DIRS, then applications/ in
//                      $XDG_DATA_HOME and $XDG_DATA_DIRS, each first as
//                      <desktop>-mimeapps.list for the names in $XDG_CURRENT_DESKTOP
//   *.desktop          applications/ (and its sub-folders) in $XDG_DATA_HOME,
//                      then $XDG_DATA_DIRS; an entry's id is its path below
//                      applications/ with "/" as "-", and the first entry of
//                      an id wins
//
// Starting an application builds its argument vector from the entry's Exec
// line (quoting and field codes as the desktop entry rules give them) and
// starts it without a shell, so no file name can change what runs.
// Any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ula::viewmodels {

struct DesktopApplication {
    std::string desktopId;      ///< "org.example.Viewer.desktop"
    std::filesystem::path file; ///< the .desktop file
    std::string name;           ///< Name, in the interface language when the entry has it
    std::string icon;           ///< Icon: an icon-theme name or an absolute path; may be empty
    std::string exec;           ///< Exec as written in the entry
    std::string workingDirectory; ///< Path; may be empty
};

/// Where the desktop's records are, highest precedence first.
struct DesktopRecords {
    std::vector<std::filesystem::path> mimeAppsLists;
    std::vector<std::filesystem::path> applicationFolders;

    /// From the XDG variables now (see above).
    static DesktopRecords fromEnvironment();
};

/// The MIME type of `file`: by its name, and by its content when the name says nothing.
std::string mimeTypeOfFile(const std::filesystem::path& file);

/// The applications for `mimeType`, read from the records now.
std::vector<DesktopApplication> applicationsForMimeType(const std::string& mimeType,
                                                        const DesktopRecords& records = DesktopRecords::fromEnvironment());

/// The applications for `file`'s MIME type. Asked once per MIME type for the
/// life of the process (building a menu must stay quick): an application
/// installed later shows up after a restart.
std::vector<DesktopApplication> applicationsForFile(const std::filesystem::path& file);

/// The argument vector that opens `file` with `application`; nothing when its
/// Exec line is empty, has an unclosed quote or an unknown field code.
/// %f %F give the file's absolute path, %u %U its file URL, %i "--icon" and
/// the icon, %c the name, %k the entry's path, %% a "%"; the deprecated codes
/// are dropped. A line without a file code gets the path as last argument.
std::optional<std::vector<std::string>> launchArguments(const DesktopApplication& application,
                                                        const std::filesystem::path& file);

/// Starts `application` on `file`, detached. False when it could not be started.
bool openWithApplication(const DesktopApplication& application, const std::filesystem::path& file);

/// Opens `file` with its default application (xdg-open), detached. False when
/// the opener could not be started.
bool openWithDefaultApplication(const std::filesystem::path& file);

} // namespace ula::viewmodels
