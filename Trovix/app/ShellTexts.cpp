/*
 * Turns a localisation key into the English wording the shell shows, from one table that is built
 * on the first call and only read after that. A call does a single lookup and hands back a string
 * of its own, so callers may keep or change the result. There is no failure result: what comes
 * back is either the table's wording or the key itself.
 */
#include "Trovix/app/ShellTexts.hpp"

#include <map>

namespace trovix::app {

// Wordings come back exactly as the table has them. Those with __magic_placeholder__ still contain
// it, so the caller has to replace it before showing them.
std::string text(std::string_view key) {
    // Keys and wordings are views, which don't own their characters. String literals live as long
    // as the program, so they fit here; an entry made from a temporary string would dangle. Keys
    // must be unique, because the map keeps one of two equal keys and drops the other without an
    // error.
    static const std::map<std::string_view, std::string_view> english = {
        {"apiServerLanMigrationTitle", "The local API server stays reachable in your network"},
        {"apiServerLanMigrationMessage",
         "You had the local API server switched on before access from the local network became a setting of its "
         "own. So that nothing changes for you, access from the local network is now on. You can turn it off in "
         "the integrations settings."},
        {"generalOkTitle", "OK"},
        {"aiFolderAlreadySelected",
         "This folder is already in the sidebar, so it can't become the AI folder. Choose another folder."},
        {"aiFolderInvalidFolderSelection",
         "This folder can't be chosen here: it is the AI folder itself, one of its source folders or a folder "
         "inside one of them."},
        {"aiFolderNotEmptyWarning",
         "This folder is not empty. The files in it will be processed automatically and filed into the AI "
         "folder's structure."},
        {"mcpEnableServerTitle", "Switch on the local API server?"},
        {"mcpEnableServerMessage",
         "AI assistants reach Trovix through the local API server, which is switched off. Switch it on now?"},
        {"mcpEnableServerConfirm", "Switch On"},
        {"mcpEnableServerCancel", "Not Now"},
        {"pleaseUpdateToLatestVersion",
         "This version of Trovix has expired. Please download and install the latest version."},
        {"appAlreadyRunningError",
         "Trovix is already running but did not answer, so this start's request was not passed on. Switch to its "
         "window, or quit it and start Trovix again."},
        {"resetContainerWhileRunningError",
         "Quit Trovix first: --reset-container moves Trovix's data, settings and logs to the trash, which it can "
         "only do while no other Trovix is running. Nothing was reset."},
        {"resetContainerIncompleteTitle", "Trovix could not be reset completely"},
        {"resetContainerIncompleteMessage",
         "--reset-container moves Trovix's data, settings and logs to the trash. Some of them could not be moved, "
         "so Trovix started with them as they are:"},
        {"menuCheckForUpdates", "Check for Updates…"},
        {"exifMenuBatchEdit", "Edit Metadata of Several Images…"},
        {"exifBatchFilesPickerPrompt", "Choose the images whose metadata you want to edit"},
        {"damagedSettingsTitle", "Some saved settings could not be read"},
        {"unreadableSettingsFileMessage",
         "Trovix could not read its settings file __magic_placeholder__ and started with the default settings. "
         "Settings you change are not saved until the file can be read again."},
        {"damagedSettingsFileMessage",
         "Trovix could not read its settings and started with the default settings. The damaged file is kept as "
         "__magic_placeholder__."},
        {"damagedSecretsFileMessage",
         "Trovix could not read its saved keys, such as the token of the local API, and started a new key store: "
         "keys saved before must be entered again, and the local API, when it is on, has a new token. The damaged "
         "file is kept as __magic_placeholder__."},
    };
    const auto found = english.find(key);
    // The result is a copy because `key` may view characters that end with the caller's
    // expression. "generalOkTitle" gives "OK", while a misspelt "generalOkTitel" comes back
    // unchanged and would be what the user reads.
    return std::string(found == english.end() ? key : found->second);
}

} // namespace trovix::app
