/*
 * Checks path text that comes from another device, and finds, hashes, numbers and removes files
 * below a shared folder's root. A path is split into components, which SharedFolderDirectory::open
 * walks one descriptor at a time; the object's member functions then work relative to the last
 * descriptor. holdStagingFile locks a file being written, and the leftover sweep tries the same
 * lock to tell a live file from an abandoned one. The search for a free name only looks, so a name
 * it returns can be taken by someone else before it is used.
 */
#include "Trovix/mobile/internal/SharedFolderDirectory.hpp"

#include "Platform/FreeName.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaTools/Utf8.hpp"
#include "UlaTools/Uuid.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace trovix::mobile::detail {

// Every slash must stand between two names: "a/b.txt" gives "a" and "b.txt", while "a//b" and
// "a/b/" are refused for their empty part.
std::optional<std::vector<std::string>> sharedFolderComponents(std::string_view relativePath) {
    if (relativePath.empty() || relativePath.front() == '/') return std::nullopt;
    if (relativePath.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> components;
    std::size_t start = 0;
    for (;;) {
        const auto slash = relativePath.find('/', start);
        const std::string_view part = relativePath.substr(start, slash == std::string_view::npos ? slash : slash - start);
        // The one test for a leading dot covers ".", ".." and hidden names, and with them the
        // staging names, so a path from outside can't address a file that is still being written.
        if (part.empty() || part.front() == '.') return std::nullopt;
        components.push_back(ula::composedIfUtf8(part));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return components;
}

// Works on bytes and matches the UTF-8 sequences directly: C2 85 (U+0085) is found, C2 A0 (a
// no-break space) is not. next() gives 0 past the end, so a sequence cut short neither matches nor
// reads beyond the name.
bool holdsControlCharacter(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        const auto next = [&](std::size_t k) {
            return i + k < name.size() ? static_cast<unsigned char>(name[i + k]) : 0;
        };
        if (byte < 0x20 || byte == 0x7f) return true;
        if (byte == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) return true;                      // U+0080 … U+009F
        if (byte == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) return true; // U+2028, U+2029
    }
    return false;
}

namespace {

/// Length of the space separator or tab that `text` begins with; 0 for none.
std::size_t leadingSyncSpace(std::string_view text) {
    if (text.empty()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text[0] == ' ' || text[0] == '\t') return 1;
    if (text.size() >= 2 && byte(0) == 0xC2 && byte(1) == 0xA0) return 2;
    if (text.size() < 3) return 0;
    // The three bytes are packed into one number to compare whole characters: U+2003 is E2 80 83,
    // so c is 0xE28083 and falls in the range for U+2000 to U+200A.
    const std::uint32_t c = (byte(0) << 16) | (byte(1) << 8) | byte(2);
    const bool space = c == 0xE19A80 || (c >= 0xE28080 && c <= 0xE2808A) || c == 0xE280AF || c == 0xE2819F ||
                       c == 0xE38080;
    return space ? 3 : 0;
}

/// Length of the space separator or tab that `text` ends with; 0 for none.
std::size_t trailingSyncSpace(std::string_view text) {
    // Tries the last one, two and three bytes. The length must match exactly: for "x a" the
    // two-byte ending " a" begins with a space of length 1, not 2, so nothing is cut.
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length)
        if (leadingSyncSpace(text.substr(text.size() - length)) == length) return length;
    return 0;
}

} // namespace

std::string joinedSyncPath(const std::vector<std::string>& components) {
    std::string out;
    for (const auto& component : components) out += (out.empty() ? "" : "/") + component;
    return out;
}

// `components` must not be empty, since its last element is replaced: {"a", "b.txt"} with "c.txt"
// gives "a/c.txt".
std::string siblingSyncPath(std::vector<std::string> components, std::string name) {
    components.back() = std::move(name);
    return joinedSyncPath(components);
}

std::string trimmedSyncText(std::string_view text) {
    while (const auto n = leadingSyncSpace(text)) text.remove_prefix(n);
    while (const auto n = trailingSyncSpace(text)) text.remove_suffix(n);
    return std::string(text);
}

