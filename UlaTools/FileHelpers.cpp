/*
 * Reads and sets the facts the rest of the program needs about a file: dates, size, kind, display
 * name and the hidden-extension flag. Nearly all queries go through statItem, which looks at the
 * item itself, so a symbolic link is described rather than its target. The hidden-extension flag
 * is an extended attribute instead, and those calls do follow links. Most failures become an
 * empty, zero or false result, and the date functions also print them.
 */
#include "UlaTools/FileHelpers.hpp"

#include "UlaTools/UrlHelpers.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unordered_map>

namespace ula {
namespace {

constexpr const char* hiddenExtensionAttribute = "user.trovix.hiddenExtension";

// File systems keep dates that a time point can't hold (nanosecond time points
// reach from 1677 to 2262): those are clamped to the nearest instant it can.
platform::WallTime toWallTime(const struct statx_timestamp& ts) {
    using platform::WallTime;
    // Stopping one second short of the limit leaves room for the nanoseconds added below. With
    // nanosecond ticks the limit is 9,223,372,036 s and a fraction, so latest is 9,223,372,035,
    // and even .999999999 on top still fits.
    constexpr auto latest = std::chrono::duration_cast<std::chrono::seconds>(WallTime::duration::max()).count() - 1;
    constexpr auto earliest = std::chrono::duration_cast<std::chrono::seconds>(WallTime::duration::min()).count() + 1;
    if (ts.tv_sec > latest) return WallTime::max();
    if (ts.tv_sec < earliest) return WallTime::min();
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                   std::chrono::nanoseconds(ts.tv_nsec)));
}

struct timespec toTimespec(platform::WallTime t) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    // Division rounds toward zero, but utimensat wants nanoseconds from 0 to 999,999,999. For
    // -0.25 s the division gives 0 s and -250,000,000 ns, which becomes -1 s and 750,000,000 ns.
    if (ts.tv_nsec < 0) {  // floor for times before 1970
        ts.tv_nsec += 1'000'000'000;
        ts.tv_sec -= 1;
    }
    return ts;
}

/// statx of the item itself (links not followed); errno is kept on failure.
bool statItem(const std::filesystem::path& url, unsigned mask, struct statx& out) {
    // Success doesn't mean every requested field was filled in: the file system reports what it
    // supplied in stx_mask, which callers check before using a date or size.
    return ::statx(AT_FDCWD, url.c_str(), AT_SYMLINK_NOFOLLOW, mask, &out) == 0;
}

void printFailure(const char* operation, const std::filesystem::path& url, int code) {
    std::cout << operation << " " << url.string() << ": " << std::strerror(code) << std::endl;
}

std::string lowercased(std::string s) {
    // Taking the byte as unsigned and changing only A to Z leaves UTF-8 sequences intact.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    });
    return s;
}

const std::unordered_map<std::string, std::string>& typeIdentifiersByExtension() {
    // Keys are lower case and have no dot, so look up only extensions prepared that way.
    static const std::unordered_map<std::string, std::string> table{
        {"pdf", "com.adobe.pdf"},
        {"mp3", "public.mp3"},
        {"m4a", "com.apple.m4a-audio"},
        {"wav", "com.microsoft.waveform-audio"},
        {"mp4", "public.mpeg-4"},
        {"mov", "com.apple.quicktime-movie"},
        {"jpg", "public.jpeg"},
        {"jpeg", "public.jpeg"},
        {"png", "public.png"},
        {"gif", "com.compuserve.gif"},
        {"tif", "public.tiff"},
        {"tiff", "public.tiff"},
        {"heic", "public.heic"},
        {"webp", "org.webmproject.webp"},
        {"eps", "com.adobe.encapsulated-postscript"},
        {"txt", "public.plain-text"},
        {"md", "net.daringfireball.markdown"},
        {"rtf", "public.rtf"},
        {"html", "public.html"},
        {"htm", "public.html"},
        {"xml", "public.xml"},
        {"json", "public.json"},
        {"csv", "public.comma-separated-values-text"},
        {"eml", "com.apple.mail.email"},
        {"zip", "public.zip-archive"},
        {"doc", "com.microsoft.word.doc"},
        {"docx", "org.openxmlformats.wordprocessingml.document"},
        {"xls", "com.microsoft.excel.xls"},
        {"xlsx", "org.openxmlformats.spreadsheetml.sheet"},
        {"ppt", "com.microsoft.powerpoint.ppt"},
        {"pptx", "org.openxmlformats.presentationml.presentation"},
        {"odt", "org.oasis-open.opendocument.text"},
        {"ods", "org.oasis-open.opendocument.spreadsheet"},
        {"odp", "org.oasis-open.opendocument.presentation"},
        {"pages", "com.apple.iwork.pages.sffpages"},
        {"numbers", "com.apple.iwork.numbers.sffnumbers"},
        {"key", "com.apple.iwork.keynote.sffkey"},
        {"app", "com.apple.application-bundle"},
    };
    return table;
}

} // namespace

PosixError::PosixError(int code) : std::system_error(code, std::generic_category()) {}
PosixError::PosixError(int code, const std::string& what) : std::system_error(code, std::generic_category(), what) {}

// Lets other files turn an errno value into the exception type without naming its constructor.
PosixError posixError(int code) { return PosixError(code); }

