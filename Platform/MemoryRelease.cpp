#include "Platform/MemoryRelease.hpp"

#include <malloc.h>

namespace platform {

void setMemoryReturnThresholds() {
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
}

void releaseFreedMemory() {
    malloc_trim(0);
}

} // namespace platform
