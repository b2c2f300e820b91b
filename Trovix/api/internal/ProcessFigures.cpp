#include "Trovix/api/internal/ProcessFigures.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>

namespace trovix::api {
namespace {

double processCpuSeconds() {
    timespec ts{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// Entries of a /proc folder, or nothing when it can't be listed.
std::optional<std::int64_t> entryCount(const char* folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    return std::distance(begin(it), end(it));
}

std::optional<std::uint64_t> footprint() {
    std::ifstream status("/proc/self/status");
    if (!status) return std::nullopt;
    std::optional<std::uint64_t> anonymousKb;
    std::uint64_t swapKb = 0;
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string name;
        std::uint64_t kb = 0;
        if (!(fields >> name >> kb)) continue;
        if (name == "RssAnon:") anonymousKb = kb;
        if (name == "VmSwap:") swapKb = kb;
    }
    if (!anonymousKb) return std::nullopt;
    return (*anonymousKb + swapKb) * 1024;
}

} // namespace

ProcessFigures::ProcessFigures() : lastCpuSeconds(processCpuSeconds()), lastWallSeconds(wallSeconds()) {}

ProcessSample ProcessFigures::sample() {
    ProcessSample result;
    result.footprintBytes = footprint();
    const auto threads = entryCount("/proc/self/task");
    const double cpu = processCpuSeconds();
    const double wall = wallSeconds();
    std::lock_guard lock(mutex);
    if (threads) {
        result.threadCount = *threads;
        const double elapsed = wall - lastWallSeconds;
        if (elapsed > 0) result.cpuPercent = (cpu - lastCpuSeconds) / elapsed * 100.0;
    }
    lastCpuSeconds = cpu;
    lastWallSeconds = wall;
    return result;
}

} // namespace trovix::api
