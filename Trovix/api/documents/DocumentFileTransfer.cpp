/*
 * Holds the rules for moving files in and out through the API: which names and subpaths are
 * accepted, how bytes reach the disk, and which headers a download carries. An upload's name and
 * subpath are validated as text first, then the subpath is walked folder by folder through
 * directory handles, and the resulting TargetDirectory goes to store(). Storing writes and syncs a
 * hidden temporary file and then renames it without replacing anything, so a partly written file
 * does not appear under the final name. Failures are thrown as TransferError, whose message is
 * meant for the client. The functions keep no changing state between calls.
 */
#include "Trovix/api/documents/DocumentFileTransfer.hpp"

#include "Platform/FreeName.hpp"
#include "Platform/PathContainment.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/api/internal/AsciiText.hpp"
#include "Trovix/api/server/ApiAuthManager.hpp"
#include "Trovix/api/server/ApiFileBody.hpp"
#include "Trovix/indexing/ExtensionSets.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/Utf8.hpp"
#include "UlaTools/Uuid.hpp"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace trovix::api::DocumentFileTransfer {
namespace {

// Counted in bytes, not characters: 128 characters of two bytes each make 256 and are too long.
constexpr std::size_t maxNameBytes = 255;
// Number of names tried after the requested one, from "report 1.pdf" to "report 999.pdf".
constexpr unsigned alternativeNames = 999;
// The leading dot hides the unfinished file. validateComponent() refuses names that start with a
// dot, so a requested upload name cannot collide with a temporary one.
constexpr std::string_view temporaryPrefix = ".trx-upload-";
// Characters that may stand unescaped in the filename* value of a header. Space, quotes and "%"
// are missing, so contentDisposition() escapes them.
constexpr std::string_view attributeCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$&+-.^_`|~";

std::string megabytes(std::int64_t bytes) {
    // Always with a full stop, whatever the locale says.
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, static_cast<double>(bytes) / 1048576.0,
                                   std::chars_format::fixed, 1)
                         .ptr;
    return std::string(text, end) + " MB";
}

std::string hostText() { return localHostName() + ".local"; }

bool isLineBreak(std::uint32_t scalar) {
    return scalar == 0x0A || scalar == 0x0B || scalar == 0x0C || scalar == 0x0D || scalar == 0x85 ||
           scalar == 0x2028 || scalar == 0x2029;
}

/// `text` without white space and line breaks (whole characters) at both ends.
std::string trimmedName(std::string_view text) {
    // The boundaries are offsets, one more than there are characters, so character i lies between
    // entries i and i + 1. The subtraction below needs at least one entry, for empty text too. If
    // the text is all blank, first meets last and the result is empty.
    const auto bounds = ula::characterBoundaries(text);
    std::size_t first = 0;
    std::size_t last = bounds.size() - 1;
    const auto isBlank = [&](std::size_t i) {
        return ula::isWhitespaceCharacter(text.substr(bounds[i], bounds[i + 1] - bounds[i]));
    };
    while (first < last && isBlank(first)) ++first;
    while (last > first && isBlank(last - 1)) --last;
    return std::string(text.substr(bounds[first], bounds[last] - bounds[first]));
}

// Takes the code as an argument, so errno is read at the throw, before destructors run during
// unwinding and can change it.
TransferError systemFailure(int code) { return TransferError::writeFailed(platform::errorText(code)); }

/// Removes the temporary upload file on every way out.
struct TemporaryFile {
    // Borrowed, not owned: the directory handle has to stay open until this object is destroyed.
    int directory;
    std::string name;
    // After a successful rename the temporary name no longer exists, so the call fails without
    // effect. Its result is ignored for that reason.
    ~TemporaryFile() { ::unlinkat(directory, name.c_str(), 0); }
};

} // namespace

// --- Errors -----------------------------------------------------------------

TransferError TransferError::invalidFilename(std::string name, std::string reason) {
    // The reason is placed in the middle of a sentence, so it is passed without a full stop. The
    // same goes for invalidSubpath() and invalidSavePath().
    return {Case::invalidFilename, "Unusable filename '" + name + "': " + reason + ". Nothing was written."};
}

TransferError TransferError::invalidSubpath(std::string subpath, std::string reason) {
    return {Case::invalidSubpath, "Unusable subpath '" + subpath + "': " + reason + ". Nothing was written."};
}

TransferError TransferError::unsupportedFileType(std::string extension) {
    const std::string shown = extension.empty() ? "(none)" : "." + extension;
    return {Case::unsupportedFileType, "Trovix does not index files with extension " + shown + ". " +
                                           "The supported types are listed by get_settings (category file_types) " +
                                           "or GET /api/v1/settings/file-types. Nothing was written."};
}

// DocumentFileHandler::openOriginal() cuts the last sentence off this message by its length.
// Changing the ending here means changing it there.
TransferError TransferError::tooLarge(std::int64_t bytes, std::int64_t limit) {
    return {Case::tooLarge,
            "The file is " + megabytes(bytes) + ", the limit here is " + megabytes(limit) + ". Nothing was written."};
}

TransferError TransferError::alreadyExists(std::string path) {
    return {Case::alreadyExists, "A file already exists at " + path +
                                     " and if_exists is 'fail'. Pass if_exists 'rename' to store it under a free "
                                     "name. Nothing was written."};
}

TransferError TransferError::outsideFolder(std::string subpath) {
    return {Case::outsideFolder,
            "'" + subpath + "' leads outside the search folder (symbolic link or '..'). Nothing was written."};
}

TransferError TransferError::writeFailed(std::string detail) {
    return {Case::writeFailed, "Could not write the file: " + detail};
}

TransferError TransferError::invalidSavePath(std::string path, std::string reason) {
    return {Case::invalidSavePath, "Unusable save_to_path '" + path + "': " + reason + ". Nothing was written."};
}

TransferError TransferError::emptyContent() {
    return {Case::emptyContent, "The file is empty. Send the file's bytes (raw body for the REST upload, base64 in "
                                "'content' for upload_document). Nothing was written."};
}

TransferError TransferError::invalidBase64() {
    return {Case::invalidBase64,
            "'content' is not valid base64. Line breaks are allowed, other characters are not. Nothing was written."};
}

// --- Gate and names -----------------------------------------------------------

bool isEnabled(const platform::SettingsStore& settings) {
    // A setting that was never stored counts as off, so transfer has to be switched on explicitly.
    return settings.boolValue(SettingsKeys::apiFileTransferEnabledKey, false);
}

std::string disabledMessage() {
    return "File transfer is turned off in Trovix. Ask the user to turn on \"Allow file upload and download via "
           "MCP/API\" under Settings > Integrations in Trovix on " +
           hostText() + ". It cannot be turned on through MCP or the API.";
}

// Checks one path component after trimming it and reports the first rule it breaks. The trimmed
// name is returned either way, and callers must use it instead of their input: " a.pdf " passes as
// "a.pdf". Line breaks at the ends are trimmed away, so the rule against them concerns those
// inside the name.
ComponentCheck validateComponent(std::string_view name) {
    ComponentCheck check{trimmedName(name), std::nullopt};
    const std::string& trimmed = check.name;
    const auto scalars = ula::unicodeScalarValues(trimmed);
    // The empty case has to come first, because front() further down needs at least one character.
    if (trimmed.empty()) check.reason = "must not be empty";
    else if (trimmed.find('/') != std::string::npos) check.reason = "must not contain '/'";
    else if (trimmed.find(':') != std::string::npos) check.reason = "must not contain ':'";
    else if (trimmed.find('\0') != std::string::npos || std::any_of(scalars.begin(), scalars.end(), isLineBreak))
        check.reason = "must not contain line breaks or NUL";
    else if (trimmed == "." || trimmed == "..") check.reason = "'.' and '..' are not allowed";
    else if (trimmed.front() == '.') check.reason = "must not start with '.' (hidden files are not indexed)";
    else if (trimmed.size() > maxNameBytes) check.reason = "longer than 255 bytes";
    return check;
}

// Validates the name and then its type. The error quotes the name as requested, while the result
// is the trimmed one.
std::string validateFileName(std::string_view requested) {
    auto check = validateComponent(requested);
    if (check.reason) throw TransferError::invalidFilename(std::string(requested), *check.reason);
    // The text after the last dot counts, in lower case: "Scan.PDF" gives "pdf" and "a.tar.gz"
    // gives "gz". A name without a dot, or with nothing after it, gives an empty extension, which
    // the message shows as "(none)".
    const auto dot = check.name.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : ula::lowercased(check.name.substr(dot + 1));
    if (!indexing::supportedFileExtensionsLowercased().contains(extension))
        throw TransferError::unsupportedFileType(extension);
    return check.name;
}

// Splits the subpath into checked folder names. A missing or blank subpath gives an empty list,
// which means the search folder itself.
std::vector<std::string> validateSubpath(const std::optional<std::string>& subpath) {
    if (!subpath) return {};
    const std::string trimmed = trimmedName(*subpath);
    if (trimmed.empty()) return {};
    // This has to be tested before splitting. The split drops empty pieces, so "/a/b" would
    // otherwise be taken for the relative "a/b".
    if (trimmed.front() == '/') throw TransferError::invalidSubpath(*subpath, "must be relative to the search folder");
    std::vector<std::string> names;
    // Doubled and trailing slashes disappear: "a//b/" gives "a" and "b". A piece of ".." is
    // refused by validateComponent().
    for (std::string_view piece : splitDroppingEmpty(trimmed, '/')) {
        auto check = validateComponent(piece);
        if (check.reason) throw TransferError::invalidSubpath(*subpath, *check.reason);
        names.push_back(std::move(check.name));
    }
    return names;
}

// --- Storing ------------------------------------------------------------------------

TargetDirectory resolveTargetDirectory(platform::UniqueFd rootHandle, const fs::path& root,
                                       const std::vector<std::string>& names, std::string_view subpathText) {
    // The target starts at the root and moves one level down per name. The handle decides where
    // files go; the path is kept alongside it for messages and results.
    TargetDirectory target{std::move(rootHandle), root};
    if (!target.handle) throw TransferError::writeFailed("search folder is not reachable: " + root.string());
    // A second descriptor for the root, because the walk replaces target.handle and the root's
    // location is needed again at the end.
    const platform::UniqueFd rootFolder(::dup(target.handle.get()));
    if (!rootFolder || !platform::realPathOf(rootFolder.get()))
        throw TransferError::writeFailed("search folder is not reachable: " + root.string());

    for (const auto& name : names) {
        struct stat status {};
        // The name itself is examined, not what a link points to, so a link is seen as a link and
        // refused below.
        if (::fstatat(target.handle.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) throw systemFailure(errno);
            // EEXIST is accepted because another upload may have created the folder since the look
            // above. What now stands there is examined again before it is used. The mode is
            // narrowed by the process's umask.
            if (::mkdirat(target.handle.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                throw TransferError::writeFailed("could not create folder '" + name + "': " + platform::errorText(errno));
            if (::fstatat(target.handle.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
                throw systemFailure(errno);
        }
        if (S_ISLNK(status.st_mode)) throw TransferError::outsideFolder(std::string(subpathText));
        if (!S_ISDIR(status.st_mode))
            throw TransferError::invalidSubpath(std::string(subpathText), "'" + name + "' is a file, not a folder");
        // Opened without following a link: a folder swapped for one since the
        // check above is refused here.
        auto next = platform::openSubdirectory(target.handle.get(), name);
        if (!next) {
            // These codes mean that the name is no longer a plain folder although the check above
            // saw one, so they are reported like a link. Other codes are system failures.
            if (errno == ELOOP || errno == ENOTDIR) throw TransferError::outsideFolder(std::string(subpathText));
            throw systemFailure(errno);
        }
        target.handle = std::move(next);
        target.path /= name;
    }

    // Where the folders lie now, both read after the walk: one moved out of
    // the root meanwhile is refused, a root moved as a whole is not.
    if (names.empty()) return target;
    const auto rootLocation = platform::realPathOf(rootFolder.get());
    const auto location = platform::realPathOf(target.handle.get());
    // Both locations are asked from the open descriptors, so the comparison uses the folders'
    // present places and not the path text built during the walk.
    if (!rootLocation || !location || !platform::startsWithComponents(*location, *rootLocation))
        throw TransferError::outsideFolder(std::string(subpathText));
    return target;
}

// Puts the number between stem and extension: "a.tar.gz" with 2 becomes "a.tar 2.gz". A lone
// trailing dot counts as an extension of size 1 and is dropped, so "report." with 1 becomes
// "report 1".
fs::path alternativeFileUrl(const fs::path& requested, int n) {
    const std::string stem = requested.stem().string();
    std::string extension = requested.extension().string();
    std::string name = stem + " " + std::to_string(n);
    if (extension.size() > 1) name += extension;
    return requested.parent_path() / name;
}

namespace {

/// Writes an upload with `write` into a fresh hidden file of `directory`,
/// then gives it `name` or a free alternative, never replacing anything.
StoredFile storeWritten(const TargetDirectory& directory, const std::string& name, bool failIfExists,
                        const std::function<bool(int file)>& write, std::int64_t bytes, const std::string& sha256) {
    const int dir = directory.handle.get();
    const std::string temporaryName = std::string(temporaryPrefix) + asciiLowercased(ula::Uuid::random().toString());
    // From here the order matters: create, arm the cleanup, write, close, and only then rename.
    // Renaming earlier would show an incomplete file under its final name.
    auto file = platform::createExclusive(dir, temporaryName);
    if (!file) throw systemFailure(errno);
    // Set up after the creation succeeded, so a failed creation does not remove a file that
    // belongs to someone else.
    const TemporaryFile cleanup{dir, temporaryName};
    if (!write(file.get())) throw systemFailure(errno);
    // Closed by hand, because close() can still report a write error and a destructor could not
    // pass it on. release() gives up ownership first, so the descriptor is not closed twice.
    if (::close(file.release()) != 0) throw systemFailure(errno);

    const fs::path requested = directory.path / name;
    const auto placed = platform::claimFreeName(
        [&](unsigned attempt) {
            // Attempt 0 is the requested name, attempt 1 gives "report 1.pdf". The alternatives
            // are built from the requested name, so the numbers do not pile up.
            return attempt == 0 ? name : alternativeFileUrl(requested, static_cast<int>(attempt)).filename().string();
        },
        failIfExists ? 1 : alternativeNames + 1,
        [&](const std::string& candidate) {
            // Testing for a free name and taking it are one step here. A separate look beforehand
            // would leave a gap in which another process could create the file.
            return platform::renameWithoutReplacing(dir, temporaryName, candidate) ? 0 : errno;
        });
    if (!placed) {
        // An error other than EEXIST has nothing to do with the name being taken, so it is
        // reported as a system failure.
        if (placed.error != EEXIST) throw systemFailure(placed.error);
        if (failIfExists) throw TransferError::alreadyExists(requested.string());
        throw TransferError::writeFailed("no free name for '" + name + "' after " + std::to_string(alternativeNames) +
                                         " attempts");
    }
    // More than one attempt means that the requested name was taken, which the answer reports as
    // renamed.
    return StoredFile{directory.path / placed.name, placed.attempts > 1, bytes, sha256};
}

} // namespace

StoredFile store(std::string_view bytes, const TargetDirectory& directory, const std::string& name,
                 bool failIfExists) {
    return storeWritten(
        directory, name, failIfExists, [bytes](int file) { return platform::writeAndSync(file, bytes); },
        static_cast<std::int64_t>(bytes.size()), sha256Hex(bytes));
}

StoredFile store(const ApiFileBody& source, const TargetDirectory& directory, const std::string& name,
                 bool failIfExists) {
    // The digest is computed before the temporary file is created, so a source that cannot be read
    // leaves nothing in the target folder. The file is read a second time for the copy.
    const auto digest = sha256HexOf(source);
    if (!digest) throw TransferError::writeFailed("the received file changed or could not be read");
    return storeWritten(
        directory, name, failIfExists,
        [&source](int file) { return platform::copyAndSync(source.descriptor(), file, source.size()); },
        static_cast<std::int64_t>(source.size()), *digest);
}

// --- Content and save paths ----------------------------------------------------------

std::string decodeBase64Content(std::string_view text) {
    // White space is skipped, so wrapped base64 is accepted. Text that decodes to nothing is
    // reported as empty content and not as bad base64.
    auto decoded = ula::base64DecodedSkippingWhitespace(text);
    if (!decoded) throw TransferError::invalidBase64();
    if (decoded->empty()) throw TransferError::emptyContent();
    return std::move(*decoded);
}

// Despite its name this also writes: after the path has passed the checks, the bytes are stored
// there as a new file. It returns normally once the file is written, synced and closed.
void validateSavePath(std::string_view bytes, std::string_view given,
                      const std::vector<platform::AllowedRoot>& allowedRoots) {
    const std::string shown(given);
    if (!given.starts_with('/'))
        throw TransferError::invalidSavePath(shown, "must be an absolute path on " + hostText());
    // ".." is resolved before anything is checked.
    const fs::path path = fs::path(given).lexically_normal();
    const std::string fileName = path.filename().string();
    const auto folder = platform::resolvedPath(path.parent_path());
    std::error_code ec;
    // A path that ends in a slash has an empty file name and is refused here too. This check tells
    // a missing folder apart from one outside the allowed roots, which gets its own message below.
    if (fileName.empty() || !folder || !fs::is_directory(*folder, ec))
        throw TransferError::invalidSavePath(shown, "the folder does not exist on " + hostText());

    // Judged against the roots as they were opened, and walked from there
    // through directory handles: a root or a folder below it swapped for a
    // link since is not followed.
    auto place = platform::placeInOpenedRoots(path.parent_path(), allowedRoots);
    if (!place)
        throw TransferError::invalidSavePath(shown, "must lie inside a search folder or the home folder on " +
                                                        hostText());
    // The file name joins the folders for the hidden-name test alone and is taken off again,
    // because the walk below opens directories.
    place->names.push_back(fileName);
    if (place->leadsIntoHiddenName())
        throw TransferError::invalidSavePath(shown, "must not lead into a hidden folder or name a hidden file");
    place->names.pop_back();

    auto directory = std::move(place->root);
    for (const auto& name : place->names) {
        // A failed step leaves an empty handle, which ends the walk and is reported after the
        // loop.
        if (!directory) break;
        directory = platform::openSubdirectory(directory.get(), name);
    }
    if (!directory) throw TransferError::invalidSavePath(shown, "the folder does not exist on " + hostText());
    // Creation fails if the name exists, so an existing file is not overwritten, even one that
    // appeared after the checks.
    auto file = platform::createExclusive(directory.get(), fileName);
    if (!file) {
        if (errno == EEXIST) throw TransferError::invalidSavePath(shown, "a file already exists there, refusing to overwrite");
        throw systemFailure(errno);
    }
    // If writing fails, close() is not reached and the handle still owns the file. If writing
    // succeeds, a failing close() counts as a failed save as well.
    if (!platform::writeAndSync(file.get(), bytes) || ::close(file.release()) != 0) {
        // Saved before the removal below, which may set errno itself.
        const int code = errno;
        ::unlinkat(directory.get(), fileName.c_str(), 0); // our own, incomplete file
        throw systemFailure(code);
    }
}

// --- Download headers --------------------------------------------------------------

std::string mimeType(const fs::path& file) {
    // Built on the first call and then shared. The keys are lower case to match the lookup, so
    // "scan.TIFF" gives "image/tiff". An unknown extension falls back to plain binary data.
    static const std::map<std::string, std::string> types{
        {"pdf", "application/pdf"},
        {"heic", "image/heic"},
        {"eps", "application/postscript"},
        {"pcx", "image/x-pcx"},
        {"bmp", "image/bmp"},
        {"jpeg", "image/jpeg"},
        {"jpg", "image/jpeg"},
        {"png", "image/png"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"psd", "image/vnd.adobe.photoshop"},
        {"gif", "image/gif"},
        {"txt", "text/plain"},
        {"rtf", "text/rtf"},
        {"swift", "text/x-swift"},
        {"md", "text/markdown"},
        {"csv", "text/csv"},
        {"odt", "application/vnd.oasis.opendocument.text"},
        {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {"odp", "application/vnd.oasis.opendocument.presentation"},
        {"key", "application/vnd.apple.keynote"},
        {"keynote", "application/vnd.apple.keynote"},
        {"pages", "application/vnd.apple.pages"},
        {"numbers", "application/vnd.apple.numbers"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"dotx", "application/vnd.openxmlformats-officedocument.wordprocessingml.template"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12"},
    };
    const auto found = types.find(indexing::lowercasedExtension(file));
    return found == types.end() ? "application/octet-stream" : found->second;
}

std::string asciiFallbackName(std::string_view fileName) {
    std::string out;
    for (std::size_t i = 0; i < fileName.size();) {
        const auto byte = static_cast<unsigned char>(fileName[i]);
        if (byte < 0x80) {
            // Quotes and backslashes would end or escape the quoted header value, and line breaks
            // would end the header line, so they become "_".
            out += byte < 32 || byte == '"' || byte == '\\' ? '_' : static_cast<char>(byte);
            ++i;
            continue;
        }
        // One "_" for one scalar above 127: a lead byte and its continuation bytes.
        out += '_';
        // Continuation bytes have the form 10xxxxxx and are skipped, so "Übersicht.pdf" becomes
        // "_bersicht.pdf" with one underscore for two bytes.
        ++i;
        while (i < fileName.size() && (static_cast<unsigned char>(fileName[i]) & 0xC0) == 0x80) ++i;
    }
    return out;
}

// Builds a header with the name twice: plain ASCII for clients that read the simple form, and
// percent-encoded UTF-8 for those that know filename*.
std::string contentDisposition(std::string_view fileName) {
    const std::string fallback = asciiFallbackName(fileName);
    std::string encoded;
    if (ula::isValidUtf8(fileName)) {
        for (const char c : fileName) {
            if (attributeCharacters.find(c) != std::string_view::npos) {
                encoded += c;
                continue;
            }
            // The cast is needed because a negative char would give a wrong table index. For "ü",
            // bytes C3 BC, the high half of the first is 12 and the low half 3, so the result is
            // "%C3%BC".
            const auto byte = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += "0123456789ABCDEF"[byte >> 4];
            encoded += "0123456789ABCDEF"[byte & 0x0F];
        }
    } else {
        // Bytes that are not valid UTF-8 must not be labelled as such, so the ASCII name is used
        // in both places.
        encoded = fallback;
    }
    return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

// Digest of content already in memory, as 64 lower-case hex digits for the 32 bytes.
std::string sha256Hex(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return lowerHex(digest.data(), length);
}

// Digest of an open file, read in chunks of at most 1 MiB so that its size does not matter for
// memory. Returns nothing if a read fails; callers then report that the file changed or could not
// be read.
std::optional<std::string> sha256HexOf(const ApiFileBody& file) {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    // The offset grows by what was really read. With full chunks, a file of 2.5 MiB is read at
    // offsets 0, 1048576 and 2097152. An empty file skips the loop and gets the digest of no data.
    for (std::uint64_t offset = 0; offset < file.size();) {
        const auto chunk = file.read(offset, 1 << 20);
        if (!chunk) return std::nullopt;
        EVP_DigestUpdate(context.get(), chunk->data(), chunk->size());
        offset += chunk->size();
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    return lowerHex(digest.data(), length);
}

} // namespace trovix::api::DocumentFileTransfer
