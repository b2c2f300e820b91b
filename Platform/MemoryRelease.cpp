/*
 * Bounds how much freed memory glibc's malloc keeps: limits set once for the process, then a trim
 * of all arenas whenever a shared work counter crosses a mark.
 */
#include "Platform/MemoryRelease.hpp"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

namespace {

// What glibc reserves of the address space for each arena but the first
// (HEAP_MAX_SIZE on 64-bit systems).
constexpr std::uint64_t arenaReservationBytes = 64ull * 1024 * 1024;

} // namespace

int mallocArenaLimit(long processors, std::optional<std::uint64_t> addressSpaceBytes) {
    const auto arenas = std::clamp(processors, 8L, 16L);
    if (!addressSpaceBytes) return static_cast<int>(arenas);
    // A limit of 1.5 GiB leaves 192 MiB for arenas, so 3 fit. Below 512 MiB none fits and the
    // clamp raises the result to 1.
    const auto fitting = static_cast<long>(std::min<std::uint64_t>(*addressSpaceBytes / 8 / arenaReservationBytes, 16));
    return static_cast<int>(std::clamp(fitting, 1L, arenas));
}

void configureMalloc() {
    std::optional<std::uint64_t> addressSpace;
    if (rlimit limit{}; ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        addressSpace = limit.rlim_cur;
    mallopt(M_ARENA_MAX, mallocArenaLimit(::sysconf(_SC_NPROCESSORS_ONLN), addressSpace));
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
}

void releaseFreedMemory() {
    malloc_trim(0);
}

bool PeriodicMemoryRelease::count(std::uint64_t units) {
    const std::uint64_t before = counted.fetch_add(units, std::memory_order_relaxed);
    // With marks every 100, going from 90 to 110 changes the quotient from 0 to 1 and releases.
    // Crossing several marks in one call still releases once.
    if (before / every == (before + units) / every) return false;
    releaseFreedMemory();
    return true;
}

} // namespace platform
