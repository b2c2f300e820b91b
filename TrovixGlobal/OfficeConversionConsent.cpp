#include "TrovixGlobal/OfficeConversionConsent.hpp"

namespace trovix {

bool OfficeConversionConsent::isCloudConversionAllowed(const platform::SettingsStore& settings) {
    auto enabled = settings.value("useCloudServiceKey");
    if (!enabled || !enabled->is_boolean() || !enabled->get<bool>()) return false;
    return settings.stringValue("officeConversionConsentVersionKey") == std::string(currentConsentVersion);
}

} // namespace trovix
