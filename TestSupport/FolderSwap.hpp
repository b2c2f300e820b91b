#pragma once
// Another program (a sync tool, a script) that swaps two names over and over
// with renameat2(RENAME_EXCHANGE): a folder and a link to somewhere else, or
// two folders. Each swap is one step of the kernel, so the names are never
// missing; only what they lead to changes.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <thread>

namespace testsupport {

class FolderSwap {
public:
    /// Starts swapping `first` and `second` on a thread of its own.
    FolderSwap(std::filesystem::path first, std::filesystem::path second);
    /// Stops, and leaves both names leading where they did at the start.
    ~FolderSwap();
    FolderSwap(const FolderSwap&) = delete;
    FolderSwap& operator=(const FolderSwap&) = delete;

    /// Swaps made so far.
    std::uint64_t swaps() const { return made.load(); }

private:
    std::filesystem::path first, second;
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> made{0};
    std::thread worker;
};

} // namespace testsupport
