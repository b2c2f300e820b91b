// AtomicFile.cpp — temp file + fsync + rename + fsync(dir).
#include "Platform/AtomicFile.hpp"

#include "Platform/DirectoryHandles.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// Closes its descriptor on every way out of a scope, exceptions included; -1 means there is none.
// Do not copy it, as both copies would close the same descriptor.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads errno, so call it before any clean-up such as unlink, which may overwrite the value.
std::string errnoText(const char* what, const std::filesystem::path& p) {
    return std::string(what) + " " + p.string() + ": " + std::strerror(errno);
}

// The files set aside in this process and who hears of them.
struct SetAsideJournal {
    std::mutex mutex;
    std::vector<SetAsideFile> files; // the first maxRememberedSetAsideFiles; guarded by mutex
    std::map<std::uint64_t, std::function<void(const SetAsideFile&)>> observers; // guarded by mutex
    // Ids are handed out in rising order and not reused when an observer leaves.
    std::uint64_t nextId = 1;                                                    // guarded by mutex
};

SetAsideJournal& journal() {
    static auto* shared = new SetAsideJournal(); // lives for the process
    return *shared;
}

// Observers are copied under the lock and called after it is released, so an observer may itself
// start or stop observing without a deadlock. Once the list is full, a file is still reported but
// no longer remembered for later observers.
void report(const SetAsideFile& file) {
    std::vector<std::function<void(const SetAsideFile&)>> toCall;
    {
        auto& j = journal();
        std::lock_guard lock(j.mutex);
        if (j.files.size() < maxRememberedSetAsideFiles) j.files.push_back(file);
        for (const auto& [id, observer] : j.observers) toCall.push_back(observer);
    }
    for (const auto& observer : toCall) observer(file);
}

constexpr std::string_view temporaryInfix = ".tmp-";

/// The writer of a temporary file named "<name>.tmp-<pid>-<n>", or nothing
/// for any other name.
std::optional<pid_t> temporaryFileWriter(std::string_view name) {
    // The last infix counts, so a target whose own name contains ".tmp-" still works:
    // "a.tmp-b.tmp-12-7" gives "12-7" and writer 12. An infix at the very start means there is no
    // file name before it.
    const auto infix = name.rfind(temporaryInfix);
    if (infix == std::string_view::npos || infix == 0) return std::nullopt;
    const auto rest = name.substr(infix + temporaryInfix.size());
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos || dash + 1 == rest.size()) return std::nullopt;
    const auto counter = rest.substr(dash + 1);
    if (!std::all_of(counter.begin(), counter.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
    // The digits must fill all the space before the dash, so "12x-7" is refused, as is a number
    // too large for pid_t. Zero is refused because kill would take it as the caller's process
    // group.
    if (error != std::errc() || end != rest.data() + dash || pid <= 0) return std::nullopt;
    return pid;
}

/// Whether `pid` names a process that runs now (one of another user counts).
bool isRunning(pid_t pid) {
    // Signal 0 only tests whether the process exists, and EPERM means it does but belongs to
    // someone else. A pid reused by an unrelated process counts as running too, which keeps a
    // leftover file rather than risking a live one.
    return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM;
}

/// Writes `bytes` to a new temporary file beside `path` with `mode` and
/// flushes it to the disk; its path. Throws FileError (nothing left behind).
std::filesystem::path writeTemporaryBeside(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    std::random_device rd;
    auto tmp = path;
    // Staying in the target's folder keeps both names on one file system, which rename needs. For
    // process 4711 the name is like "settings.json.tmp-4711-123456", the form that
    // temporaryFileWriter reads back.
    tmp += std::string(temporaryInfix) + std::to_string(::getpid()) + "-" + std::to_string(rd());

    Fd out;
    // O_EXCL makes a name that already exists an error, so another writer's temporary file is
    // never opened or truncated.
    out.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out.fd < 0) throw FileError(errnoText("cannot create", tmp));
    ::fchmod(out.fd, mode);  // umask must not loosen or tighten the requested mode

    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(out.fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes written while some are left also counts as a failure; otherwise the loop
        // might never end.
        if (n <= 0) {
            auto msg = errnoText("cannot write", tmp);
            ::unlink(tmp.c_str());
            throw FileError(msg);
        }
        // A write may take only part of the bytes: of 10000, with 4096 taken, the next round
        // starts at offset 4096 with 5904 left.
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    // The contents must reach the disk before the caller renames the file, or a power cut could
    // leave the final name on incomplete data.
    if (::fsync(out.fd) != 0) {
        auto msg = errnoText("cannot sync", tmp);
        ::unlink(tmp.c_str());
        throw FileError(msg);
    }
    return tmp;
}

// Flushes the folder entry that a rename changed. Errors are ignored, since the file already has
// its final name by then. A bare file name has no parent path, so the current folder is used.
void syncFolderOf(const std::filesystem::path& path) {
    auto dir = path.parent_path();
    Fd d;
    d.fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.fd >= 0) ::fsync(d.fd);
}

} // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                         ExistingFileMode existingMode) {
    struct stat existing {};
    // A file with mode 0600 stays 0600 although the default is 0644. When stat fails, as for a new
    // file, the requested mode stands.
    if (existingMode == ExistingFileMode::keep && ::stat(path.c_str(), &existing) == 0)
        mode = existing.st_mode & 07777;
    const auto tmp = writeTemporaryBeside(path, bytes, mode);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        auto msg = errnoText("cannot replace", path);
        ::unlink(tmp.c_str());
        throw FileError(msg);
    }
    syncFolderOf(path);
}

