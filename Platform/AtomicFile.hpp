#pragma once
// Crash-safe replacement of whole files.
//
// writeFileAtomically writes the bytes to a temporary file beside the target,
// fsyncs it, renames it over the target and fsyncs the folder, so a crash at any
// point leaves either the old or the new file, never a torn one.

#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <sys/types.h>

namespace platform {

struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// Replaces `path` with `bytes`. `mode` applies to a newly created file; an
/// existing file keeps its mode. Throws FileError (nothing changed) on failure.
/// Any thread; two writers of one path must serialise themselves.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

/// Reads the whole file into `out`; false when it can't be read.
bool readWholeFile(const std::filesystem::path& path, std::string& out);

} // namespace platform