std::optional<std::int64_t> parseSyncInt64(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::int64_t value = 0;
    const bool negative = text.front() == '-';
    // from_chars takes a "-" but no "+", so a plus is dropped and a minus stays. Keeping the minus
    // lets the smallest value parse, whose digits alone would overflow. "+5" gives 5, "+-5"
    // already failed the digit check, and a number out of range gives nothing.
    const auto signedText = negative ? text : digits;
    const auto result = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    if (result.ec != std::errc() || result.ptr != signedText.data() + signedText.size()) return std::nullopt;
    return value;
}

std::optional<std::string> sha256OfFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::vector<char> buffer(65536);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last, short read sets the fail bit but still delivers bytes, so gcount() decides
        // what is hashed. Only bad() after the loop means a read error.
        if (in.gcount() > 0) EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0x3f becomes "3f".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Compares text only: neither side is checked for being a digest, and two empty strings are equal.
bool sameDigest(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

namespace {

// Shared by stagingFileName and isDownloadLeftover. With another prefix, staging files already on
// disk would no longer be recognised.
constexpr std::string_view stagingPrefix = ".trovix-sync-";
// Folders deeper below a shared folder than this are not swept: no path from
// the phone goes that deep, and every level holds a descriptor while it is read.
constexpr std::size_t maxLeftoverDepth = 64;

/// The 36 characters of a UUID's text form: hex digits, "-" after 8, 12, 16 and 20 of them.
bool isUuidText(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The indices count the dashes already passed: the second dash follows 12 digits and one
        // dash, hence 13.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

/// A staging file ".trovix-sync-<uuid>.part", the file an earlier version
/// downloaded into beside it, "..trovix-sync-<uuid>.part.<uuid>.download", or
/// the one an earlier version received a file from the local network into,
/// ".<uuid>.lan-transfer".
bool isDownloadLeftover(std::string_view name) {
    constexpr std::string_view lanSuffix = ".lan-transfer";
    // The exact size, 1 + 36 + 13 = 50, leaves no room for extra characters, so a user's file with
    // a similar name is not matched.
    if (name.size() == 1 + 36 + lanSuffix.size() && name.starts_with('.') && name.ends_with(lanSuffix))
        return isUuidText(name.substr(1, 36));
    const bool earlier = name.starts_with(".") && name.substr(1).starts_with(stagingPrefix);
    if (earlier) {
        name.remove_prefix(1);
        // 9 is the length of ".download" and 37 that of a dot and a UUID. The size test keeps the
        // subtractions below from wrapping around.
        if (!name.ends_with(".download") || name.size() < 9 + 37) return false;
        if (!isUuidText(name.substr(name.size() - 9 - 36, 36)) || name[name.size() - 9 - 37] != '.') return false;
        // What is left of "..trovix-sync-A.part.B.download" is ".trovix-sync-A.part", which the
        // last check judges like any staging file.
        name.remove_suffix(9 + 37);
    }
    return name.size() == stagingPrefix.size() + 36 + 5 && name.starts_with(stagingPrefix) && name.ends_with(".part") &&
           isUuidText(name.substr(stagingPrefix.size(), 36));
}

} // namespace

// The result must keep the shape isDownloadLeftover accepts, or files left by a crash would stay
// for good.
std::string stagingFileName() {
    return std::string(stagingPrefix) + ula::Uuid::random().toString() + ".part";
}

namespace {

/// A write lock over the whole file, held by the open file description.
struct flock wholeFileLock() {
    // The zeroed fields matter: start 0 with length 0 covers the file to its end however far it
    // grows, and open file description locks require l_pid to be 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return lock;
}

/// Removes the leftover `name` in `folder` unless a live writer holds it.
bool removeUnheldLeftover(int folder, const char* name) {
    // A write lock needs a descriptor open for writing. O_NONBLOCK keeps a pipe of that name from
    // stalling the sweep. If the open fails, as it does for a link, no lock is tried and unlinkat
    // acts on the name itself.
    const platform::UniqueFd file(::openat(folder, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file) {
        auto lock = wholeFileLock();
        // Only these two errors mean that someone else holds the lock. Any other, such as a file
        // system without locks, lets the removal go on.
        if (::fcntl(file.get(), F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES)) return false;
    }
    // `file` is still open here, so a lock that was gained is held until the name is gone.
    return ::unlinkat(folder, name, 0) == 0;
}

} // namespace

// Doesn't wait: a lock held through another open of the file makes it fail at once. `fd` must be
// open for writing.
bool holdStagingFile(int fd) {
    auto lock = wholeFileLock();
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

platform::UniqueFd openSharedFolder(const std::filesystem::path& root) {
    return SecurityBookmarks::openChosenFolder(root);
}

std::size_t removeDownloadLeftovers(const std::filesystem::path& root) {
    // Folders still to read, as their parent's handle and their name: only the
    // folders on the way down keep a descriptor open, however wide the tree.
    struct Pending {
        // Shared by all waiting subfolders, so the parent's descriptor closes once the last of
        // them has been read.
        std::shared_ptr<platform::UniqueFd> parent; ///< null for the root
        std::string name;
        std::size_t depth = 0;
    };
    std::size_t removed = 0;
    std::vector<Pending> pending{{nullptr, root.string(), 0}};
    while (!pending.empty()) {
        const Pending next = std::move(pending.back());
        pending.pop_back();
        auto folder = std::make_shared<platform::UniqueFd>(
            next.parent ? platform::openSubdirectory(next.parent->get(), next.name) : openSharedFolder(next.name));
        // A folder that vanished or can't be opened is skipped, and the rest of the tree is still
        // swept.
        if (!*folder) continue;
        // The listing reads through a descriptor of its own; `folder` serves the *at() calls.
        DIR* listing = ::fdopendir(::dup(folder->get()));
        if (!listing) continue;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (isDownloadLeftover(name)) {
                if (removeUnheldLeftover(folder->get(), entry->d_name)) ++removed;
            } else if (!name.starts_with('.') && (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) &&
                       next.depth < maxLeftoverDepth) {
                // The name is copied because the next readdir may overwrite the entry. Some file
                // systems report no type; such entries are queued too and dropped if they don't
                // open as a folder. The root has depth 0, so folders at depth 64 are still read
                // but their subfolders are not.
                pending.push_back({folder, std::string(name), next.depth + 1});
            }
        }
        ::closedir(listing);
    }
    return removed;
}

std::optional<SharedFolderDirectory> SharedFolderDirectory::open(const std::filesystem::path& root,
                                                                 const std::vector<std::string>& components,
                                                                 bool create, std::string& error) {
    // Sets `error` and leaves errno as the failing call left it.
    auto fail = [&error] {
        // Saved first, because making the text may change errno, which callers read to tell a
        // missing folder from a link in the way.
        const int code = errno;
        error = platform::errorText(code);
        errno = code;
        return std::nullopt;
    };
    platform::UniqueFd current = openSharedFolder(root);
    if (!current) return fail();
    // The last component is the file's own name and is not opened: {"a", "b", "f.txt"} ends in
    // "b", and a single name stays in the root.
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        auto next = platform::openSubdirectory(current.get(), components[i]);
        if (!next && errno == ENOENT && create) {
            // EEXIST means someone else made the name since the failed open. Opening it again,
            // without following links, decides whether it can be used.
            if (::mkdirat(current.get(), components[i].c_str(), 0755) != 0 && errno != EEXIST) return fail();
            next = platform::openSubdirectory(current.get(), components[i]);
        }
        if (!next) return fail();
        current = std::move(next);
    }
    return SharedFolderDirectory(std::move(current));
}

SharedFolderDirectory::Kind SharedFolderDirectory::kind(const std::string& name) const {
    struct stat info {};
    // Only ENOENT counts as none; a name that can't be examined is `other`, so it is never
    // reported as absent.
    if (::fstatat(fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? Kind::none : Kind::other;
    if (S_ISREG(info.st_mode)) return Kind::file;
    if (S_ISDIR(info.st_mode)) return Kind::directory;
    return Kind::other;
}

namespace {

/// The longest name in bytes by a pathconf answer; NAME_MAX when unknown.
std::size_t nameByteLimit(long limit) {
    // pathconf answers -1 both for an error and for "no limit", so both fall back to NAME_MAX.
    return static_cast<std::size_t>(limit > 0 ? limit : NAME_MAX);
}

/// The failure of a name longer than `limit` (a pathconf answer).
std::optional<std::string> lengthProblem(long limit, const std::string& name) {
    // Counts bytes, not characters: an "é" in UTF-8 takes two.
    if (name.size() > nameByteLimit(limit)) return platform::errorText(ENAMETOOLONG);
    return std::nullopt;
}

} // namespace

std::optional<std::string> SharedFolderDirectory::namesProblem(const std::filesystem::path& root,
                                                               const std::vector<std::string>& components) {
    // The folders on the way may not exist yet, so the root's limit is used for every component.
    const long limit = ::pathconf(root.c_str(), _PC_NAME_MAX);
    for (const auto& component : components)
        if (auto problem = lengthProblem(limit, component)) return problem;
    return std::nullopt;
}

std::string SharedFolderDirectory::numberedNameIn(int directory, const std::string& name, unsigned attempt) {
    return ula::numberedFileName(name, attempt, nameByteLimit(::fpathconf(directory, _PC_NAME_MAX)));
}

std::optional<std::string> SharedFolderDirectory::firstFreeNameIn(int directory, const std::string& name,
                                                                  unsigned bound, std::string& error) {
    // Asked once for the whole search, where numberedNameIn asks on each call.
    const long limit = ::fpathconf(directory, _PC_NAME_MAX);
    // Only "nothing there" makes a name free: any other answer (a name too
    // long even with its base shortened, no access) would be the same for
    // every number, so it ends the search.
    const auto found = platform::claimFreeName(
        [&](unsigned attempt) { return ula::numberedFileName(name, attempt, nameByteLimit(limit)); }, bound,
        [&](const std::string& candidate) {
            if (lengthProblem(limit, candidate)) return ENAMETOOLONG;
            struct stat info {};
            // Links are not followed, so a link whose target is missing still makes the name
            // taken.
            if (::fstatat(directory, candidate.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
            return errno == ENOENT ? 0 : errno;
        });
    if (found) return found.name;
    error = found.error == EEXIST ? "no free name among " + std::to_string(bound - 1) + " numbered ones"
                                  : platform::errorText(found.error);
    return std::nullopt;
}

std::optional<std::string> SharedFolderDirectory::nextAvailableName(const std::string& name, std::string& error) const {
    // One more than the limit because attempt 0 is the plain name: the bound of 10,001 covers it
    // and 10,000 numbered ones.
    return firstFreeNameIn(fd(), name, maxNumberedNames + 1, error);
}

std::filesystem::path SharedFolderDirectory::handlePath(const std::string& name) const {
    // For descriptor 7 this is "/proc/self/fd/7/<name>". It holds only in this process and while
    // this object is alive; afterwards the number may belong to something else.
    return std::filesystem::path("/proc/self/fd") / std::to_string(fd()) / name;
}

platform::PendingFile SharedFolderDirectory::createPending() const {
    return platform::PendingFile(fd(), stagingFileName());
}

bool SharedFolderDirectory::removeFile(const std::string& name) {
    // A link is `other` here, so the link is removed and its target stays. A missing name gets as
    // far as unlinkat and returns false there.
    if (kind(name) == Kind::directory) return false;
    return ::unlinkat(fd(), name.c_str(), 0) == 0;
}

std::optional<std::pair<std::int64_t, std::int64_t>> SharedFolderDirectory::stamp(const std::string& name) const {
    struct stat info {};
    if (::fstatat(fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    // Widened before multiplying so the product is 64-bit: 2 s and 5 ns give 2,000,000,005.
    const std::int64_t mtime = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    return std::make_pair(mtime, static_cast<std::int64_t>(info.st_size));
}

} // namespace trovix::mobile::detail
