/*
 * Creates a uniquely named folder tree, points the environment variables into it and keeps their
 * old values in a map. The destructor puts those values back before it deletes the tree.
 */
#include "TestSupport/TempHome.hpp"

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

TempHome::TempHome() {
    std::string pattern = (fs::temp_directory_path() / "trovix-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    base = pattern;
    const std::pair<const char*, const char*> vars[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_STATE_HOME", "home/.local/state"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_RUNTIME_DIR", "runtime"},
    };
    for (const auto& [name, sub] : vars) {
        const char* old = std::getenv(name);
        // An unset variable is kept as nullopt, apart from an empty one, so the destructor unsets
        // it again.
        saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        fs::create_directories(base / sub);
        ::setenv(name, (base / sub).c_str(), 1);
    }
    // Replaces whatever the umask allowed with 0700, as the XDG rules ask of the runtime folder.
    fs::permissions(base / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(scratch());
}

TempHome::~TempHome() {
    for (const auto& [name, value] : saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    // Errors go into ec because a destructor must not throw; a failed cleanup passes silently.
    std::error_code ec;
    fs::permissions(base, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(base, ec);
}

} // namespace testsupport
