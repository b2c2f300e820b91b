#pragma once
// The clean-up at launch of orphaned, self-nested copies of the private
// temporary folder: beside the folder T ($XDG_CACHE_HOME/trovix/tmp) the
// candidates "T 1" to "T 5" are looked at, in this order, and never anything
// else. A candidate is an orphaned tree only when it is a folder (not a
// symbolic link) that holds a folder of its own name (not a link either);
// such a tree is removed with everything below it, without following links,
// and logged with its depth:
//   "Verwaisten Temp-Baum entfernt: <path> (<depth> Ebenen)"
//   "Verwaister Temp-Baum <path> nicht loeschbar: <reason>"
// A failed removal is logged and the next candidate still examined. Blocks on
// the file system; any thread.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

namespace trovix::mail {

/// How many levels of folder, folder/L, folder/L/L … exist as real folders,
/// L being the folder's own name; 0 when the folder itself is none.
std::size_t nestedTempTreeDepth(const std::filesystem::path& folder);
/// The clean-up beside `temporaryFolder`; its lines go to `log`
/// (ula::logMessage when empty).
void cleanUpOrphanedTempTrees(const std::filesystem::path& temporaryFolder,
                              const std::function<void(std::string_view)>& log = {});
/// The clean-up beside the private temporary folder, on a background thread;
/// returns at once.
void cleanUpOrphanedMailTempFiles();

} // namespace trovix::mail
