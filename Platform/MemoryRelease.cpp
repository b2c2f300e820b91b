#include "Platform/MemoryRelease.hpp"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

int mallocArenaLimit(long processors) {
    return static_cast<int>(std::clamp(processors, 8L, 16L));
}

void configureMalloc() {
    mallopt(M_ARENA_MAX, mallocArenaLimit(::sysconf(_SC_NPROCESSORS_ONLN)));
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
}

void releaseFreedMemory() {
    malloc_trim(0);
}

bool PeriodicMemoryRelease::count(std::uint64_t units) {
    const std::uint64_t before = counted.fetch_add(units, std::memory_order_relaxed);
    if (before / every == (before + units) / every) return false;
    releaseFreedMemory();
    return true;
}

} // namespace platform
