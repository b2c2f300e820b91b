// SaveGuard.cpp — the table of the files being saved.
#include "Trovix/metadata/internal/SaveGuard.hpp"

#include <condition_variable>
#include <map>
#include <mutex>

namespace trovix::metadata::internal {
namespace {

struct GuardedFile {
    unsigned saves = 0; ///< that hold or wait for the guard
    bool held = false;
};

struct GuardTable {
    std::mutex mutex;
    std::condition_variable released;
    std::map<std::string, GuardedFile> files; // guarded by mutex
};

GuardTable& guardTable() {
    static GuardTable table;
    return table;
}

/// The real path of the file's folder and its name; the path as given,
/// made absolute, where the folder can't be resolved.
std::string fileKey(const std::filesystem::path& url) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(url, error);
    if (error) return url.lexically_normal().string();
    auto folder = std::filesystem::weakly_canonical(absolute.parent_path(), error);
    if (error) folder = absolute.parent_path().lexically_normal();
    return (folder / absolute.filename()).string();
}

} // namespace

SaveGuard::SaveGuard(const std::filesystem::path& url, const std::function<void()>& waiting) : key(fileKey(url)) {
    auto& table = guardTable();
    std::unique_lock lock(table.mutex);
    auto& file = table.files[key];
    ++file.saves;
    if (file.held) {
        lock.unlock();
        if (waiting) waiting();
        lock.lock();
        table.released.wait(lock, [&] { return !file.held; });
    }
    file.held = true;
}

SaveGuard::~SaveGuard() {
    auto& table = guardTable();
    {
        const std::lock_guard lock(table.mutex);
        const auto found = table.files.find(key);
        found->second.held = false;
        if (--found->second.saves == 0) table.files.erase(found);
    }
    table.released.notify_all();
}

} // namespace trovix::metadata::internal
