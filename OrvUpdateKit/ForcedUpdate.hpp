#pragma once
// What the forced-update watcher decides on.
//
// A build stops being allowed to run when the update service has announced a
// minimum build above it (the "forced" update) and the announcement's deadline,
// if it has one, has passed. The last announcement is kept in the settings, so
// the decision at launch needs no network:
//
//   "orv_forcedUpdateRequirement"  JSON object, absent when none is announced:
//       minimumBuild  integer   builds below it must update
//       version       text      the version that fulfils it (shown to the user)
//       downloadUrl   text      optional: the update page (https only)
//       deadline      number    optional: seconds since 1970 from which it applies
//
// The build's own deadline (a build setting) is shown in the alert; the launch
// checks of the application act on it separately.
//
// Pure values and functions; any thread.

#include "OrvUpdateKit/UpdateAPIClient.hpp"
#include "Platform/Clock.hpp"
#include "Platform/SettingsStore.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace orv {

/// The build's deadline: the build setting TROVIX_BUILD_DEADLINE (yyyy-MM-dd,
/// midnight UTC), or nothing when the build has none.
struct ForcedUpdateDeadline {
    static std::optional<platform::WallTime> app();
};

/// The installed application as the alert names it.
struct ForcedUpdateMessage {
    std::string applicationName;
    std::string installedVersion;
    std::int64_t installedBuild = 0;

    /// From the main bundle: its name ("Trovix" when none), short version and build.
    static ForcedUpdateMessage current();
};

/// The alert's texts; "%@" placeholders are filled in order.
struct ForcedUpdateStrings {
    std::string title;  ///< "forcedUpdate.title"
    std::string body;   ///< "forcedUpdate.body %@ %@ %@ %@": name, installed version, required version, date
    std::string update; ///< "forcedUpdate.button.update"
    std::string quit;   ///< "forcedUpdate.button.quit"

    static ForcedUpdateStrings bundleDefaults();
};

struct ForcedUpdateRequirement {
    std::int64_t minimumBuild = 0;
    std::string version;
    std::optional<std::string> downloadUrl;
    std::optional<platform::WallTime> deadline;

    /// The announcement in a latest-version answer; nothing without minimumBuild.
    static std::optional<ForcedUpdateRequirement> from(const LatestVersionResponse& latest);
    /// The stored announcement; nothing when none (or an unreadable one) is stored.
    static std::optional<ForcedUpdateRequirement> load(const platform::SettingsStore& settings);
    /// Stores `requirement`, or removes the stored one for nothing. Throws platform::SettingsError.
    static void store(platform::SettingsStore& settings, const std::optional<ForcedUpdateRequirement>& requirement);

    bool operator==(const ForcedUpdateRequirement&) const = default;
};

/// What the blocking alert shows.
struct ForcedUpdateAlert {
    std::string title;
    std::string message;
    std::string updateButton;
    std::string quitButton;
    std::string updatePageURL;
};

struct ForcedUpdatePolicy {
    std::optional<platform::WallTime> deadline;
    ForcedUpdateMessage message;
    ForcedUpdateStrings strings;

    /// True when `requirement` applies to the installed build at `now`.
    bool mustBlock(const std::optional<ForcedUpdateRequirement>& requirement, platform::WallTime now) const;
    /// The alert for `requirement`; the page is its https download URL, else `fallbackPage`.
    ForcedUpdateAlert alert(const ForcedUpdateRequirement& requirement, const std::string& fallbackPage) const;
};

} // namespace orv
