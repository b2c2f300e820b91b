#pragma once
// The user's consent to converting Office files with the remote conversion
// service. A consent counts only for the current version of the conversion
// terms; everything that would send a document asks isCloudConversionAllowed()
// first, and the conversion client uses it as its request gate.

#include "Platform/SettingsStore.hpp"

namespace trovix {

struct OfficeConversionConsent {
    /// Version of the conversion terms the user must have accepted.
    static constexpr const char* currentConsentVersion = "2026-10-01";

    /// True when "useCloudServiceKey" holds the truth value true and the stored
    /// consent version equals currentConsentVersion. Read afresh on every call.
    static bool isCloudConversionAllowed(const platform::SettingsStore& settings = platform::SettingsStore::standard());
};

} // namespace trovix
