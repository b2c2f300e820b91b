#pragma once
// The user's consent to converting Office files with the remote conversion
// service. A consent counts only for the current version of the conversion
// terms; everything that would send a document asks isCloudConversionAllowed()
// first, and the conversion client uses it as its request gate.
//
// Record (settings keys): "useCloudServiceKey" (the switch, a truth value),
// "acceptCloudServiceConditionsKey" (terms accepted), "officeConversionConsentVersionKey"
// (the accepted version, a text), "officeConversionConsentDateKey" (when it was
// accepted), "officeConversionConsentResetNoticeKey" (a
// terms update switched conversion off; the settings show a notice).

#include "Platform/Clock.hpp"
#include "Platform/SettingsStore.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace trovix {

struct OfficeConversionConsent {
    /// Version of the conversion terms the user must have accepted.
    static constexpr const char* currentConsentVersion = "2026-10-01";

    /// True when "useCloudServiceKey" holds the truth value true and the stored
    /// consent version equals currentConsentVersion. Read afresh on every call.
    static bool isCloudConversionAllowed(const platform::SettingsStore& settings = platform::SettingsStore::standard());

    /// Key of the terms' text in the application's texts.
    static constexpr const char* legalTextKey = "legal.officeConversion.content";

    /// True when the stored consent version is a text equal to currentConsentVersion.
    static bool isCurrentVersionAccepted(const platform::SettingsStore& settings = platform::SettingsStore::standard());

    /// When the current terms were accepted: only while they are the accepted
    /// ones and the stored moment is after 1970 (fractions of a second kept).
    static std::optional<platform::WallTime>
    acceptedAt(const platform::SettingsStore& settings = platform::SettingsStore::standard());

    /// The user accepts the current terms at `moment`: stores the version, the
    /// moment, the terms flag, clears the notice, and turns the switch on last,
    /// so no reader sees conversion allowed before the version is stored.
    /// Throws platform::SettingsError when the file can't be written.
    static void accept(platform::WallTime moment,
                       platform::SettingsStore& settings = platform::SettingsStore::standard());

    /// Once per launch: withdraws a consent given to other terms. When the
    /// current version is not the accepted one and the switch is true or the
    /// terms flag is set, turns the switch and the flag off, and raises the
    /// notice when the switch was on (then the result is true). The version is
    /// left stored. Throws platform::SettingsError when the file can't be written.
    static bool resetIfVersionChanged(platform::SettingsStore& settings = platform::SettingsStore::standard());

    /// Withdraws the consent completely: the switch and the terms flag go off
    /// (the switch first, so conversion stops first) and the accepted version
    /// and its date are removed, so only a new consent in the application turns
    /// conversion on again. Throws platform::SettingsError when the file can't
    /// be written (the keys changed before stay changed).
    static void revoke(platform::SettingsStore& settings = platform::SettingsStore::standard());

    /// The terms' text, which exists in German and English only: German when
    /// `preferredLocalization` (the interface's first preferred language, e.g.
    /// "de-AT") begins with "de" in any case, English otherwise and when it is
    /// empty.
    static std::string legalText(std::string_view preferredLocalization);
};

} // namespace trovix
