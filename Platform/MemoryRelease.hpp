#pragma once
// Handing memory the program has freed back to the system.
//
// glibc keeps what a thread frees in that thread's malloc arena for its next
// allocations, and once a block of some megabytes has been freed it serves
// later ones of that size from the arenas too. After an exchange of many
// megabytes on a pool thread (an upload, a file returned inline) that memory
// would stay resident for as long as the thread lives, once per thread.

#include <atomic>
#include <cstdint>
#include <optional>

namespace platform {

/// The most malloc arenas the process keeps: one a processor, no fewer than 8
/// and no more than 16. glibc gives every new thread an arena of its own up to
/// eight a processor, and each reserves 64 MiB of address space: a process
/// with a hundred threads on 15 processors held several GiB of address space
/// it never used, and under an address-space limit (ulimit -v) the next
/// thread's stack found no room. With one a processor a search takes about as
/// long as with glibc's number; with eight on 15 processors, a quarter longer.
/// Under an address-space limit of `addressSpaceBytes` (RLIMIT_AS; nothing:
/// none) the arenas reserve at most an eighth of it, and at least one arena
/// is kept: at 1.5 GiB, 15 arenas would reserve 960 MiB of it and leave too
/// little for the threads and the work, so the program ended; fewer arenas
/// make it slower instead.
int mallocArenaLimit(long processors, std::optional<std::uint64_t> addressSpaceBytes = std::nullopt);

/// Configures glibc's malloc for the whole process, once at start, before
/// other threads start:
///   - at most mallocArenaLimit(online processors, address-space limit) arenas;
///   - blocks of 4 MB and more are mapped on their own (and unmapped when
///     freed), and an arena gives the free memory at its top back only beyond
///     8 MB. With the defaults (128 KB, raised by glibc only after some large
///     block was freed) every search trimmed the arenas of the threads its
///     shards ran on: SQLite frees a query's temporary tables and page caches
///     at the end of each statement, the freed top was handed back with
///     madvise, every core running the process flushed its TLB, and the next
///     query faulted the pages in again (most of a search's time over 50 small
///     folders).
void configureMalloc();

/// Returns the free pages of every malloc arena to the system. Walks all
/// arenas, so call it after large work only. Any thread.
void releaseFreedMemory();

/// releaseFreedMemory() once each time the work counted passes another
/// `every` units (documents written, say), on the thread whose count passed
/// the mark. Long work spread over many pool threads leaves every thread's
/// arena holding the peak of its own short-lived allocations, free but
/// resident (a fifth of the process while a large folder is indexed);
/// returned now and then, the resident memory stays near what is in use.
/// Thread-safe.
class PeriodicMemoryRelease {
public:
    explicit PeriodicMemoryRelease(std::uint64_t every) : every(every > 0 ? every : 1) {}

    /// Counts `units`; true when this call passed a mark and released memory.
    bool count(std::uint64_t units);

private:
    const std::uint64_t every;
    std::atomic<std::uint64_t> counted{0};
};

} // namespace platform
