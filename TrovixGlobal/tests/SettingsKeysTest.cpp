/*
 * Checks what start-up does to the settings: identifiers are created, an earlier installation is
 * recognised by them, and the LAN default is migrated once. The fixture gives each test a
 * temporary home and a store on the settings file. Two tests also open their own store in the
 * scratch folder, so their keys stay apart from the fixture's.
 */
#include "TrovixGlobal/SettingsKeys.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/TempHome.hpp"
#include "UlaTools/Uuid.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using nlohmann::json;
namespace keys = trovix::SettingsKeys;

namespace {

class SettingsKeysTest : public ::testing::Test {
protected:
    // Must stay above settings: members are built in order of declaration, so the temporary home
    // exists before the settings path is asked for.
    testsupport::TempHome home;
    platform::SettingsStore settings{platform::paths::settingsFile()};
};

} // namespace

TEST_F(SettingsKeysTest, StartUpCreatesMissingOrEmptyIdentifiersOnceAndKeepsThem) {
    // An empty identifier counts as missing and is replaced, while any other text stays, even
    // "KEEP-ME", which is no UUID.
    settings.set(keys::uniqueIdentifier, "");
    settings.set(keys::uuidStringKey, "KEEP-ME");
    trovix::createInstallationIdentifiers(settings);

    const auto cloud = settings.stringValue(keys::cloudServiceClientIdentifier);
    const auto unique = settings.stringValue(keys::uniqueIdentifier);
    ASSERT_TRUE(cloud && unique);
    for (const auto& id : {*cloud, *unique}) {
        ASSERT_TRUE(ula::Uuid::fromString(id)) << id;
        EXPECT_EQ(ula::Uuid::fromString(id)->toString(), id); // upper-case text form
    }
    EXPECT_NE(*cloud, *unique);
    EXPECT_EQ(settings.stringValue(keys::uuidStringKey), "KEEP-ME");

    trovix::createInstallationIdentifiers(settings);
    // A second store on the same file shows that the identifiers reached the disk and not just the
    // first store's memory.
    platform::SettingsStore reopened(platform::paths::settingsFile());
    EXPECT_EQ(reopened.stringValue(keys::cloudServiceClientIdentifier), cloud);
    EXPECT_EQ(reopened.stringValue(keys::uniqueIdentifier), unique);
    EXPECT_EQ(reopened.stringValue(keys::uuidStringKey), "KEEP-ME");
}

TEST_F(SettingsKeysTest, AnEarlierInstallationIsKnownByItsIdentifiersAlone) {
    platform::SettingsStore store(home.scratch() / "defaults.json");
    store.set(keys::apiServerEnabledKey, true); // what a person writes before the first start
    EXPECT_FALSE(trovix::hasEarlierInstallation(store));
    trovix::createInstallationIdentifiers(store);
    EXPECT_TRUE(trovix::hasEarlierInstallation(store));
}

TEST_F(SettingsKeysTest, LanDefaultMigrationRunsOncePerInstallation) {
    // An empty optional means that the key is absent, which is not the same as a stored false.
    struct Case {
        bool upgrade;
        std::optional<bool> serverEnabled, allowLan;
        std::optional<bool> expectedAllowLan;
    };
    const std::vector<Case> cases = {
        {true, true, std::nullopt, true},          // users who ran the server keep LAN access
        {true, true, false, false},                // a stored choice stays
        {true, false, std::nullopt, std::nullopt}, // a disabled server gets nothing stored
        {true, std::nullopt, std::nullopt, std::nullopt},
        {false, true, std::nullopt, std::nullopt}, // a first start with the server on stays on loopback
    };
    for (const auto& c : cases) {
        // The cases share one file, so the keys are removed first; a done mark left by the case
        // before would stop the migration.
        platform::SettingsStore store(home.scratch() / "defaults.json");
        for (const char* key :
             {keys::apiServerEnabledKey, keys::apiServerAllowLanKey, keys::lanDefaultMigrationDoneKey})
            store.remove(key);
        if (c.serverEnabled) store.set(keys::apiServerEnabledKey, *c.serverEnabled);
        if (c.allowLan) store.set(keys::apiServerAllowLanKey, *c.allowLan);
        trovix::migrateLanDefault(store, c.upgrade);
        EXPECT_EQ(store.value(keys::apiServerAllowLanKey),
                  c.expectedAllowLan ? std::optional<json>(*c.expectedAllowLan) : std::nullopt);
        // The mark is set even when no LAN choice was stored, so a first start also uses up the
        // migration.
        EXPECT_EQ(store.value(keys::lanDefaultMigrationDoneKey), json(true));
    }

    // Later starts change nothing, even when the server was enabled meanwhile.
    settings.set(keys::lanDefaultMigrationDoneKey, false); // any value counts as done
    // The same input as the first case, which stored true; here the existing mark alone prevents
    // it.
    settings.set(keys::apiServerEnabledKey, true);
    trovix::migrateLanDefault(settings, true);
    EXPECT_FALSE(settings.hasValue(keys::apiServerAllowLanKey));
    EXPECT_EQ(settings.value(keys::lanDefaultMigrationDoneKey), json(false));
}
