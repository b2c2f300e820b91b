/*
 * Turns an update service answer into a requirement, keeps it in the settings and decides whether
 * the installed build may go on running. An answer passes through from and store; later load reads
 * it back, mustBlock compares it with the installed build and the time, and alert words the
 * result. The installed build sits in the policy's message, so that one value feeds both the
 * decision and the text.
 */
#include "OrvUpdateKit/ForcedUpdate.hpp"

#include "OrvUpdateKit/BundleVersion.hpp"
#include "Platform/Clock.hpp"
#include "UlaTools/DateHelpers.hpp"
#include "UlaTools/JsonFiles.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

namespace orv {

namespace {

constexpr const char* requirementKey = "orv_forcedUpdateRequirement";

double toSeconds(platform::WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

bool isHttps(const std::optional<std::string>& url) {
    return url && url->rfind("https://", 0) == 0;
}

} // namespace

std::optional<platform::WallTime> ForcedUpdateDeadline::app() {
    return parseUtcTimestamp(TROVIX_BUILD_DEADLINE);
}

ForcedUpdateMessage ForcedUpdateMessage::current() {
    const auto bundle = ula::mainBundle();
    const auto name = bundle.info.find("name");
    return {
        .applicationName = name != bundle.info.end() && name->is_string() ? name->get<std::string>() : "Trovix",
        .installedVersion = appShortVersionString().value_or(""),
        .installedBuild = appBuildNumber(),
    };
}

ForcedUpdateStrings ForcedUpdateStrings::bundleDefaults() {
    return {
        .title = "Update required",
        .body = "This version of %@ (%@) is no longer supported. Please install version %@ or later to keep "
                "working.%@",
        .update = "Open Download Page",
        .quit = "Quit",
    };
}

std::optional<ForcedUpdateRequirement> ForcedUpdateRequirement::from(const LatestVersionResponse& latest) {
    if (!latest.minimumBuild) return std::nullopt;
    // A link that is not https is dropped while the requirement itself stays; the alert then opens
    // the fallback page.
    return ForcedUpdateRequirement{*latest.minimumBuild, latest.version,
                                   isHttps(latest.downloadUrl) ? latest.downloadUrl : std::nullopt,
                                   latest.minimumBuildDeadline};
}

std::optional<ForcedUpdateRequirement> ForcedUpdateRequirement::load(const platform::SettingsStore& settings) {
    const auto stored = settings.value(requirementKey);
    if (!stored || !stored->is_object()) return std::nullopt;
    const auto& object = *stored;
    // minimumBuild is the one entry that must be present; a missing or mistyped version or link
    // just keeps its default.
    if (!object.contains("minimumBuild") || !object["minimumBuild"].is_number_integer()) return std::nullopt;
    ForcedUpdateRequirement requirement;
    requirement.minimumBuild = object["minimumBuild"].get<std::int64_t>();
    if (object.contains("version") && object["version"].is_string()) requirement.version = object["version"];
    if (object.contains("downloadUrl") && object["downloadUrl"].is_string()) {
        requirement.downloadUrl = object["downloadUrl"].get<std::string>();
        // Checked again on reading, because the settings may hold a value that did not come
        // through from.
        if (!isHttps(requirement.downloadUrl)) requirement.downloadUrl.reset();
    }
    if (object.contains("deadline") && object["deadline"].is_number()) {
        // Only deadlines the clock holds are stored: another one is no requirement of ours.
        requirement.deadline = platform::wallTimeFromSeconds(object["deadline"].get<double>());
        // Going on without the deadline would turn the requirement into one that applies at once,
        // since mustBlock takes a missing deadline as already passed.
        if (!requirement.deadline) return std::nullopt;
    }
    return requirement;
}

void ForcedUpdateRequirement::store(platform::SettingsStore& settings,
                                    const std::optional<ForcedUpdateRequirement>& requirement) {
    if (!requirement) {
        if (settings.hasValue(requirementKey)) settings.remove(requirementKey);
        return;
    }
    // Optional entries are left out instead of stored as null, which is how load tells that they
    // are absent.
    nlohmann::json object{{"minimumBuild", requirement->minimumBuild}, {"version", requirement->version}};
    if (requirement->downloadUrl) object["downloadUrl"] = *requirement->downloadUrl;
    if (requirement->deadline) object["deadline"] = toSeconds(*requirement->deadline);
    // Written only when something changed, so repeated checks with the same answer leave the
    // settings alone. An absent value also counts as different.
    if (settings.value(requirementKey) != object) settings.set(requirementKey, object);
}

bool ForcedUpdatePolicy::mustBlock(const std::optional<ForcedUpdateRequirement>& requirement,
                                   platform::WallTime now) const {
    // The minimum itself is allowed: with a minimum of 42, build 42 runs on and build 41 is
    // blocked.
    if (!requirement || message.installedBuild >= requirement->minimumBuild) return false;
    // The deadline is inclusive, so a timer that fires exactly on it already finds the build
    // blocked.
    return !requirement->deadline || now >= *requirement->deadline;
}

ForcedUpdateAlert ForcedUpdatePolicy::alert(const ForcedUpdateRequirement& requirement,
                                            const std::string& fallbackPage) const {
    // Begins with a space because the body's last placeholder follows the full stop directly; it
    // stays empty when there is no date. The requirement's deadline takes precedence over the
    // build's own.
    std::string dateLine;
    if (requirement.deadline)
        dateLine = " It is required since " + ula::dateString(*requirement.deadline, "yyyy-MM-dd") + ".";
    else if (deadline)
        dateLine = " This version was meant to be used until " + ula::dateString(*deadline, "yyyy-MM-dd") + ".";
    return {
        .title = strings.title,
        .message =
            formatted(strings.body, {message.applicationName, message.installedVersion, requirement.version, dateLine}),
        .updateButton = strings.update,
        .quitButton = strings.quit,
        .updatePageURL = requirement.downloadUrl.value_or(fallbackPage),
    };
}

} // namespace orv
