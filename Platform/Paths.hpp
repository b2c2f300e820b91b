#pragma once
// Where Trovix keeps its files on Linux.
//
// Every folder is derived from the XDG variables at the moment of the call
// (falling back to the usual places under $HOME), so tests and users can
// redirect them without restarting anything.
//
//   config    $XDG_CONFIG_HOME/trovix   settings (defaults.json), secrets (keychain.json)
//   data      $XDG_DATA_HOME/trovix     "Application Support"; the data root is data/trovixData
//   state     $XDG_STATE_HOME/trovix    "Documents": the log files
//   cache     $XDG_CACHE_HOME/trovix    "Caches"
//   temp      $XDG_CACHE_HOME/trovix/tmp, mode 0700: private temporary copies
//   trash     $XDG_DATA_HOME/Trash      the freedesktop trash
//
// and where the programs Trovix starts itself are: beside the running program,
// as an installation lays them out or as a build folder holds them.

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform::paths {

std::filesystem::path home();
std::filesystem::path xdgConfigHome();
std::filesystem::path xdgDataHome();
std::filesystem::path xdgStateHome();
std::filesystem::path xdgCacheHome();

std::filesystem::path configDir();           ///< $XDG_CONFIG_HOME/trovix
std::filesystem::path applicationSupportDir(); ///< $XDG_DATA_HOME/trovix
std::filesystem::path dataRoot();            ///< applicationSupportDir()/trovixData
std::filesystem::path documentsDir();        ///< $XDG_STATE_HOME/trovix
std::filesystem::path cachesDir();           ///< $XDG_CACHE_HOME/trovix
std::filesystem::path trashDir();            ///< $XDG_DATA_HOME/Trash

/// The private temporary folder, created 0700 on first use. Throws
/// platform::FileError when it can't be created.
std::filesystem::path privateTempDir();

/// The settings file: configDir()/defaults.json.
std::filesystem::path settingsFile();
/// The secret store: configDir()/keychain.json.
std::filesystem::path secretsFile();

/// Creates `dir` and its parents with `mode` for folders it creates.
/// Returns false on failure. Existing folders are left as they are.
bool ensureDirectory(const std::filesystem::path& dir, unsigned mode = 0755);

/// The running program's file (/proc/self/exe); empty when it can't be read.
std::filesystem::path executable();

/// A helper program the application starts (`name` is its file name), found
/// relative to the running program only, so an installation never runs a
/// build's helper or the reverse: <prefix>/libexec/trovix/<name> beside
/// <prefix>/bin/ (an installation), else bin/<name> of the folder above the
/// program's (a build folder, whose tests and benchmarks run from its other
/// folders). Nullopt when neither is an executable file.
std::optional<std::filesystem::path> helperProgram(std::string_view name);

} // namespace platform::paths
