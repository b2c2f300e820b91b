#include "UlaTools/UrlHelpers.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/FreeName.hpp"
#include "Platform/Paths.hpp"
#include "UlaTools/FileHelpers.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ula {
namespace fs = std::filesystem;

namespace {

// Directory extensions that the file manager of a Mac shows as one document
// or application; such folders arrive on Linux through syncs and copies.
constexpr std::array<std::string_view, 13> packageExtensions{
    "app", "bundle", "framework", "plugin", "kext", "rtfd", "pages",
    "numbers", "key", "photoslibrary", "fcpbundle", "imovielibrary", "xcodeproj"};

std::mutex supportDirMutex;
fs::path supportDirEnsured;  // guarded by supportDirMutex: the location created last

char asciiLower(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

/// The characters a file URL's path keeps as they are. ASCII only and
/// independent of the locale: the combined hash of every document is built
/// from this text.
bool isUrlPathCharacter(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '-': case '.': case '_': case '~':                       // unreserved
    case '!': case '$': case '&': case '\'': case '(': case ')':  // sub-delimiters
    case '*': case '+': case ',': case ';': case '=':
    case ':': case '@': case '/':
        return true;
    default:
        return false;
    }
}

std::string percentEncoded(std::string_view bytes, std::string_view alsoEncode = {}) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (isUrlPathCharacter(c) && alsoEncode.find(static_cast<char>(c)) == std::string_view::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

fs::path absoluteOrSame(const fs::path& url) {
    if (url.is_absolute()) return url;
    std::error_code ec;
    auto abs = fs::absolute(url, ec);
    return ec ? url : abs;
}

/// The path's components as the user sees them: the root "/" first, empty
/// pieces (from "//" or a trailing "/") dropped.
std::vector<std::string> pathComponents(const fs::path& url) {
    std::vector<std::string> parts;
    const std::string& s = url.native();
    if (!s.empty() && s.front() == '/') parts.emplace_back("/");
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t end = s.find('/', start);
        if (end == std::string::npos) end = s.size();
        if (end > start) parts.emplace_back(s.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool itemExists(const fs::path& url) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(url, ec));
}

/// Removes a directory standing where a file is to be written; a file or a
/// link there is replaced by the rename itself.
void removeDirectoryAt(const fs::path& url) {
    std::error_code ec;
    auto status = fs::symlink_status(url, ec);
    if (ec || !fs::is_directory(status)) return;
    fs::remove_all(url, ec);
    if (ec) throw PosixError(ec.value(), "cannot remove " + url.string());
}

void writeReplacing(const fs::path& url, std::string_view bytes) {
    removeDirectoryAt(url);
    try {
        platform::writeFileAtomically(url, bytes);
    } catch (const platform::FileError& e) {
        int code = errno != 0 ? errno : EIO;
        throw PosixError(code, e.what());
    }
}

/// Starts `argv` (no shell) with the standard streams on /dev/null; the
/// process id, or -1 when it could not be started.
pid_t spawnQuietly(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

/// Waits for `pid`; true when it exited with 0.
bool exitedCleanly(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

fs::path documentsDirectory() { return platform::paths::documentsDir(); }

fs::path applicationSupportDirectory() {
    fs::path dir = platform::paths::applicationSupportDir();
    std::lock_guard lock(supportDirMutex);
    if (dir != supportDirEnsured) {
        if (!itemExists(dir)) platform::paths::ensureDirectory(dir);
        supportDirEnsured = dir;
    }
    return dir;
}

fs::path trashDirectory() { return platform::paths::trashDir(); }

fs::path temporaryDirectory() {
    try {
        return platform::paths::privateTempDir();
    } catch (const platform::FileError&) {
        return platform::paths::cachesDir() / "tmp";
    }
}

bool isPackage(const fs::path& url) {
    std::string ext = url.extension().string();
    if (ext.size() < 2) return false;
    ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), asciiLower);
    if (std::find(packageExtensions.begin(), packageExtensions.end(), ext) == packageExtensions.end()) return false;
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(url, ec));
}

bool isPlainDirectory(const fs::path& url) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(url, ec)) && !isPackage(url);
}

bool isExistingDirectory(const fs::path& url) {
    std::error_code ec;
    return fs::is_directory(fs::status(url, ec));
}

std::optional<std::vector<fs::path>> directoryContents(const fs::path& url) {
    if (!isPlainDirectory(url)) return std::nullopt;
    std::error_code ec;
    fs::directory_iterator it(url, ec);
    if (ec) return std::nullopt;
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        const std::string name = it->path().filename().native();
        if (!name.empty() && name.front() == '.') continue;
        entries.push_back(it->path());
    }
    if (ec) return std::nullopt;
    return entries;
}

bool isEmptyDirectory(const fs::path& url) {
    auto contents = directoryContents(url);
    return !contents || contents->empty();
}

bool isDescendant(const fs::path& url, const fs::path& other) {
    // Normalised first: "/a/b/../c" names /a/c, which is not inside /a/b.
    auto mine = pathComponents(url.lexically_normal());
    auto theirs = pathComponents(other.lexically_normal());
    if (theirs.size() > mine.size()) return false;
    return std::equal(theirs.begin(), theirs.end(), mine.begin());
}

bool isDirectChildPath(std::string_view path, std::string_view folderPath) {
    if (!folderPath.empty() && folderPath.back() == '/') folderPath.remove_suffix(1);
    if (path.size() <= folderPath.size() + 1 || !path.starts_with(folderPath) || path[folderPath.size()] != '/')
        return false;
    return path.find('/', folderPath.size() + 1) == std::string_view::npos;
}

