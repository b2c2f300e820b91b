#pragma once
// The figures the benchmarks report: a series of timings, resident memory.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

struct Stats {
    double median;
    double p95;
};

/// The median and the 95th percentile (nearest rank) of `millis`, which must not be empty.
inline Stats statsOf(std::vector<double> millis) {
    std::sort(millis.begin(), millis.end());
    const auto at = [&](double q) {
        const auto index = static_cast<std::size_t>(std::ceil(q * static_cast<double>(millis.size()))) - 1;
        return millis[std::min(index, millis.size() - 1)];
    };
    return {at(0.5), at(0.95)};
}

/// The value of the last argument "`prefix`N" (at least 1), else `fallback`.
inline int positiveFlag(int argc, char** argv, const char* prefix, int fallback) {
    const auto length = std::strlen(prefix);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix, length) == 0) fallback = std::max(1, std::atoi(argv[i] + length));
    return fallback;
}

/// The text after the last argument's "`prefix`", else "".
inline std::string textFlag(int argc, char** argv, const char* prefix) {
    std::string value;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) value = argv[i] + std::strlen(prefix);
    return value;
}

/// The value of environment variable `name` (at least 1), else `fallback`.
inline int positiveEnv(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value ? std::max(1, std::atoi(value)) : fallback;
}

/// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when absent.
inline long statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    return -1;
}

} // namespace bench
