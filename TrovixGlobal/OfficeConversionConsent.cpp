/*
 * Keeps the consent to remote conversion in five settings keys and works out its answers from them
 * on each call, with no state of its own. Permission needs the switch and the stored version
 * together; the terms flag alone permits nothing. Accepting, resetting and revoking write the keys
 * one by one, so the order of the writes decides what a reader can see in between.
 */
#include "TrovixGlobal/OfficeConversionConsent.hpp"

#include "Platform/Clock.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "TrovixGlobal/internal/OfficeConversionTerms.hpp"

#include <cctype>

namespace trovix {

namespace {

// Only a real boolean counts: a missing key, the number 1 or the text "true" all mean off.
bool switchIsOn(const platform::SettingsStore& settings) {
    auto enabled = settings.value(SettingsKeys::useCloudServiceKey);
    return enabled && enabled->is_boolean() && enabled->get<bool>();
}

} // namespace

bool OfficeConversionConsent::isCurrentVersionAccepted(const platform::SettingsStore& settings) {
    // Compares for equality, not order, so a later stored version is refused just like an earlier
    // one.
    return settings.stringValue(SettingsKeys::officeConversionConsentVersionKey) == std::string(currentConsentVersion);
}

std::optional<platform::WallTime> OfficeConversionConsent::acceptedAt(const platform::SettingsStore& settings) {
    if (!isCurrentVersionAccepted(settings)) return std::nullopt;
    const double seconds = settings.doubleValue(SettingsKeys::officeConversionConsentDateKey, 0);
    // The negated comparison refuses NaN as well as negative values and the 0 that stands for a
    // missing key.
    if (!(seconds > 0)) return std::nullopt;
    return platform::wallTimeFromSeconds(seconds);
}

void OfficeConversionConsent::accept(platform::WallTime moment, platform::SettingsStore& settings) {
    const double seconds = std::chrono::duration<double>(moment.time_since_epoch()).count();
    settings.set(SettingsKeys::officeConversionConsentVersionKey, currentConsentVersion);
    settings.set(SettingsKeys::officeConversionConsentDateKey, seconds);
    settings.set(SettingsKeys::acceptCloudServiceConditionsKey, true);
    settings.set(SettingsKeys::officeConversionConsentResetNoticeKey, false);
    // The switch goes last, so conversion is allowed only once the version is stored.
    settings.set(SettingsKeys::useCloudServiceKey, true);
}

bool OfficeConversionConsent::isCloudConversionAllowed(const platform::SettingsStore& settings) {
    return switchIsOn(settings) && isCurrentVersionAccepted(settings);
}

bool OfficeConversionConsent::resetIfVersionChanged(platform::SettingsStore& settings) {
    // Both flags are read before anything is written; read after the first write, wasOn would be
    // false and the notice would never be raised.
    const bool wasOn = switchIsOn(settings);
    const bool accepted = settings.boolValue(SettingsKeys::acceptCloudServiceConditionsKey, false);
    if (isCurrentVersionAccepted(settings)) return false;
    if (!wasOn && !accepted) return false;
    // The switch goes first, so conversion stops before anything else changes.
    settings.set(SettingsKeys::useCloudServiceKey, false);
    settings.set(SettingsKeys::acceptCloudServiceConditionsKey, false);
    // With only the terms flag set, conversion was already off, so there is nothing to tell the
    // user. False therefore doesn't mean that nothing was written.
    if (!wasOn) return false;
    settings.set(SettingsKeys::officeConversionConsentResetNoticeKey, true);
    return true;
}

void OfficeConversionConsent::revoke(platform::SettingsStore& settings) {
    settings.set(SettingsKeys::useCloudServiceKey, false);
    settings.set(SettingsKeys::acceptCloudServiceConditionsKey, false);
    settings.remove(SettingsKeys::officeConversionConsentVersionKey);
    settings.remove(SettingsKeys::officeConversionConsentDateKey);
}

std::string OfficeConversionConsent::legalText(std::string_view preferredLocalization) {
    // The size test protects the two index reads: "d" alone gives English, while "DE" and "de-AT"
    // give German.
    const bool german = preferredLocalization.size() >= 2 &&
                        std::tolower(static_cast<unsigned char>(preferredLocalization[0])) == 'd' &&
                        std::tolower(static_cast<unsigned char>(preferredLocalization[1])) == 'e';
    return german ? internal::officeConversionTermsGerman : internal::officeConversionTermsEnglish;
}

} // namespace trovix
