// Periodic release of freed memory: a release at each mark the counted work
// passes, however the counts arrive, and exactly one per mark when threads
// count at once. And malloc as the program configures it: a process with many
// threads keeps few arenas, fewer under an address-space limit.
#include "Platform/MemoryRelease.hpp"

#include "TestSupport/ForkedChild.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::PeriodicMemoryRelease;

TEST(PeriodicMemoryReleaseTest, ReleasesWhenACountPassesAMark) {
    struct Case {
        std::uint64_t every;
        std::vector<std::uint64_t> counts;
        std::vector<bool> released;
    };
    const std::vector<Case> cases = {
        {10, {3, 3, 3, 3}, {false, false, false, true}},
        {10, {10, 10, 1}, {true, true, false}},
        {10, {9, 1, 9, 0, 1}, {false, true, false, false, true}},
        {10, {25, 4, 1}, {true, false, true}}, // a count passing two marks releases once
        {0, {1, 1}, {true, true}},             // nothing is counted as less than one unit a mark
    };
    for (const auto& c : cases) {
        PeriodicMemoryRelease release(c.every);
        for (std::size_t i = 0; i < c.counts.size(); ++i)
            EXPECT_EQ(release.count(c.counts[i]), c.released[i]) << "every " << c.every << ", count " << i;
    }
}

TEST(PeriodicMemoryReleaseTest, ThreadsCountingAtOnceReleaseOncePerMark) {
    PeriodicMemoryRelease release(100);
    std::atomic<int> releases{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i)
                if (release.count(1)) ++releases;
        });
    threads.clear();
    EXPECT_EQ(releases.load(), 20);
}

/// The malloc arenas of this process, as malloc_info() lists them.
int mallocArenas() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    ::malloc_info(0, out);
    std::fclose(out);
    const std::string info(text, size);
    std::free(text);
    int arenas = 0;
    for (auto at = info.find("<heap nr="); at != std::string::npos; at = info.find("<heap nr=", at + 1)) ++arenas;
    return arenas;
}

/// The address-space limit of this process (RLIMIT_AS), nothing for none.
std::optional<std::uint64_t> addressSpaceLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return limit.rlim_cur;
}

TEST(ConfigureMallocTest, ArenasFollowTheProcessorsAndFitAnAddressSpaceLimit) {
    constexpr std::uint64_t mebibyte = 1024 * 1024;
    const struct Case {
        long processors;
        std::optional<std::uint64_t> addressSpace;
        int arenas;
    } cases[] = {{2, std::nullopt, 8},         {15, std::nullopt, 15},     {64, std::nullopt, 16},
                 {15, 8192 * mebibyte, 15},    {15, 1536 * mebibyte, 3},   {15, 1024 * mebibyte, 2},
                 {15, 512 * mebibyte, 1},      {15, 64 * mebibyte, 1},     {64, 1ull << 40, 16}};
    for (const auto& c : cases)
        EXPECT_EQ(platform::mallocArenaLimit(c.processors, c.addressSpace), c.arenas)
            << c.processors << " processors, " << (c.addressSpace ? *c.addressSpace / mebibyte : 0) << " MiB";
}

TEST(ConfigureMallocTest, ManyThreadsAllocatingAtOnceShareABoundedNumberOfArenas) {
    // In a child: the setting binds the whole process. Arenas the test
    // process made before stay; the threads must add none beyond the bound,
    // with and without an address-space limit (a 2 GiB one allows four).
    for (const bool limited : {false, true}) {
    SCOPED_TRACE(limited);
    testsupport::runInForkedChild([&] {
        if (limited) {
            const rlimit limit{2ull << 30, 2ull << 30};
            ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
        }
        platform::configureMalloc();
        const int limit = platform::mallocArenaLimit(::sysconf(_SC_NPROCESSORS_ONLN), addressSpaceLimit());
        const int before = mallocArenas();
        constexpr int threadCount = 40;
        std::latch allocated(threadCount);
        std::vector<std::jthread> threads;
        for (int t = 0; t < threadCount; ++t)
            threads.emplace_back([&] {
                auto* block = static_cast<volatile char*>(std::malloc(4096));
                block[0] = 1; // kept: an allocation the compiler may not leave out
                allocated.arrive_and_wait(); // all hold an arena at once
                std::free(const_cast<char*>(block));
            });
        threads.clear();
        EXPECT_LE(mallocArenas(), std::max(before, limit)) << "arenas before: " << before;
    });
    }
}

} // namespace
