#pragma once
// "--reset-container": the application starts over as if newly installed. Its
// data folder ($XDG_DATA_HOME/trovix, with the indexes and bookmarks), its log
// folder, its cache folder and its settings folder (settings and secrets) are
// moved to the user's trash, where they can be restored from; nothing is
// deleted. Folders that don't exist are left out; one that can't be moved (the
// trash's names taken, a folder on another file system) stays as it is, and
// the log says which and why; the caller tells the user too.
//
// Runs at program entry, once this process is the only running instance and
// before anything has opened those folders.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::state {

inline constexpr std::string_view resetContainerArgument = "--reset-container";

/// A folder the reset left where it was.
struct ContainerResetFailure {
    std::filesystem::path folder;
    std::string reason; ///< the failure's text, naming the folder and what went wrong
};

struct ContainerResetOutcome {
    std::vector<std::filesystem::path> trashed; ///< where the moved folders are in the trash
    std::vector<ContainerResetFailure> kept;
};

/// Moves the folders to the trash; logs each one that stays, after the moves.
ContainerResetOutcome resetContainer();

} // namespace trovix::state
