/*
 * Finds message files by name in a folder tree, opens files for reading under strict conditions,
 * and builds message links. The map scan and the single search share one folder walk and pass it a
 * visitor whose result says whether to go on: the scan sees the whole tree, the search stops at
 * its first match. Both hand back paths only; reading goes through openMailFolderFile, which makes
 * its own checks on what it opened. The link builder touches no file.
 */
#include "Trovix/mail/MailFileScan.hpp"

#include "Platform/PathContainment.hpp"
#include "Trovix/mail/internal/MailText.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

namespace trovix::mail {

using namespace internal;

namespace {

// Calls `visit` with the name and path of every entry below `folder`,
// hidden entries (and what they hold) skipped; false from `visit` stops the
// walk. Symbolic links to folders are not followed.
void walkFolder(const std::filesystem::path& folder,
                const std::function<bool(const std::string&, const std::filesystem::directory_entry&)>& visit) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                     error);
    if (error) return;
    // increment(error) is used because ++ would throw. A failure ends the walk, and the caller
    // keeps what was visited until then.
    for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) return;
        const auto name = it->path().filename().string();
        if (name.starts_with('.')) {
            // This has to come before `continue`, whose increment would otherwise descend into the
            // hidden folder.
            it.disable_recursion_pending();
            continue;
        }
        if (!visit(name, *it)) return;
    }
}

} // namespace

std::map<std::int64_t, std::filesystem::path> scanEmlxFiles(const std::filesystem::path& folder) {
    std::map<std::int64_t, std::filesystem::path> files;
    walkFolder(folder, [&](const std::string& name, const std::filesystem::directory_entry& entry) {
        // Only files of the folder itself: a link could lead out of it.
        std::error_code error;
        // ".partial.emlx" also ends in ".emlx", so one test admits both forms. is_regular_file
        // follows links, hence the separate test for a link.
        if (!name.ends_with(".emlx") || !entry.is_regular_file(error) || entry.is_symlink(error)) return true;
        const auto& path = entry.path();
        const bool partial = name.ends_with(".partial.emlx");
        // 13 and 5 are the lengths of the two suffixes: "123.partial.emlx" has 16 characters and
        // leaves "123". A name whose rest is no number is skipped.
        const auto rowid = parseDecimal(std::string_view(name).substr(0, name.size() - (partial ? 13 : 5)));
        if (!rowid) return true;
        // A complete file replaces whatever is known for the row id, so it wins over a partial one
        // in either walk order; among several complete files the last one visited stays.
        if (!partial)
            files.insert_or_assign(*rowid, path);
        else
            files.emplace(*rowid, path); // a partial file only where nothing is known yet
        return true;
    });
    return files;
}

platform::UniqueFd openMailFolderFile(const std::filesystem::path& file, const std::filesystem::path& mailRoot) {
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    auto opened = platform::openInside(file, mailRoot, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    struct stat status {};
    // fstat asks about the open descriptor, not the path, so the answer holds for the very file
    // that will be read.
    if (opened && (::fstat(opened.get(), &status) != 0 || !S_ISREG(status.st_mode))) {
        errno = EINVAL; // a device, a pipe or a folder: nothing to read as a file
        return platform::UniqueFd();
    }
    return opened;
}

bool readMailFolderFile(const std::filesystem::path& file, const std::filesystem::path& mailRoot, std::string& bytes,
                        std::size_t limit) {
    const auto opened = openMailFolderFile(file, mailRoot);
    return opened && platform::readWhole(opened.get(), bytes, limit);
}

std::optional<std::filesystem::path> findEmlxFile(std::int64_t rowid, const std::filesystem::path& folder) {
    const auto complete = std::to_string(rowid) + ".emlx";
    const auto partial = std::to_string(rowid) + ".partial.emlx";
    std::optional<std::filesystem::path> found;
    walkFolder(folder, [&](const std::string& name, const std::filesystem::directory_entry& entry) {
        // Whole names are compared, so row id 12 does not match "123.emlx". Unlike the scan, a
        // partial file met first is taken.
        if (name != complete && name != partial) return true;
        found = entry.path();
        return false;
    });
    return found;
}

std::optional<std::string> messageUrl(std::string_view messageId) {
    const auto trimmed = trimmingWhitespaceAndNewlines(messageId);
    if (trimmed.empty()) return std::nullopt;
    // Brackets around the id go, because the URL adds its own pair as %3C and %3E.
    const auto id = trimmingCharacters(trimmed, "<>");
    std::string encoded;
    const auto* s = reinterpret_cast<const uint8_t*>(id.data());
    const auto length = static_cast<int32_t>(id.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves `i` past the whole character, so start to i are its bytes.
        U8_NEXT(s, i, length, c);
        if (c < 0) return std::nullopt; // not UTF-8: no URL can be made
        const auto category = U_GET_GC_MASK(c);
        // Letters, marks and numbers of any script are copied as their UTF-8 bytes; other
        // characters are escaped byte by byte: "a.b" becomes "a%2Eb", and the three bytes of "€"
        // become "%E2%82%AC".
        if ((category & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0) {
            encoded.append(id.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
            continue;
        }
        static constexpr char hex[] = "0123456789ABCDEF";
        for (int32_t k = start; k < i; ++k) {
            encoded.push_back('%');
            encoded.push_back(hex[s[k] >> 4]);
            encoded.push_back(hex[s[k] & 0x0F]);
        }
    }
    return "message://%3C" + encoded + "%3E";
}

} // namespace trovix::mail