FreeName writeNewFileAtomically(const std::filesystem::path& folder, const NameRule& rule, unsigned bound,
                                std::string_view bytes, mode_t mode) {
    // The first candidate name serves only as the base of the temporary name; the final name is
    // claimed below.
    const auto tmp = writeTemporaryBeside(folder / rule(0), bytes, mode);
    const auto placed = claimFreeName(rule, bound, [&](const std::string& name) {
        const auto target = folder / name;
        // Reports 0 or the errno of the rename to claimFreeName. The same temporary file is
        // offered to each candidate name, so the bytes are not written again.
        return renameWithoutReplacing(AT_FDCWD, tmp.string(), target.string()) ? 0 : errno;
    });
    // The temporary name is gone after the move; only its folder is used here.
    if (placed)
        syncFolderOf(tmp);
    else
        ::unlink(tmp.c_str());
    return placed;
}

bool readWholeFile(const std::filesystem::path& path, std::string& out) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    try {
        out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return false;  // a read error of the stream buffer
    }
    return !in.bad();
}

std::optional<std::string> readFileIfPresent(const std::filesystem::path& path, std::size_t maxBytes) {
    Fd in;
    // Non-blocking, so a pipe at the path is refused below instead of waiting for a writer.
    in.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in.fd < 0) {
        // Only ENOENT counts as a missing file. Other errors throw, so a caller cannot take an
        // unreadable file for an absent one and write over it.
        if (errno == ENOENT) return std::nullopt;
        if (errno == ELOOP) throw FileError(errnoText("cannot read", path), FileErrorCase::notAFile);
        throw FileError(errnoText("cannot read", path));
    }
    struct stat opened {};
    // Asks the open descriptor and not the path, so the checks apply to the very file that is
    // read, even if the path is replaced meanwhile.
    if (::fstat(in.fd, &opened) != 0) throw FileError(errnoText("cannot read", path));
    if (!S_ISREG(opened.st_mode))
        throw FileError("cannot read " + path.string() + ": not a file", FileErrorCase::notAFile);
    const auto tooLarge = [&] {
        return FileError("cannot read " + path.string() + ": more than " + std::to_string(maxBytes) + " bytes",
                         FileErrorCase::tooLarge);
    };
    // Refused before the reserve below, so the size of a huge file never leads to a huge
    // allocation.
    if (static_cast<std::uintmax_t>(opened.st_size) > maxBytes) throw tooLarge();
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(opened.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileError(errnoText("cannot read", path));  // EIO
        if (n == 0) return bytes;
        // The bytes held never exceed maxBytes, so the subtraction cannot wrap. With a bound of
        // 100 and 90 held, a chunk of 20 exceeds the 10 left and is refused.
        if (static_cast<std::size_t>(n) > maxBytes - bytes.size()) throw tooLarge();  // it grew while read
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

StoreFileRead<std::string> readStoreFileBytes(const std::filesystem::path& path, std::size_t maxBytes) {
    try {
        return {readFileIfPresent(path, maxBytes), std::nullopt};
    } catch (const FileError& error) {
        // A plain failure may pass, so the file stays where it is and the caller hears of it. The
        // other two cases can never be a store file and are moved aside.
        if (error.errorCase == FileErrorCase::failed) throw;
        return {std::nullopt, setAsideCorruptFile(path)};
    }
}

FreeName renameAsDamagedCopy(const std::filesystem::path& path, WallTime at) {
    const std::time_t now = std::chrono::system_clock::to_time_t(at);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
    const std::string first = std::string(".corrupt-") + stamp;
    // Attempt 0 gives ".corrupt-20300102T030405Z" and attempt 1 adds "-2", so the number says
    // which copy of that second it is.
    return claimFreeName(
        [&](unsigned attempt) { return attempt == 0 ? first : first + "-" + std::to_string(attempt + 1); },
        maxDamagedCopiesPerSecond, [&](const std::string& suffix) {
            const std::string kept = path.string() + suffix;
            return renameWithoutReplacing(AT_FDCWD, path.string(), kept) ? 0 : errno;
        });
}

std::filesystem::path setAsideCorruptFile(const std::filesystem::path& path) {
    const auto suffix = renameAsDamagedCopy(path);
    if (!suffix) throw FileError("cannot set aside " + path.string() + ": " + suffix.failure());
    const std::filesystem::path kept = path.string() + suffix.name;
    // Reported only after the move, so observers find the file under its new name.
    report({path, kept});
    return kept;
}

void removeLeftoverTemporaries(const std::filesystem::path& folder) {
    UniqueFd opened = openDirectory(folder);
    if (!opened) return;
    DIR* entries = ::fdopendir(opened.get());
    if (!entries) return;
    // fdopendir takes the descriptor only when it succeeds. Before this point opened still closes
    // it; afterwards closedir does, and keeping it in both would close it twice.
    opened.release(); // the stream owns the descriptor now
    const int directory = ::dirfd(entries);
    while (const dirent* entry = ::readdir(entries)) {
        const auto writer = temporaryFileWriter(entry->d_name);
        if (!writer || isRunning(*writer)) continue;
        struct stat found {};
        // Looks at the entry itself and not at what a link points to, relative to the open folder,
        // so a link or subfolder with a matching name stays.
        if (::fstatat(directory, entry->d_name, &found, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(found.st_mode))
            ::unlinkat(directory, entry->d_name, 0);
    }
    ::closedir(entries);
}

std::uint64_t observeSetAsideFiles(std::function<void(const SetAsideFile&)> observer) {
    std::vector<SetAsideFile> earlier;
    std::uint64_t id = 0;
    {
        auto& j = journal();
        std::lock_guard lock(j.mutex);
        // The copy and the registration share one lock, so a remembered file reaches the observer
        // either from this list or from report, not from both and not from neither.
        earlier = j.files;
        id = j.nextId++;
        j.observers.emplace(id, observer);
    }
    // Runs without the lock, so another thread may report a new file to the same observer while
    // the earlier ones are still being passed on.
    for (const auto& file : earlier) observer(file);
    return id;
}

// An unknown id does nothing. A report that has already copied the observer may still call it
// after this returns, so whatever it captured must stay valid that long.
void stopObservingSetAsideFiles(std::uint64_t id) {
    auto& j = journal();
    std::lock_guard lock(j.mutex);
    j.observers.erase(id);
}

} // namespace platform
