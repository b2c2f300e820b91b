/*
 * Checks the consent to office conversion that is kept in the settings: accepting, revoking, the
 * reset at launch when the terms have changed, and the queries built on the stored record. The
 * table tests write raw values into a store in a new temporary home and compare the answers. Where
 * a change must reach the disk, a second store opened on the same file is asked. The last test
 * covers the choice of the terms' language.
 */
#include "TrovixGlobal/OfficeConversionConsent.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace {

using Json = nlohmann::json;

// The expected record is complete for the four consent keys: one that it leaves out must be absent
// afterwards, not just false.
struct ResetCase {
    const char* name;
    Json stored;   // the record before the launch
    bool result;   // what resetIfVersionChanged answers
    Json expected; // the record afterwards
};

// The stored version decides first: if it is the current one, nothing changes, even with the
// switch off. Otherwise a switch or acceptance flag that is on gets withdrawn, but the result and
// the notice are true only if the switch itself was on, since only then did the user lose
// something. The old version text stays in place.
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
        // Declared inside the loop, so no case sees the settings file of the one before.
        testsupport::TempHome home;
        platform::SettingsStore settings(platform::paths::settingsFile());
        for (const auto& [key, value] : c.stored.items()) settings.set(key, value);

        EXPECT_EQ(trovix::OfficeConversionConsent::resetIfVersionChanged(settings), c.result);

        // A separate store reads the file again, so a reset that changed only the values in memory
        // would fail.
        platform::SettingsStore reread(platform::paths::settingsFile());
        for (const auto& [key, value] : c.expected.items())
            EXPECT_EQ(reread.value(key), std::optional<Json>(value)) << key;
        // Catches keys written needlessly; a fresh installation, for instance, must end with none
        // of the four, not with four times false.
        for (const char* key : {"useCloudServiceKey", "acceptCloudServiceConditionsKey",
                                "officeConversionConsentVersionKey", "officeConversionConsentResetNoticeKey"}) {
            if (!c.expected.contains(key)) {
                EXPECT_FALSE(reread.hasValue(key)) << key;
            }
        }
    }
}

