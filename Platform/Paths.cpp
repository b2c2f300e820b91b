/*
 * Builds each location from the environment on every call, with nothing cached: the XDG base
 * folders come first, and the application's own folders and files are joined onto them. Most of
 * these functions only compute a path and leave the disk alone; privateTempDir also creates its
 * folder through ensureDirectory. Helper programs are located from the running executable instead
 * of the environment.
 */
#include "Platform/Paths.hpp"

#include "Platform/AtomicFile.hpp"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform::paths {
namespace {

// An XDG variable counts only when it holds an absolute path, as the base
// directory rules say; anything else falls back to the default under $HOME.
fs::path xdg(const char* variable, const char* fallbackUnderHome) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return fs::path(value);
    return home() / fallbackUnderHome;
}

} // namespace

fs::path home() {
    if (const char* h = std::getenv("HOME"); h && h[0] == '/') return fs::path(h);
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return fs::path("/tmp");
}

fs::path xdgConfigHome() { return xdg("XDG_CONFIG_HOME", ".config"); }
fs::path xdgDataHome() { return xdg("XDG_DATA_HOME", ".local/share"); }
fs::path xdgStateHome() { return xdg("XDG_STATE_HOME", ".local/state"); }
fs::path xdgCacheHome() { return xdg("XDG_CACHE_HOME", ".cache"); }

fs::path configDir() { return xdgConfigHome() / "trovix"; }
fs::path applicationSupportDir() { return xdgDataHome() / "trovix"; }
fs::path dataRoot() { return applicationSupportDir() / "trovixData"; }
fs::path documentsDir() { return xdgStateHome() / "trovix"; }
fs::path cachesDir() { return xdgCacheHome() / "trovix"; }
fs::path trashDir() { return xdgDataHome() / "Trash"; }
fs::path settingsFile() { return configDir() / "defaults.json"; }
fs::path secretsFile() { return configDir() / "keychain.json"; }

fs::path privateTempDir() {
    auto dir = cachesDir() / "tmp";
    // ensureDirectory leaves the mode of an existing folder alone, so the chmod below sets 0700 on
    // every call. Parents missing at this point are created with 0700 too.
    if (!ensureDirectory(dir, 0700)) throw FileError("cannot create " + dir.string());
    ::chmod(dir.c_str(), 0700);
    return dir;
}

bool ensureDirectory(const fs::path& dir, unsigned mode) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
    // Ends the recursion: a single relative name has no parent, and the root folder is its own
    // parent.
    if (!dir.has_parent_path() || dir.parent_path() == dir) return false;
    if (!ensureDirectory(dir.parent_path(), mode)) return false;
    if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) == 0) return true;
    return fs::is_directory(dir, ec);  // another thread may have made it
}

fs::path executable() {
    std::error_code ec;
    auto self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self;
}

std::optional<fs::path> helperProgram(std::string_view name) {
    const auto self = executable();
    if (self.empty()) return std::nullopt;
    // For /opt/t/bin/app this is /opt/t, so the candidates are /opt/t/libexec/trovix/<name> and
    // then /opt/t/bin/<name>.
    const auto above = self.parent_path().parent_path();
    for (const auto& candidate : {above / "libexec" / "trovix" / name, above / "bin" / name}) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate.lexically_normal();
    }
    return std::nullopt;
}

} // namespace platform::paths
