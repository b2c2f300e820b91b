/*
 * Decides whether a newer build is offered to the user, and carries out the user's answer. Both
 * public checks end in one shared routine: it stores the time, asks the service, compares build
 * numbers, applies the skipped build and calls the presenter. The automatic check differs in that
 * it may be throttled, stays silent on failure or when nothing is newer, and respects a skipped
 * build. The settings store links one check to the next, as it holds the last check time and the
 * skipped build.
 */
#include "OrvUpdateKit/UpdateChecker.hpp"

#include "OrvUpdateKit/BundleVersion.hpp"
#include "OrvUpdateKit/ForcedUpdate.hpp"
#include "Platform/Scheduler.hpp"
#include "UlaTools/Log.hpp"

#include <chrono>

namespace orv {

namespace {

double secondsSince1970() {
    const auto now = platform::Scheduler::shared().clock().wallNow();
    return std::chrono::duration<double>(now.time_since_epoch()).count();
}

} // namespace

UpdateCheckerStrings UpdateCheckerStrings::bundleDefaults() {
    // The placeholders are filled by position, so a changed text must keep their order: Trovix,
    // 2.0.0 and 1.0.0 give "Trovix 2.0.0 is available. You have 1.0.0."
    return {
        .updateAvailableTitle = "A new version of %@ is available",
        .updateAvailableMessage = "%@ %@ is available. You have %@. Open the download page now?",
        .updateRequiredMessage = "%@ %@ is required: the version you have, %@, can no longer be used. Open the "
                                 "download page now?",
        .download = "Download",
        .skipThisVersion = "Skip This Version",
        .later = "Later",
        .upToDateTitle = "You're up to date",
        .upToDateMessage = "%@ %@ is the newest version available.",
        .checkFailedTitle = "Update check failed",
        .ok = "OK",
    };
}

UpdateChecker::UpdateChecker(UpdateCheckerConfiguration configuration, UpdateAPIClient client,
                             platform::SettingsStore& settings, std::shared_ptr<UpdatePresenter> presenter)
    : config(std::move(configuration)), client(std::move(client)), settings(settings), presenter(std::move(presenter)) {
}

void UpdateChecker::recordCheckTime() {
    try {
        settings.set(config.lastCheckTimestampKey, secondsSince1970());
    } catch (const platform::SettingsError& error) {
        // A time that can't be stored doesn't stop the check; the next automatic check then works
        // from the older stored time, if there is one.
        ula::logMessage(std::string("[Update] last check time not stored: ") + error.what());
    }
}

UpdateCheckOutcome UpdateChecker::checkIfDue(std::stop_token stop) {
    if (settings.hasValue(config.lastCheckTimestampKey)) {
        const double elapsed = secondsSince1970() - settings.doubleValue(config.lastCheckTimestampKey, 0);
        // With an interval of 86400, a check 3600 s ago is throttled and one exactly 86400 s ago
        // is not. A negative value means the stored time lies ahead of the clock; without that
        // test, a clock set back would silence checks until it caught up.
        if (elapsed >= 0 && elapsed < config.checkInterval) return UpdateCheckOutcome::throttled;
    }
    return check(false, stop);
}

UpdateCheckOutcome UpdateChecker::checkNow(std::stop_token stop) {
    return check(true, stop);
}

UpdateCheckOutcome UpdateChecker::check(bool userInitiated, std::stop_token stop) {
    recordCheckTime();
    UpdateOffer offer;
    offer.installedVersion = appShortVersionString().value_or("");
    offer.installedBuild = config.currentBuild.value_or(appBuildNumber());
    offer.userInitiated = userInitiated;
    offer.strings = config.strings;
    try {
        offer.latest = client.fetchLatestVersion(config.productID, stop);
    } catch (const UpdateError& error) {
        ula::logMessage(std::string("[Update] check failed: ") + error.what());
        if (userInitiated) presenter->presentCheckFailed(error, config.strings);
        return UpdateCheckOutcome::failed;
    }
    // Only build numbers count, not the version text: with build 200 installed, an answer of 200
    // or 199 is up to date.
    if (offer.latest.build <= offer.installedBuild) {
        if (userInitiated) presenter->presentUpToDate(offer);
        return UpdateCheckOutcome::upToDate;
    }
    const auto requirement = ForcedUpdateRequirement::from(offer.latest);
    // The minimum itself is still allowed: with a minimum of 101, build 100 is required to update
    // and build 101 is not. A deadline plays no part in this flag.
    offer.required = requirement && offer.installedBuild < requirement->minimumBuild;
    // The comparison is for equality, so skipping build 200 does not hide build 201.
    if (!userInitiated && !offer.required && settings.hasValue(config.skippedBuildKey) &&
        settings.intValue(config.skippedBuildKey, 0) == offer.latest.build)
        return UpdateCheckOutcome::skippedVersion;

    const auto& url = offer.latest.downloadUrl;
    offer.downloadURL = url && url->rfind("https://", 0) == 0 ? *url : config.fallbackDownloadURL;
    // The answer may come after this call has returned, so the callback owns copies of the offer
    // and the keys and shares the presenter. Only the settings store is held by reference, which
    // is why it must outlive the callback.
    presenter->presentUpdateAvailable(offer, [&store = settings,
                                              keys = std::pair(config.skippedVersionKey, config.skippedBuildKey),
                                              presenter = presenter, offer](UpdateOfferChoice choice) {
        switch (choice) {
        case UpdateOfferChoice::download:
            presenter->openDownloadPage(offer.downloadURL);
            return;
        case UpdateOfferChoice::skipThisVersion:
            if (offer.required) return; // what must be replaced is never skipped
            try {
                store.set(keys.first, offer.latest.version);
                // Stored last because this is the value later checks compare; if storing the
                // version text throws, no skip takes effect.
                store.set(keys.second, offer.latest.build);
            } catch (const platform::SettingsError& error) {
                ula::logMessage(std::string("[Update] skipped version not stored: ") + error.what());
            }
            return;
        case UpdateOfferChoice::later:
            return;
        }
    });
    // Says that the offer was handed to the presenter, not what the user chose.
    return UpdateCheckOutcome::updateAvailable;
}

} // namespace orv
