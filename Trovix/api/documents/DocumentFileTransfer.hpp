#pragma once
// DocumentFileTransfer — the rules for moving document files into and out of
// the searchable folders through the local API and the assistant tools.
//
// Gate: the setting "apiFileTransferEnabledKey" (missing = off), read on
// every call; only the Integrations settings change it.
//
// Names (a file name and every folder name of a subpath), first broken rule wins:
//   trimmed of white space and line breaks; not empty; no "/", ":", NUL or
//   line break; not "." or ".."; not starting with "."; under 256 UTF-8 bytes.
// A file name's extension (after its last ".", lower-cased) must be one the
// index handles. A subpath is relative, split at "/" (empty pieces dropped).
//
// Storing an upload, so that nothing on disk is ever replaced and no link
// can redirect the write:
//   (1) the target directory is reached from the folder root one name at a
//       time through directory handles (openat with O_NOFOLLOW); missing
//       folders are created; a link or a file where a folder should be is
//       refused; the final directory's real location must lie in the root's;
//   (2) the bytes go to ".trx-upload-<uuid>" in that directory, created with
//       O_EXCL|O_NOFOLLOW and synced; hidden, so it is never indexed (a
//       body the server received into a temporary file is copied by the
//       kernel, never read into memory);
//   (3) it is renamed to the name without replacing (RENAME_NOREPLACE); a
//       taken name is tried as "<stem> 1.<ext>" … "<stem> 999.<ext>", or
//       refused with `alreadyExists` when the caller asks to fail;
//   (4) the temporary file is removed on every way out.
// Writing to a caller's save path (validateSavePath) is allowed only inside
// one of the given roots (the registered folders and the home folder), after
// the path is normalised and resolved, never through a hidden name, never
// over anything that exists, and through directory handles as above from
// the root opened as the folder that was chosen (platform::placeInOpenedRoots).
//
// Every message is written for an assistant: it names the problem, says what
// to do instead and, when a write was refused, ends "Nothing was written.".
// Stateless; any thread.

#include "Platform/DirectoryHandles.hpp"
#include "Platform/PathContainment.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class SettingsStore;
}

namespace trovix::api {
class ApiFileBody;
}

namespace trovix::api::DocumentFileTransfer {

/// Limits the callers pass.
inline constexpr std::int64_t restUploadLimit = 104857600;   // 100 MiB
inline constexpr std::int64_t toolUploadLimit = 10485760;    // 10 MiB
inline constexpr std::int64_t downloadLimit = 524288000;     // 500 MiB

class TransferError : public std::exception {
public:
    enum class Case {
        invalidFilename,
        invalidSubpath,
        unsupportedFileType,
        tooLarge,
        alreadyExists,
        outsideFolder,
        writeFailed,
        invalidSavePath,
        emptyContent,
        invalidBase64,
    };

    static TransferError invalidFilename(std::string name, std::string reason);
    static TransferError invalidSubpath(std::string subpath, std::string reason);
    static TransferError unsupportedFileType(std::string extension);
    static TransferError tooLarge(std::int64_t bytes, std::int64_t limit);
    static TransferError alreadyExists(std::string path);
    static TransferError outsideFolder(std::string subpath);
    static TransferError writeFailed(std::string detail);
    static TransferError invalidSavePath(std::string path, std::string reason);
    static TransferError emptyContent();
    static TransferError invalidBase64();

    Case errorCase() const { return kind; }
    /// The message of the case.
    const std::string& message() const { return text; }
    const char* what() const noexcept override { return text.c_str(); }

    friend bool operator==(const TransferError& a, const TransferError& b) {
        return a.kind == b.kind && a.text == b.text;
    }

private:
    TransferError(Case kind, std::string text) : kind(kind), text(std::move(text)) {}
    Case kind;
    std::string text;
};

struct StoredFile {
    std::filesystem::path fileUrl; ///< where the file lies, with its final name
    bool renamed = false;          ///< the final name differs from the requested one
    std::int64_t bytes = 0;
    std::string sha256;            ///< 64 lower-case hexadecimal digits

    friend bool operator==(const StoredFile&, const StoredFile&) = default;
};

/// An open directory to store into, and its path as built from the names.
struct TargetDirectory {
    platform::UniqueFd handle;
    std::filesystem::path path;
};

/// The gate setting, false when unset.
bool isEnabled(const platform::SettingsStore& settings);
/// The message of a closed gate (names this machine's host name).
std::string disabledMessage();

/// A name after the rule: the trimmed name, or the reason of the first broken rule.
struct ComponentCheck {
    std::string name;
    std::optional<std::string> reason;
};
ComponentCheck validateComponent(std::string_view name);

/// The trimmed file name to store under; throws invalidFilename or unsupportedFileType.
std::string validateFileName(std::string_view requested);
/// The folder names of a subpath (none: the folder root); throws invalidSubpath.
std::vector<std::string> validateSubpath(const std::optional<std::string>& subpath);
/// Opens (creating what is missing) the directory `names` lead to below
/// the folder `root`, opened as `rootHandle` (invalid: the folder is not
/// reachable); `subpathText` is used in messages only. Throws writeFailed,
/// outsideFolder or invalidSubpath. Folders created stay on a later failure.
TargetDirectory resolveTargetDirectory(platform::UniqueFd rootHandle, const std::filesystem::path& root,
                                       const std::vector<std::string>& names, std::string_view subpathText);
/// Stores `bytes` as `name` (validated) in `directory`; throws alreadyExists or writeFailed.
StoredFile store(std::string_view bytes, const TargetDirectory& directory, const std::string& name,
                 bool failIfExists);
/// The same for the whole of a received file (copied by the kernel, never
/// held in memory); writeFailed also when it changed since it was received.
StoredFile store(const ApiFileBody& source, const TargetDirectory& directory, const std::string& name,
                 bool failIfExists);
/// "<stem> <n>.<ext>" beside `requested` (for report.pdf and 1: report 1.pdf).
std::filesystem::path alternativeFileUrl(const std::filesystem::path& requested, int n);

/// Strict base64 (RFC 4648, "=" padding) with white space anywhere skipped,
/// decoded in one pass over the bytes (no copy of the text); throws
/// invalidBase64 at the first byte that is neither, emptyContent when no
/// byte results.
std::string decodeBase64Content(std::string_view text);
/// Writes `bytes` at `path`, which must lie inside one of `allowedRoots`;
/// throws invalidSavePath or writeFailed.
void validateSavePath(std::string_view bytes, std::string_view path,
                      const std::vector<platform::AllowedRoot>& allowedRoots);

/// The MIME type for the file's extension; "application/octet-stream" when unknown.
std::string mimeType(const std::filesystem::path& file);
/// `attachment; filename="<ASCII fallback>"; filename*=UTF-8''<percent-encoded>`.
std::string contentDisposition(std::string_view fileName);
/// Every scalar above 127, control character, '"' and '\' replaced by "_".
std::string asciiFallbackName(std::string_view fileName);
/// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);
/// The same of an open file, read chunk by chunk; nothing when it changed
/// or could not be read.
std::optional<std::string> sha256HexOf(const ApiFileBody& file);

} // namespace trovix::api::DocumentFileTransfer
