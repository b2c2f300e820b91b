/*
 * Builds a checker whose requests go to the base URL of the given service, while the settings
 * store and the presenter come from the test, which can prepare and inspect both.
 */
#pragma once
// An update checker for tests, configured as the application's and asking
// the update service's stand-in on loopback.

#include "OrvUpdateKit/UpdateChecker.hpp"
#include "TestSupport/StandInUpdateService.hpp"

#include <memory>

namespace testsupport {

// The presenter is moved on, so a test that wants to look at it afterwards passes a copy of its
// shared_ptr.
inline orv::UpdateChecker updateCheckerOnStandIn(const StandInUpdateService& service, platform::SettingsStore& settings,
                                                 std::shared_ptr<orv::UpdatePresenter> presenter) {
    // Returned as a temporary, so the checker is built in the caller's variable without a copy or
    // move. A test that seeds or reads `settings` must use these key strings exactly, such as
    // "skippedUpdateVersion".
    return orv::UpdateChecker({.productID = "trovix",
                               .currentBuild = std::nullopt,
                               .checkInterval = 86400,
                               .fallbackDownloadURL = "https://store.example/trovix",
                               .lastCheckTimestampKey = "lastUpdateCheckTimestamp",
                               .skippedVersionKey = "skippedUpdateVersion",
                               .skippedBuildKey = "orv_skippedUpdateBuild",
                               .strings = orv::UpdateCheckerStrings::bundleDefaults()},
                              orv::UpdateAPIClient(service.baseUrl(), {"en"}, 10), settings, std::move(presenter));
}

} // namespace testsupport
