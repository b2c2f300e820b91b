#pragma once
// What a store can find at the path of its file that never is a file of the
// store: a link loop, a folder, a pipe, a link to a folder, and a file that
// holds a JSON object but more bytes than any JSON file of ours. Stores set
// each of them aside, unparsed, and go on without it; the tests of the stores
// and of the program run through this one table.

#include <filesystem>
#include <functional>
#include <vector>

namespace testsupport {

struct NotAStoreFile {
    const char* what;
    /// Puts it at `path`, making the folders above it.
    std::function<void(const std::filesystem::path& path)> make;
    /// Whether `kept`, where it was set aside to, holds it (a link to itself
    /// names its old place then).
    std::function<bool(const std::filesystem::path& kept)> isKeptAs;
};

const std::vector<NotAStoreFile>& notAStoreFiles();

} // namespace testsupport
