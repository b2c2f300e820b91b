#pragma once
// What the application knows about itself, read anew for every request from
// the main bundle's information entries (the program entry installs them with
// ula::setMainBundle):
//   "name"        the application's name               → app_name
//   "identifier"  its reverse-DNS bundle identifier    → bundle_id
//   ula::bundleVersionKey, ula::bundleBuildKey          → version, build_number
// An entry that is missing or not a text is absent. The executable is the
// running program (/proc/self/exe).

#include <filesystem>
#include <optional>
#include <string>

namespace trovix::api {

inline constexpr const char* bundleNameKey = "name";
inline constexpr const char* bundleIdentifierKey = "identifier";

struct AppIdentity {
    std::optional<std::string> name;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> version;
    std::optional<std::string> build;
    std::optional<std::filesystem::path> executable;

    /// The identity of the running application from its main bundle.
    static AppIdentity current();
};

} // namespace trovix::api
