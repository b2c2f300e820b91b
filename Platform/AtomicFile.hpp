#pragma once
// Crash-safe replacement of whole files.
//
// writeFileAtomically writes the bytes to a temporary file beside the target
// ("<target>.tmp-<pid>-<random>"), fsyncs it, renames it over the target and
// fsyncs the folder, so a crash at any point leaves either the old or the new
// file, never a torn one; what a crash leaves of the temporary file goes when
// its store opens again (removeLeftoverTemporaries).
// writeNewFileAtomically does the same for a file that must be new: its
// rename never replaces what is at the target, and a taken name is passed
// over for the next free one.
//
// Stores that rewrite a whole file from what they read (settings, secrets)
// must never replace a file they could not read: readFileIfPresent tells a
// missing file from an unreadable one and reads no more than its bound, and
// setAsideCorruptFile keeps a file that was read but not understood before
// anything new is written there.
// Every damaged copy is kept under a name of its own (renameAsDamagedCopy), and
// the program hears of each one (observeSetAsideFiles) to log it and tell the
// user.

#include "Platform/Clock.hpp"
#include "Platform/FreeName.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

/// Why a file could not be read or written:
///   failed    no permission, an I/O error, a full disk: it may work later
///   notAFile  a folder, a link loop, a pipe, a socket or a device is at the path
///   tooLarge  the file holds more than its reader takes
enum class FileErrorCase { failed, notAFile, tooLarge };

struct FileError : std::runtime_error {
    explicit FileError(const std::string& message, FileErrorCase errorCase = FileErrorCase::failed)
        : std::runtime_error(message), errorCase(errorCase) {}
    FileErrorCase errorCase;
};

/// The most a JSON file of ours may hold (settings, secrets, records, job and
/// progress files, colour sets). The largest, the settings with the ids of the
/// files a phone sent, stay far below it; a larger file was not written by
/// this program, and parsing it would take many times its size in memory (a
/// 100 MB file of nested arrays took 3.3 GB), so it is never parsed.
inline constexpr std::size_t maxJsonFileBytes = 4 * 1024 * 1024;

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

/// The whole file, or std::nullopt when nothing exists at `path`: the one
/// reader of files whose size is bounded. Throws FileError with notAFile for a
/// folder, a link loop or a special file (a pipe is opened without waiting
/// for a writer), tooLarge when the file holds more than `maxBytes` (no more
/// than that is read), failed when it can't be read (no permission, an I/O error).
std::optional<std::string> readFileIfPresent(const std::filesystem::path& path, std::size_t maxBytes);

/// Like writeFileAtomically, but for a new file in `folder` under the first
/// free name of `rule` (claimFreeName, at most `bound` tried): the bytes are
/// written once and moved to a name only where nothing is, so nothing is
/// ever replaced. The name they got, or why none (nothing is left behind
/// then). Throws FileError when the bytes can't be written.
FreeName writeNewFileAtomically(const std::filesystem::path& folder, const NameRule& rule, unsigned bound,
                                std::string_view bytes, mode_t mode = 0644);

/// Damaged copies of one file that get a name within the same second.
inline constexpr unsigned maxDamagedCopiesPerSecond = 1000;

/// Renames a damaged file to "<path>.corrupt-<UTC time `at`>" (yyyymmddThhmmssZ),
/// or with "-2", "-3", ... added when that name is taken, never replacing
/// anything (an earlier damaged copy stays). The suffix it got (the result's
/// name, under which its companion files are kept too), or why it was not
/// moved: an error of the rename, or the first maxDamagedCopiesPerSecond
/// names all taken.
FreeName renameAsDamagedCopy(const std::filesystem::path& path, WallTime at = std::chrono::system_clock::now());

/// A store file that was read but not understood, and where it is kept now.
struct SetAsideFile {
    std::filesystem::path file;
    std::filesystem::path keptAs;
};

/// Moves a file that was read but not understood aside
/// (renameAsDamagedCopy), reports it to the observers and returns the new
/// path. Throws FileError when it can't be moved.
std::filesystem::path setAsideCorruptFile(const std::filesystem::path& path);

/// How many of the files set aside in a process are remembered for the
/// observers that come later. They are there for the files of the start (the
/// settings read before the program observes); a process that reads damaged
/// files over and over must not keep them all.
inline constexpr std::size_t maxRememberedSetAsideFiles = 64;

/// Calls `observer` for the files set aside so far in this process (the
/// first maxRememberedSetAsideFiles of them), then for each later one, on the
/// thread that set it aside (no lock held). Returns the id for
/// stopObservingSetAsideFiles. Any thread.
std::uint64_t observeSetAsideFiles(std::function<void(const SetAsideFile&)> observer);
void stopObservingSetAsideFiles(std::uint64_t id);

/// What readStoreFile found: the decoded value (none for a missing file), and
/// where a file it did not understand was set aside.
template <class T> struct StoreFileRead {
    std::optional<T> value;
    std::optional<std::filesystem::path> setAside;
};

/// The bytes of a store file (readFileIfPresent): none for a missing file,
/// and none for what never is a file of the store (a folder, a link loop or a
/// special file at the path, a file of more than `maxBytes`), which is set
/// aside (setAsideCorruptFile) without being read further. Throws FileError
/// when the file can't be read or set aside: the caller must then never write
/// over it.
StoreFileRead<std::string> readStoreFileBytes(const std::filesystem::path& path,
                                              std::size_t maxBytes = maxJsonFileBytes);

/// Reads a store file before anything replaces it (readStoreFileBytes):
/// `decode(bytes)` gives the value, or nullopt for bytes it does not
/// understand; such a file is set aside too. Throws FileError when the file
/// can't be read or set aside: the caller must then never write over it.
template <class T, class Decode>
StoreFileRead<T> readStoreFile(const std::filesystem::path& path, Decode&& decode,
                               std::size_t maxBytes = maxJsonFileBytes) {
    auto bytes = readStoreFileBytes(path, maxBytes);
    if (!bytes.value) return {std::nullopt, std::move(bytes.setAside)};
    if (std::optional<T> value = decode(*bytes.value)) return {std::move(value), std::nullopt};
    return {std::nullopt, setAsideCorruptFile(path)};
}

/// Removes the temporary files that writes of processes no longer running
/// left in `folder` ("<name>.tmp-<pid>-<n>": a write cut short by a kill or a
/// power cut); those of running processes, this one's included, stay, and so
/// does everything that is no plain file. Stores call it when they open.
/// Nothing happens when the folder can't be read. Any thread.
void removeLeftoverTemporaries(const std::filesystem::path& folder);

} // namespace platform