TEST(OfficeConversionConsentTest, QueriesFollowAcceptRevokeAndStoredRecords) {
    using Consent = trovix::OfficeConversionConsent;
    using Time = platform::WallTime;
    // A quarter of a second is exact in binary, so any loss seen later comes from storing the date
    // and not from this constant. The cast is needed because floating seconds don't convert to
    // clock ticks implicitly.
    const Time moment = Time{} + std::chrono::duration_cast<Time::duration>(std::chrono::duration<double>(1.8e9 + 0.25));
    struct QueryCase {
        const char* name;
        Json stored;
        bool allowed;
        bool accepted;
        std::optional<Time> acceptedAt;
    };
    // Conversion is allowed only with the switch on and the current version stored, while
    // acceptance looks at the version alone. Versions are compared for equality, so a newer one
    // counts as not accepted and its date is ignored too. A date of 0 reads as no date, and so
    // does 1e12 seconds, which in nanoseconds would be 1e21, more than 64 bits hold. Neither makes
    // the acceptance itself invalid.
    const QueryCase cases[] = {
        {"fresh installation", Json::object(), false, false, std::nullopt},
        {"current version, switch off",
         {{"useCloudServiceKey", false}, {"officeConversionConsentVersionKey", "2026-10-01"}},
         false,
         true,
         std::nullopt},
        {"switch on without version", {{"useCloudServiceKey", true}}, false, false, std::nullopt},
        {"date 0 with the current version",
         {{"useCloudServiceKey", true},
          {"officeConversionConsentVersionKey", "2026-10-01"},
          {"officeConversionConsentDateKey", 0.0}},
         true,
         true,
         std::nullopt},
        {"a newer version is not the accepted one",
         {{"useCloudServiceKey", true},
          {"officeConversionConsentVersionKey", "2027-01-01"},
          {"officeConversionConsentDateKey", 1.8e9}},
         false,
         false,
         std::nullopt},
        {"a version that is not a text", {{"officeConversionConsentVersionKey", 20261001}}, false, false, std::nullopt},
        {"a date the clock can't hold",
         {{"useCloudServiceKey", true},
          {"officeConversionConsentVersionKey", "2026-10-01"},
          {"officeConversionConsentDateKey", 1e12}},
         true,
         true,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempHome home;
        platform::SettingsStore settings(platform::paths::settingsFile());
        for (const auto& [key, value] : c.stored.items()) settings.set(key, value);
        EXPECT_EQ(Consent::isCloudConversionAllowed(settings), c.allowed);
        EXPECT_EQ(Consent::isCurrentVersionAccepted(settings), c.accepted);
        EXPECT_EQ(Consent::acceptedAt(settings), c.acceptedAt);
    }

    // A terms update switched conversion off; withdrawing keeps the notice, accepting clears it.
    testsupport::TempHome home;
    platform::SettingsStore settings(platform::paths::settingsFile());
    settings.set("useCloudServiceKey", true);
    settings.set("officeConversionConsentVersionKey", "2025-01-01");
    // Sets the notice that the following steps depend on: revoking must leave it and accepting
    // must clear it.
    ASSERT_TRUE(Consent::resetIfVersionChanged(settings));
    Consent::revoke(settings);
    EXPECT_TRUE(settings.boolValue("officeConversionConsentResetNoticeKey", false));

    Consent::accept(moment, settings);
    platform::SettingsStore reread(platform::paths::settingsFile());
    EXPECT_TRUE(Consent::isCloudConversionAllowed(reread));
    EXPECT_TRUE(Consent::isCurrentVersionAccepted(reread));
    const auto at = Consent::acceptedAt(reread);
    ASSERT_TRUE(at);
    // The date is kept as seconds in a double, whose steps near 1.8e9 are about 2.4e-7, so an
    // exact match can't be expected in general, but a lost fraction of 0.25 would be noticed.
    EXPECT_NEAR(std::chrono::duration<double>(*at - moment).count(), 0.0, 1e-6) << "fractions of a second are kept";
    EXPECT_TRUE(reread.boolValue("acceptCloudServiceConditionsKey", false));
    // The fallback is true, so this passes only if accepting stored false; with the key merely
    // removed the fallback would show.
    EXPECT_FALSE(reread.boolValue("officeConversionConsentResetNoticeKey", true));
    EXPECT_FALSE(Consent::resetIfVersionChanged(reread)) << "the current terms survive the launch reset";

    Consent::revoke(reread);
    EXPECT_FALSE(Consent::isCloudConversionAllowed(reread));
    EXPECT_FALSE(Consent::acceptedAt(reread));
    // Revoking removes the version and the date, whereas the launch reset leaves the old version
    // in the record.
    EXPECT_FALSE(reread.hasValue("officeConversionConsentVersionKey"));
    EXPECT_FALSE(reread.hasValue("officeConversionConsentDateKey"));
}

TEST(OfficeConversionConsentTest, TermsAreGermanForEveryGermanLocaleAndEnglishOtherwise) {
    using Consent = trovix::OfficeConversionConsent;
    const std::string german = Consent::legalText("de");
    const std::string english = Consent::legalText("en");
    EXPECT_NE(german, english);
    EXPECT_NE(german.find("Umwandlung"), std::string::npos);
    EXPECT_NE(english.find("conversion"), std::string::npos);
    // Only the language part counts, whatever its case and whether "-" or "_" follows. Everything
    // else gets the English text, including an empty string and "d", which is too short to match.
    for (const char* language : {"de-AT", "de-CH", "DE", "de_DE"}) EXPECT_EQ(Consent::legalText(language), german) << language;
    for (const char* language : {"fr", "", "en-GB", "d", "nl"}) EXPECT_EQ(Consent::legalText(language), english) << language;
}
