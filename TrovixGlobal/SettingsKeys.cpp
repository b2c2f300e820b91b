// Start-up writes on the shared settings keys.
#include "TrovixGlobal/SettingsKeys.hpp"

#include "UlaTools/Uuid.hpp"


namespace trovix {

void createInstallationIdentifiers(platform::SettingsStore& settings) {
    for (const char* key :
         {SettingsKeys::cloudServiceClientIdentifier, SettingsKeys::uniqueIdentifier, SettingsKeys::uuidStringKey}) {
        if (settings.stringValue(key).value_or("").empty()) settings.set(key, ula::Uuid::random().toString());
    }
}

void migrateLanDefault(platform::SettingsStore& settings, bool earlierInstallation) {
    if (settings.hasValue(SettingsKeys::lanDefaultMigrationDoneKey)) return;
    const bool serverEnabled = settings.boolValue(SettingsKeys::apiServerEnabledKey, false);
    // Tests for presence, not for the value, so a stored "off" is a choice that stays.
    if (earlierInstallation && !settings.hasValue(SettingsKeys::apiServerAllowLanKey) && serverEnabled)
        settings.set(SettingsKeys::apiServerAllowLanKey, true);
    // Written last: if storing the LAN setting throws, the mark is absent and the next start runs
    // the migration again.
    settings.set(SettingsKeys::lanDefaultMigrationDoneKey, true);
}

bool hasEarlierInstallation(const platform::SettingsStore& settings) {
    // One key is enough, because storing the identifiers may have stopped after the first. An
    // empty value counts here, though createInstallationIdentifiers would replace it.
    for (const char* key :
         {SettingsKeys::cloudServiceClientIdentifier, SettingsKeys::uniqueIdentifier, SettingsKeys::uuidStringKey})
        if (settings.hasValue(key)) return true;
    return false;
}

} // namespace trovix
