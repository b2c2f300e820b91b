#pragma once
// Crash-safe replacement of whole files.
//
// writeFileAtomically writes the bytes to a temporary file beside the target,
// fsyncs it, renames it over the target and fsyncs the folder, so a crash at any
// point leaves either the old or the new file, never a torn one.
//
// Stores that rewrite a whole file from what they read (settings, secrets)
// must never replace a file they could not read: readFileIfPresent tells a
// missing file from an unreadable one, and setAsideCorruptFile keeps a file
// that was read but not understood before anything new is written there.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// Whether an existing file keeps its mode or gets the one asked for.
enum class ExistingFileMode { keep, replace };

/// Replaces `path` with `bytes`. `mode` applies to a newly created file, and
/// with ExistingFileMode::replace to an existing one too (private files set it
/// on every write). Throws FileError (nothing changed) on failure. Any thread;
/// two writers of one path must serialise themselves.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644,
                         ExistingFileMode existing = ExistingFileMode::keep);

/// Reads the whole file into `out`; false when it can't be read.
bool readWholeFile(const std::filesystem::path& path, std::string& out);

/// The whole file, or std::nullopt when nothing exists at `path`. Throws
/// FileError when something is there that can't be read (no permission, a
/// folder, an I/O error).
std::optional<std::string> readFileIfPresent(const std::filesystem::path& path);

/// Moves a file that was read but not understood to "<path>.corrupt",
/// replacing an older copy there. Throws FileError when it can't be moved.
void setAsideCorruptFile(const std::filesystem::path& path);

/// What readStoreFile found: the decoded value (none for a missing file), and
/// whether a file it did not understand was set aside.
template <class T> struct StoreFileRead {
    std::optional<T> value;
    bool setAside = false;
};

/// Reads a store file before anything replaces it: `decode(bytes)` gives the
/// value, or nullopt for bytes it does not understand; such a file is set
/// aside (setAsideCorruptFile). Throws FileError when the file can't be read
/// or set aside: the caller must then never write over it.
template <class T, class Decode>
StoreFileRead<T> readStoreFile(const std::filesystem::path& path, Decode&& decode) {
    const auto bytes = readFileIfPresent(path);
    if (!bytes) return {};
    if (std::optional<T> value = decode(*bytes)) return {std::move(value), false};
    setAsideCorruptFile(path);
    return {std::nullopt, true};
}

} // namespace platform