fs::path containingFolder(const fs::path& url) { return isPlainDirectory(url) ? url : url.parent_path(); }

namespace {

/// `fileName` split into the base that gets the number and the extension kept after it.
std::pair<std::string, std::string> numberedNameParts(const std::string& fileName) {
    const fs::path name(fileName);
    std::string ext = name.extension().string();
    if (ext == ".") return {fileName, ""}; // "name." has no extension to keep apart
    return {name.stem().string(), std::move(ext)};
}

} // namespace

std::string numberedFileName(const std::string& fileName, unsigned long n) {
    if (n == 0) return fileName;
    const auto [base, ext] = numberedNameParts(fileName);
    return base + " " + std::to_string(n) + ext;
}

std::string numberedFileName(const std::string& fileName, unsigned long n, std::size_t maxBytes) {
    std::string numbered = numberedFileName(fileName, n);
    if (n == 0 || numbered.size() <= maxBytes) return numbered;
    const auto [base, ext] = numberedNameParts(fileName);
    const std::string tail = " " + std::to_string(n) + ext;
    if (tail.size() >= maxBytes) return numbered;
    const auto bounds = characterBoundaries(base);
    // The last character boundary at which base and tail fit; 0 keeps nothing of the base.
    const auto fits = std::upper_bound(bounds.begin(), bounds.end(), maxBytes - tail.size());
    const std::size_t keep = fits == bounds.begin() ? 0 : *(fits - 1);
    if (keep == 0) return numbered;
    return base.substr(0, keep) + tail;
}

std::optional<fs::path> nextAvailableFileUrl(const fs::path& url, const MakeItemAt& make, std::error_code& error) {
    const fs::path folder = url.parent_path();
    const std::string name = url.filename().string();
    const auto made = platform::claimFreeName(
        [&](unsigned attempt) { return numberedFileName(name, attempt); }, maxNumberedFileNames + 1,
        [&](const std::string& candidate) {
            error = make(folder / candidate);
            if (!error) return 0;
            return error == std::errc::file_exists ? EEXIST : EIO; // anything but "taken" ends the search
        });
    if (!made) return std::nullopt;
    error.clear();
    return folder / made.name;
}

std::error_code makeNewFolder(const fs::path& url) {
    std::error_code error;
    // A folder already there is no error to create_directory, but it is taken.
    if (!fs::create_directory(url, error) && !error) error = std::make_error_code(std::errc::file_exists);
    return error;
}

std::error_code copyToNewFile(const fs::path& source, const fs::path& url) {
    std::error_code error;
    // Without options the copy creates its file exclusively and refuses
    // anything at `url`, a dangling link included.
    fs::copy_file(source, url, fs::copy_options::none, error);
    return error;
}

std::string storageFolderName(const fs::path& url) {
    std::string s = url.string();
    static constexpr std::string_view scheme = "file:///";
    for (auto pos = s.find(scheme); pos != std::string::npos; pos = s.find(scheme, pos)) s.erase(pos, scheme.size());
    std::replace(s.begin(), s.end(), '/', '_');
    return s;
}

fs::path nfcPath(const fs::path& url) {
    const std::string& s = url.native();
    std::string out;
    out.reserve(s.size());
    std::size_t start = 0;
    while (true) {
        std::size_t end = s.find('/', start);
        std::string_view piece(s.data() + start, (end == std::string::npos ? s.size() : end) - start);
        out += composedIfUtf8(piece);
        if (end == std::string::npos) break;
        out.push_back('/');
        start = end + 1;
    }
    return fs::path(std::move(out));
}

std::string fileUrlString(const fs::path& url) { return "file://" + percentEncoded(absoluteOrSame(url).native()); }

void replaceFile(const fs::path& url, std::string_view bytes) { writeReplacing(url, bytes); }

void replaceFileWithText(const fs::path& url, std::string_view text) { writeReplacing(url, text); }

void replaceFileWithObject(const fs::path& url, const std::function<bool(std::ostream&)>& writeTo) {
    std::ostringstream buffer;
    bool ok = false;
    try {
        ok = writeTo(buffer) && buffer.good();
    } catch (const std::exception& e) {
        throw PosixError(EIO, std::string("cannot encode ") + url.string() + ": " + e.what());
    }
    if (!ok) throw PosixError(EIO, "cannot encode " + url.string());
    writeReplacing(url, buffer.str());
}

void revealInFinder(const fs::path& url) {
    // dbus-send splits array items at commas, so commas are escaped as well.
    const std::string item = "file://" + percentEncoded(absoluteOrSame(url).native(), ",");
    pid_t dbus = spawnQuietly({"dbus-send", "--session", "--print-reply", "--reply-timeout=3000",
                               "--dest=org.freedesktop.FileManager1", "--type=method_call",
                               "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                               "array:string:" + item, "string:"});
    if (dbus > 0 && exitedCleanly(dbus)) return;
    // The opener runs whatever the desktop associates with what it is given:
    // it gets only a folder that exists, links resolved, never a file.
    std::error_code error;
    const fs::path folder = fs::canonical(absoluteOrSame(url).parent_path(), error);
    if (error || !fs::is_directory(folder, error)) return;
    // Some desktops' openers stay in the foreground; a helper thread reaps it.
    pid_t opener = spawnQuietly({"xdg-open", folder.string()});
    if (opener > 0) std::thread([opener] { exitedCleanly(opener); }).detach();
}

bool openWithDefaultApplication(const std::string& target) {
    if (target.empty() || target.front() == '-') return false;
    const pid_t opener = spawnQuietly({"xdg-open", target});
    return opener > 0 && exitedCleanly(opener);
}

} // namespace ula
