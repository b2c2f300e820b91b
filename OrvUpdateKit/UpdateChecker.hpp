#pragma once
// The update check of the directly distributed build: asks the update service
// for the latest build, offers a newer one to the user (download, skip this
// version, later) and remembers when it last asked.
//
// Settings (keys from the configuration):
//   lastCheckTimestampKey   seconds since 1970 (double) of the last check asked for
//   skippedVersionKey       version text the user chose to skip
//   skippedBuildKey         its build number; automatic checks don't offer it again
//
// (1) An automatic check (checkIfDue) asks only when `checkInterval` seconds
//     have passed since the stored time, or that time lies in the future (the
//     clock was set back); it shows nothing unless a newer, not skipped build
//     exists. (2) A check the user asked for (checkNow) always asks and always
//     shows its outcome, a skipped build included. (3) The time is stored before
//     asking, so a failing service is not asked again at every launch.
// (4) A build below the minimum build the answer announces must be replaced:
//     its offer is `required` and has no "Skip This Version" (a skipped build
//     is offered again, and a skip answer is not stored); the forced-update
//     watcher blocks the application when the requirement applies.
// (5) Nothing is downloaded or run: "Download" opens the download page in the
//     user's browser. The page is the answer's downloadUrl when it is an https
//     address, else the configured fallback page.
//
// Threading: the checks block on the network and run on a worker thread; the
// presenter is called on that thread and must hand its work to the interface
// thread itself. Time comes from the shared scheduler's clock.

#include "OrvUpdateKit/UpdateAPIClient.hpp"
#include "Platform/SettingsStore.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace orv {

/// The checker's texts; "%@" placeholders are filled in order (see formatted()).
struct UpdateCheckerStrings {
    std::string updateAvailableTitle;   ///< %@ application name
    std::string updateAvailableMessage; ///< %@ name, %@ new version, %@ installed version
    std::string updateRequiredMessage;  ///< the same for a required update
    std::string download;
    std::string skipThisVersion;
    std::string later;
    std::string upToDateTitle;
    std::string upToDateMessage; ///< %@ name, %@ installed version
    std::string checkFailedTitle;
    std::string ok;

    static UpdateCheckerStrings bundleDefaults();
};

struct UpdateCheckerConfiguration {
    std::string productID;
    /// The installed build; nothing: the bundle's build (appBuildNumber()).
    std::optional<std::int64_t> currentBuild;
    double checkInterval = 86400;
    std::string fallbackDownloadURL;
    std::string lastCheckTimestampKey;
    std::string skippedVersionKey;
    std::string skippedBuildKey;
    UpdateCheckerStrings strings = UpdateCheckerStrings::bundleDefaults();
};

struct UpdateOffer {
    LatestVersionResponse latest;
    std::string downloadURL;
    std::string installedVersion;
    std::int64_t installedBuild = 0;
    bool userInitiated = false;
    /// The installed build is below the announced minimum: no skipping.
    bool required = false;
    UpdateCheckerStrings strings;
};

enum class UpdateOfferChoice { download, skipThisVersion, later };

enum class UpdateCheckOutcome { throttled, upToDate, updateAvailable, skippedVersion, failed };

/// How the outcome reaches the user. Called on the checking thread.
class UpdatePresenter {
public:
    virtual ~UpdatePresenter() = default;
    /// Offers a newer build; `answer` takes the user's choice once, on any thread.
    virtual void presentUpdateAvailable(const UpdateOffer& offer, std::function<void(UpdateOfferChoice)> answer) = 0;
    /// After a check the user asked for: nothing newer.
    virtual void presentUpToDate(const UpdateOffer& offer) = 0;
    /// After a check the user asked for: the service could not answer.
    virtual void presentCheckFailed(const UpdateError& error, const UpdateCheckerStrings& strings) = 0;
    /// Opens `url` in the user's browser.
    virtual void openDownloadPage(const std::string& url) = 0;
};

class UpdateChecker {
public:
    /// `settings` must outlive the checker and every answer it hands out.
    UpdateChecker(UpdateCheckerConfiguration configuration, UpdateAPIClient client, platform::SettingsStore& settings,
                  std::shared_ptr<UpdatePresenter> presenter);

    /// Rule 1. Blocks while the service is asked. Any thread but the interface's.
    UpdateCheckOutcome checkIfDue(std::stop_token stop = {});
    /// Rule 2. Blocks while the service is asked. Any thread but the interface's.
    UpdateCheckOutcome checkNow(std::stop_token stop = {});

    const UpdateCheckerConfiguration& configuration() const { return config; }

private:
    UpdateCheckOutcome check(bool userInitiated, std::stop_token stop);
    void recordCheckTime();

    const UpdateCheckerConfiguration config;
    const UpdateAPIClient client;
    platform::SettingsStore& settings;
    const std::shared_ptr<UpdatePresenter> presenter;
};

} // namespace orv
