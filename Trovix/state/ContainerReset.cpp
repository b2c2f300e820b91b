#include "Trovix/state/ContainerReset.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Trash.hpp"

#include <system_error>

namespace trovix::shell {

std::vector<std::filesystem::path> resetContainer() {
    std::vector<std::filesystem::path> trashed;
    for (const auto& folder : {platform::paths::applicationSupportDir(), platform::paths::documentsDir(),
                               platform::paths::cachesDir(), platform::paths::configDir()}) {
        std::error_code missing;
        if (!std::filesystem::exists(std::filesystem::symlink_status(folder, missing))) continue;
        try {
            trashed.push_back(platform::moveToTrash(folder));
        } catch (const platform::FileError&) {
            // The folder stays; start-up goes on with it.
        }
    }
    return trashed;
}

} // namespace trovix::shell
