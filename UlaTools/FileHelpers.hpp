#pragma once
// File attributes: dates, size, type identifier, display name, hidden
// extension and the kind of an item, plus PosixError, the error the throwing
// file operations of UlaTools report.
//
// Getters never throw. The date getters and the setters print a failure on
// standard output as one line and give nothing. Attributes describe the item
// itself: a symbolic link is not followed.

#include "Platform/Clock.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace ula {

/// A failed system call: the error number and the system's message for it.
class PosixError : public std::system_error {
public:
    explicit PosixError(int code);
    PosixError(int code, const std::string& what);
};

/// The error for `code` with the system's message text as its description.
PosixError posixError(int code);

/// Block size for fileSizeInBlocks.
inline constexpr std::int64_t fileBlockSize = 8192;

/// Modification date; nothing (and a printed line) when it can't be read.
std::optional<platform::WallTime> fileModificationDate(const std::filesystem::path& url);
/// Creation date: the birth time where the file system records it, else the
/// modification date; nothing (and a printed line) when it can't be read.
std::optional<platform::WallTime> fileCreationDate(const std::filesystem::path& url);
/// Size in bytes; 0 when it can't be read.
std::int64_t fileSize(const std::filesystem::path& url);
/// fileSize / fileBlockSize rounded up; 0 for an empty or unreadable file.
std::int64_t fileSizeInBlocks(const std::filesystem::path& url);
/// Sets the modification date; a failure is printed.
void setFileModificationDate(const std::filesystem::path& url, platform::WallTime date);
/// Linux file systems keep the birth time themselves and offer no way to set
/// it; this prints that failure and changes nothing.
void setFileCreationDate(const std::filesystem::path& url, platform::WallTime date);

/// The uniform type identifier for the item's extension ("public.mp3",
/// "com.adobe.pdf", "public.folder", "public.data" for unknown files);
/// nothing when no item exists at the path.
std::optional<std::string> typeIdentifier(const std::filesystem::path& url);
/// True when typeIdentifier is "public.mp3".
bool isMP3(const std::filesystem::path& url);
/// The name to show for the item (its last path component); nothing when no
/// item exists at the path.
std::optional<std::string> localizedName(const std::filesystem::path& url);
/// Whether the item's extension is hidden in displays; kept in the extended
/// attribute user.trovix.hiddenExtension. False when unknown.
bool hasHiddenExtension(const std::filesystem::path& url);
/// Sets or clears the hidden-extension flag; failures are ignored.
void setHasHiddenExtension(const std::filesystem::path& url, bool hidden);

/// True when the item itself is a regular file (a link is not followed).
bool isRegularFile(const std::filesystem::path& url);
/// True when the item is a symbolic link.
bool isSymbolicLink(const std::filesystem::path& url);

} // namespace ula
