#include "TrovixGlobal/OfficeConversionConsent.hpp"

#include "TrovixGlobal/SettingsKeys.hpp"

namespace trovix {

namespace {

bool switchIsOn(const platform::SettingsStore& settings) {
    auto enabled = settings.value(SettingsKeys::useCloudServiceKey);
    return enabled && enabled->is_boolean() && enabled->get<bool>();
}

} // namespace

bool OfficeConversionConsent::isCurrentVersionAccepted(const platform::SettingsStore& settings) {
    return settings.stringValue(SettingsKeys::officeConversionConsentVersionKey) == std::string(currentConsentVersion);
}

bool OfficeConversionConsent::isCloudConversionAllowed(const platform::SettingsStore& settings) {
    return switchIsOn(settings) && isCurrentVersionAccepted(settings);
}

bool OfficeConversionConsent::resetIfVersionChanged(platform::SettingsStore& settings) {
    const bool wasOn = switchIsOn(settings);
    const bool accepted = settings.boolValue(SettingsKeys::acceptCloudServiceConditionsKey, false);
    if (isCurrentVersionAccepted(settings)) return false;
    if (!wasOn && !accepted) return false;
    // The switch goes first, so conversion stops before anything else changes.
    settings.set(SettingsKeys::useCloudServiceKey, false);
    settings.set(SettingsKeys::acceptCloudServiceConditionsKey, false);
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

} // namespace trovix
