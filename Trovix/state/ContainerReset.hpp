#pragma once
// "--reset-container": the application starts over as if newly installed. Its
// data folder ($XDG_DATA_HOME/trovix, with the indexes and bookmarks), its log
// folder, its cache folder and its settings folder (settings and secrets) are
// moved to the user's trash, where they can be restored from; nothing is
// deleted. Folders that don't exist or can't be moved are left as they are.
//
// Runs at program entry, once this process is the only running instance and
// before anything has opened those folders. Returns the folders now in the
// trash.

#include <filesystem>
#include <string_view>
#include <vector>

namespace trovix::shell {

inline constexpr std::string_view resetContainerArgument = "--reset-container";

std::vector<std::filesystem::path> resetContainer();

} // namespace trovix::shell
