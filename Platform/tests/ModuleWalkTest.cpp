// The walk over the loaded objects allocates nothing while the loader reports
// them: an allocator that walks the stack (a heap profiler's) would wait there
// for the loader's lock, which the walk holds.

#include "Platform/CrashHandler/CrashDump.hpp"

#include <gtest/gtest.h>

#include <link.h>

#include <cstdlib>
#include <new>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {
thread_local bool countAllocations = false;
thread_local int allocations = 0;
} // namespace

// The sanitizers bring their own allocation functions; elsewhere these count
// what this thread allocates while counting is on. (They pair malloc with
// free, which the compiler can't see through its own new and delete.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (countAllocations) ++allocations;
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

TEST(ModuleWalkTest, TheLoaderIsWalkedWithoutAllocatingAndGivesTheLoadedModules) {
    platform::crash::internal::ModuleWalk walk(512, 512 * 256);
    countAllocations = true;
    ::dl_iterate_phdr(&platform::crash::internal::ModuleWalk::note, &walk);
    countAllocations = false;
    EXPECT_EQ(allocations, 0);
    ASSERT_FALSE(walk.overflowed());

    auto walked = walk.modules();
    const auto loaded = platform::crash::loadedModules();
    ASSERT_FALSE(walked.empty());
    walked.front().path = loaded.front().path; // the program's own name is filled in afterwards
    EXPECT_EQ(walked, loaded);
    // The program and the C library carry build IDs, written as hexadecimal.
    EXPECT_EQ(loaded.front().buildID.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_FALSE(loaded.front().buildID.empty());
}
#endif

TEST(ModuleWalkTest, AWalkWithTooLittleRoomStopsAndSaysSo) {
    platform::crash::internal::ModuleWalk walk(1, 1 << 16);
    ::dl_iterate_phdr(&platform::crash::internal::ModuleWalk::note, &walk);
    EXPECT_TRUE(walk.overflowed());
    EXPECT_LE(walk.modules().size(), 1u);
    // loadedModules makes more room then and lists every object.
    EXPECT_GT(platform::crash::loadedModules().size(), 1u);
}
