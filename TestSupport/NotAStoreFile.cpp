// NotAStoreFile — see NotAStoreFile.hpp.
#include "TestSupport/NotAStoreFile.hpp"

#include "Platform/AtomicFile.hpp"
#include "TestSupport/FileBytes.hpp"

#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace testsupport {

// Each entry pairs a maker with its own check, so a caller makes the thing at a store's path, lets
// the store set it aside, then hands the new place to the check. The table is built on the first
// call and shared by later ones.
const std::vector<NotAStoreFile>& notAStoreFiles() {
    static const std::vector<NotAStoreFile> all = {
        {"a link to itself",
         [](const fs::path& path) {
             fs::create_directories(path.parent_path());
             // The target is the bare file name, resolved in the link's own folder: a link a.json
             // holding "a.json" leads back to itself.
             fs::create_symlink(path.filename(), path);
         },
         [](const fs::path& kept) {
             // Renaming leaves the target text alone, so the kept name must be the old name, a dot
             // and a suffix.
             return fs::is_symlink(kept) && kept.filename().string().starts_with(fs::read_symlink(kept).string() + ".");
         }},
        {"a folder",
         [](const fs::path& path) { writeFileBytes(path / "inside.txt", "kept"); },
         [](const fs::path& kept) { return fileBytes(kept / "inside.txt") == "kept"; }},
        {"a pipe",
         [](const fs::path& path) {
             fs::create_directories(path.parent_path());
             if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("no pipe at " + path.string());
         },
         [](const fs::path& kept) { return fs::is_fifo(fs::symlink_status(kept)); }},
        {"a link to a folder",
         [](const fs::path& path) {
             fs::create_directories(path.parent_path() / "elsewhere");
             fs::create_directory_symlink("elsewhere", path);
         },
         [](const fs::path& kept) { return fs::is_symlink(kept) && fs::read_symlink(kept) == "elsewhere"; }},
        {"a JSON object larger than any file of ours",
         [](const fs::path& path) {
             // The filler alone reaches the limit; the nine bytes of JSON around it go past it.
             writeFileBytes(path, R"({"k": ")" + std::string(platform::maxJsonFileBytes, 'x') + R"("})");
         },
         [](const fs::path& kept) {
             return fs::is_regular_file(fs::symlink_status(kept)) && fs::file_size(kept) > platform::maxJsonFileBytes;
         }},
    };
    return all;
}

} // namespace testsupport
