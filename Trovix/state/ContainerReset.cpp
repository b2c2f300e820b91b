#include "Trovix/state/ContainerReset.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Trash.hpp"
#include "UlaTools/Log.hpp"

#include <system_error>

namespace trovix::state {

ContainerResetOutcome resetContainer() {
    ContainerResetOutcome outcome;
    for (const auto& folder : {platform::paths::applicationSupportDir(), platform::paths::documentsDir(),
                               platform::paths::cachesDir(), platform::paths::configDir()}) {
        std::error_code missing;
        if (!std::filesystem::exists(std::filesystem::symlink_status(folder, missing))) continue;
        try {
            outcome.trashed.push_back(platform::moveToTrash(folder));
        } catch (const platform::FileError& error) {
            outcome.kept.push_back({folder, error.what()}); // the folder stays; start-up goes on with it
        }
    }
    // Logged once every folder is handled: the log folder may be one of them.
    for (const auto& kept : outcome.kept)
        ula::logMessage("[Shell] --reset-container " + kept.reason + "; Trovix starts with it as it is");
    return outcome;
}

} // namespace trovix::state
