#pragma once
// SaveGuard — one guard per image file for every save in this process. The
// single-image editors and the batch window all save through
// ImageMetadataWriter::rewrite, which holds the file's guard from before it
// opens the file until its rename is done, so two saves of one file run one
// after the other and the second changes what the first left.
//
// A file is known by the real path of its folder and its name, so two
// spellings of one folder share a guard. An entry lives only while a save
// holds or waits for it. Any thread; guards of different files don't wait
// for each other.

#include <filesystem>
#include <functional>
#include <string>

namespace trovix::metadata::internal {

class SaveGuard {
public:
    /// Holds the guard of `url`, waiting while another save holds it;
    /// `waiting` is called (no lock held) before such a wait.
    SaveGuard(const std::filesystem::path& url, const std::function<void()>& waiting);
    ~SaveGuard();
    SaveGuard(const SaveGuard&) = delete;
    SaveGuard& operator=(const SaveGuard&) = delete;

private:
    std::string key;
};

} // namespace trovix::metadata::internal