std::optional<platform::WallTime> fileModificationDate(const std::filesystem::path& url) {
    struct statx st {};
    if (!statItem(url, STATX_MTIME, st)) {
        // errno is read as an argument, before any printing can change it.
        printFailure("fileModificationDate", url, errno);
        return std::nullopt;
    }
    if (!(st.stx_mask & STATX_MTIME)) return std::nullopt;
    return toWallTime(st.stx_mtime);
}

std::optional<platform::WallTime> fileCreationDate(const std::filesystem::path& url) {
    struct statx st {};
    if (!statItem(url, STATX_BTIME | STATX_MTIME, st)) {
        printFailure("fileCreationDate", url, errno);
        return std::nullopt;
    }
    // Not every file system records a birth time. The modification time then stands in, and the
    // caller can't tell which of the two it received.
    if (st.stx_mask & STATX_BTIME) return toWallTime(st.stx_btime);
    if (st.stx_mask & STATX_MTIME) return toWallTime(st.stx_mtime);
    return std::nullopt;
}

std::int64_t fileSize(const std::filesystem::path& url) {
    struct statx st {};
    // A failure gives 0 just like an empty file, so the result can't show whether the item exists.
    // For a symbolic link it is the length of the link's own text.
    if (!statItem(url, STATX_SIZE, st) || !(st.stx_mask & STATX_SIZE)) return 0;
    return static_cast<std::int64_t>(st.stx_size);
}

std::int64_t fileSizeInBlocks(const std::filesystem::path& url) {
    std::int64_t size = fileSize(url);
    if (size <= 0) return 0;
    // Rounds up: one byte takes one block, exactly fileBlockSize bytes also take one, and one byte
    // more takes two.
    return (size + fileBlockSize - 1) / fileBlockSize;
}

void setFileModificationDate(const std::filesystem::path& url, platform::WallTime date) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // leave the access time alone
    times[1] = toTimespec(date);
    // Without following links, the date of a link itself is set and its target keeps its own.
    if (::utimensat(AT_FDCWD, url.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        printFailure("setFileModificationDate", url, errno);
}

void setFileCreationDate(const std::filesystem::path& url, platform::WallTime) {
    // Linux offers no call to set a birth time, so the date is ignored and the request is only
    // reported as unsupported.
    printFailure("setFileCreationDate", url, ENOTSUP);
}

std::optional<std::string> typeIdentifier(const std::filesystem::path& url) {
    struct statx st {};
    if (!statItem(url, STATX_TYPE, st)) return std::nullopt;
    // Links are settled before the extension is looked at, so a link named "song.mp3" is a symlink
    // and not an MP3.
    if (S_ISLNK(st.stx_mode)) return "public.symlink";
    std::string ext = url.extension().string();
    // Drops the dot: "Song.MP3" gives ".MP3" and then "mp3". A name such as ".profile" has no
    // extension and ends up as public.data.
    if (!ext.empty()) ext = lowercased(ext.substr(1));
    if (S_ISDIR(st.stx_mode)) {
        // A plain folder stays a folder whatever its extension; only packages go on to the table,
        // with a general package type for unknown extensions.
        if (!isPackage(url)) return "public.folder";
        auto it = typeIdentifiersByExtension().find(ext);
        return it != typeIdentifiersByExtension().end() ? it->second : "com.apple.package";
    }
    auto it = typeIdentifiersByExtension().find(ext);
    if (it != typeIdentifiersByExtension().end()) return it->second;
    return "public.data";
}

// Judged by name and kind, not by content. A missing item has no identifier and compares as false.
bool isMP3(const std::filesystem::path& url) { return typeIdentifier(url) == "public.mp3"; }

std::optional<std::string> localizedName(const std::filesystem::path& url) {
    struct statx st {};
    if (!statItem(url, STATX_TYPE, st)) return std::nullopt;
    auto name = url.filename();
    // A path ending in a slash has an empty file name: "/a/b/" is cut to "/a/b" and gives "b". For
    // "/" that is empty too, so the whole path is returned.
    if (name.empty()) name = url.parent_path().filename();
    if (name.empty()) return url.string();
    return name.string();
}

bool hasHiddenExtension(const std::filesystem::path& url) {
    char value[2] = {};
    ssize_t n = ::getxattr(url.c_str(), hiddenExtensionAttribute, value, sizeof value);
    // Only the single byte '1' counts. A missing attribute or failed read returns -1, and a longer
    // value gives another length or an error, all of which mean not hidden.
    return n == 1 && value[0] == '1';
}

void setHasHiddenExtension(const std::filesystem::path& url, bool hidden) {
    // Not hidden is stored as the absence of the attribute, which hasHiddenExtension reads as
    // false.
    if (hidden)
        ::setxattr(url.c_str(), hiddenExtensionAttribute, "1", 1, 0);
    else
        ::removexattr(url.c_str(), hiddenExtensionAttribute);
}

bool isRegularFile(const std::filesystem::path& url) {
    struct statx st {};
    // A link to a regular file gives false here.
    return statItem(url, STATX_TYPE, st) && S_ISREG(st.stx_mode);
}

bool isSymbolicLink(const std::filesystem::path& url) {
    struct statx st {};
    // True for a dangling link as well, because the target is not looked up.
    return statItem(url, STATX_TYPE, st) && S_ISLNK(st.stx_mode);
}

} // namespace ula
