#include "TrovixGlobal/OfficeConversionConsent.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

namespace {

using Json = nlohmann::json;

struct ResetCase {
    const char* name;
    Json stored;   // the record before the launch
    bool result;   // what resetIfVersionChanged answers
    Json expected; // the record afterwards
};

const ResetCase resetCases[] = {
    {"fresh installation", Json::object(), false, Json::object()},
    {"older terms with the switch on",
     {{"useCloudServiceKey", true},
      {"acceptCloudServiceConditionsKey", true},
      {"officeConversionConsentVersionKey", "2025-01-01"}},
     true,
     {{"useCloudServiceKey", false},
      {"acceptCloudServiceConditionsKey", false},
      {"officeConversionConsentVersionKey", "2025-01-01"},
      {"officeConversionConsentResetNoticeKey", true}}},
    {"older terms, switch off, flag on",
     {{"useCloudServiceKey", false},
      {"acceptCloudServiceConditionsKey", true},
      {"officeConversionConsentVersionKey", "2025-01-01"}},
     false,
     {{"useCloudServiceKey", false},
      {"acceptCloudServiceConditionsKey", false},
      {"officeConversionConsentVersionKey", "2025-01-01"}}},
    {"current terms stay whatever the switch says",
     {{"useCloudServiceKey", false},
      {"acceptCloudServiceConditionsKey", true},
      {"officeConversionConsentVersionKey", "2026-10-01"}},
     false,
     {{"useCloudServiceKey", false},
      {"acceptCloudServiceConditionsKey", true},
      {"officeConversionConsentVersionKey", "2026-10-01"}}},
    {"switch on without any version",
     {{"useCloudServiceKey", true}},
     true,
     {{"useCloudServiceKey", false},
      {"acceptCloudServiceConditionsKey", false},
      {"officeConversionConsentResetNoticeKey", true}}},
    {"a switch that is not a truth value counts as off",
     {{"useCloudServiceKey", "yes"}},
     false,
     {{"useCloudServiceKey", "yes"}}},
};

} // namespace

TEST(OfficeConversionConsentTest, LaunchResetWithdrawsOnlyConsentToOtherTerms) {
    for (const auto& c : resetCases) {
        SCOPED_TRACE(c.name);
        testsupport::TempHome home;
        platform::SettingsStore settings(platform::paths::settingsFile());
        for (const auto& [key, value] : c.stored.items()) settings.set(key, value);

        EXPECT_EQ(trovix::OfficeConversionConsent::resetIfVersionChanged(settings), c.result);

        platform::SettingsStore reread(platform::paths::settingsFile());
        for (const auto& [key, value] : c.expected.items())
            EXPECT_EQ(reread.value(key), std::optional<Json>(value)) << key;
        for (const char* key : {"useCloudServiceKey", "acceptCloudServiceConditionsKey",
                                "officeConversionConsentVersionKey", "officeConversionConsentResetNoticeKey"}) {
            if (!c.expected.contains(key)) {
                EXPECT_FALSE(reread.hasValue(key)) << key;
            }
        }
    }
}
