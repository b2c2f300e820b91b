#pragma once
// Message files of the Mail folder and links that open a message in Mail.
//
// Message files are named after the message's row id in the Envelope Index,
// in decimal, with ".emlx" (complete) or ".partial.emlx" (partial). The
// walks visit the folder and every sub-folder (never through a symbolic
// link, so they stay inside it and end), skip hidden entries and look
// only at entry names; they read no file content. Nothing throws: an
// unreadable folder gives an empty map or no file. No state; any thread
// (the walks block on the file system: call them off the main thread).
//
// Every reader of a file of the Mail folder (message files, the files of
// their attachments) opens it with openMailFolderFile and reads only what it
// opened: a file, or a folder on its path, swapped for a link to a place
// outside the Mail folder is read through nothing.

#include "Platform/DirectoryHandles.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace trovix::mail {

/// Row id to message file: the complete file where one exists anywhere in
/// the tree, else the first partial file found. Regular files only, never a
/// symbolic link.
std::map<std::int64_t, std::filesystem::path> scanEmlxFiles(const std::filesystem::path& folder);
/// Opens `file`, a file below the Mail folder `mailRoot`, for reading without
/// blocking: only a regular file, itself no link, that lies inside the folder
/// by real path (platform::openInside). Invalid with errno set otherwise.
platform::UniqueFd openMailFolderFile(const std::filesystem::path& file, const std::filesystem::path& mailRoot);
/// The whole of such a file, at most `limit` bytes; false when it can't be
/// opened so or read.
bool readMailFolderFile(const std::filesystem::path& file, const std::filesystem::path& mailRoot, std::string& bytes,
                        std::size_t limit = SIZE_MAX);
/// The first "<rowid>.emlx" or "<rowid>.partial.emlx" found, in walk order.
std::optional<std::filesystem::path> findEmlxFile(std::int64_t rowid, const std::filesystem::path& folder);
/// "message://%3C<id>%3E" for a Message-ID with or without angle brackets,
/// every character but letters, marks and digits percent-encoded; nothing
/// for an id that is empty after trimming whitespace.
std::optional<std::string> messageUrl(std::string_view messageId);

} // namespace trovix::mail
