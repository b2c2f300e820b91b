// Orphaned copies of the temporary folder — see MailTempCleanup.hpp.
#include "Trovix/mail/MailTempCleanup.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Shutdown.hpp"
#include "UlaTools/Log.hpp"

#include <string>
#include <system_error>

namespace trovix::mail {

namespace fs = std::filesystem;

namespace {

/// A folder itself, not a link to one.
bool isRealFolder(const fs::path& path) {
    std::error_code error;
    // symlink_status doesn't follow a link at the path's end; a missing path or failed call yields
    // a status that is no directory, so errors read as false.
    return fs::is_directory(fs::symlink_status(path, error));
}

} // namespace

std::size_t nestedTempTreeDepth(const fs::path& folder) {
    const auto name = folder.filename();
    std::size_t depth = 0;
    // The name stays that of the outermost folder: for "/c/tmp 1" the next level is "/c/tmp 1/tmp
    // 1", and if only these two exist the depth is 2.
    for (auto level = folder; isRealFolder(level); level /= name) ++depth;
    return depth;
}

void cleanUpOrphanedTempTrees(const fs::path& temporaryFolder, const std::function<void(std::string_view)>& log) {
    const auto write = [&](const std::string& line) { log ? log(line) : ula::logMessage(line); };
    auto folder = temporaryFolder.lexically_normal();
    // "/c/tmp/" has an empty last component; without this step the base would be empty and nothing
    // would be cleaned.
    if (!folder.has_filename()) folder = folder.parent_path(); // a trailing "/"
    const auto base = folder.filename().string();
    if (base.empty()) return;
    const auto parent = folder.parent_path();
    for (int n = 1; n <= 5; ++n) {
        const auto candidate = parent / (base + " " + std::to_string(n));
        // A "tmp 1" without a "tmp 1" inside is left alone.
        if (!isRealFolder(candidate) || !isRealFolder(candidate / candidate.filename())) continue;
        // Counted before the removal, since afterwards it would be 0.
        const auto depth = nestedTempTreeDepth(candidate);
        // remove_all removes links themselves and never descends into them.
        std::error_code error;
        // The error_code overload reports a file system failure instead of throwing, so the loop
        // reaches the next candidate.
        fs::remove_all(candidate, error);
        if (error)
            write("Verwaister Temp-Baum " + candidate.string() + " nicht loeschbar: " + error.message());
        else
            write("Verwaisten Temp-Baum entfernt: " + candidate.string() + " (" + std::to_string(depth) + " Ebenen)");
    }
}

void cleanUpOrphanedMailTempFiles() {
    platform::startProcessThread([] {
        try {
            // Evaluated inside the try, so a FileError ends in the log line below.
            cleanUpOrphanedTempTrees(platform::paths::privateTempDir());
        } catch (const platform::FileError& error) {
            ula::logMessage(std::string("[Mail] temporary folder unavailable, no clean-up: ") + error.what());
        }
    });
}

} // namespace trovix::mail
