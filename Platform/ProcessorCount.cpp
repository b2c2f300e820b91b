/*
 * Takes the smaller of two limits: the processors in the affinity mask and the tightest CPU quota
 * among the process's control groups. cgroupProcessors splits /proc/self/cgroup into lines, and
 * quotaAlong reads the quota of each named group and its ancestors. The text parsers turn quota
 * and period into whole processors. Throughout, an empty optional means "no limit", so a file that
 * can't be read or parsed drops out of the minimum.
 */
#include "Platform/ProcessorCount.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace platform {
namespace {

// Control group files hold a line or two; more is not such a file.
constexpr std::size_t maxControlFileBytes = 512;

std::optional<std::string> readSmallFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(maxControlFileBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer makes read() set the fail bit, yet the bytes did arrive;
    // gcount() says how many, and the rest of the buffer is cut off.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return text;
}

std::optional<std::int64_t> number(std::string_view text) {
    text = trimmed(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one number: "max" fails at its first character and "12x" stops early,
    // so both give nothing, while "-1" parses and is left to wholeProcessors to reject.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> wholeProcessors(std::int64_t quota, std::int64_t period) {
    if (quota <= 0 || period <= 0) return std::nullopt;
    // Rounds up: 150000 over 100000 gives 249999 / 100000 = 2, and 50000 over 100000 gives 1.
    return std::max<std::int64_t>(1, (quota + period - 1) / period);
}

// Nothing stands for "no limit", so the other value wins; it must not be taken as zero.
std::optional<std::int64_t> smaller(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

/// The quota of `group` (a path below `root`) and of every group above it.
template <typename Limit>
std::optional<std::int64_t> quotaAlong(const std::filesystem::path& root, std::string_view group, Limit limitOf) {
    std::optional<std::int64_t> least;
    // The group path starts with "/", and joining an absolute path onto root would replace root,
    // so the leading separator is removed first.
    std::filesystem::path path = std::filesystem::path(group).relative_path();
    for (;;) {
        // For the group "/a/b" this asks at root/a/b, root/a and root itself. A parent's quota
        // also binds its children, so the smallest one counts.
        least = smaller(least, limitOf(root / path));
        if (path.empty()) break;
        path = path.parent_path();
    }
    return least;
}

std::optional<std::int64_t> cgroupProcessors() {
    const auto membership = readSmallFile("/proc/self/cgroup");
    if (!membership) return std::nullopt;
    std::optional<std::int64_t> least;
    std::string_view lines = *membership;
    while (!lines.empty()) {
        const auto end = lines.find('\n');
        const std::string_view line = lines.substr(0, end);
        lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
        // "<id>:<controllers>:<path>"
        const auto first = line.find(':');
        // Only the first two colons separate fields; further ones stay part of the group path.
        const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view group = line.substr(second + 1);
        // An empty controller list marks the cgroup v2 line, as in "0::/user.slice".
        if (controllers.empty()) {
            least = smaller(least, quotaAlong("/sys/fs/cgroup", group, [](const std::filesystem::path& at) {
                                const auto text = readSmallFile(at / "cpu.max");
                                return text ? processorsOfCpuMax(*text) : std::nullopt;
                            }));
        } else if (controllers == "cpu" || controllers.starts_with("cpu,") ||
                   controllers.find(",cpu,") != std::string_view::npos || controllers.ends_with(",cpu")) {
            // The v1 folder is named after the whole list, such as "cpu,cpuacct". The test above
            // matches "cpu" as a complete entry, so "cpuset" alone doesn't qualify.
            const std::filesystem::path root = "/sys/fs/cgroup/" + std::string(controllers);
            least = smaller(least, quotaAlong(root, group, [](const std::filesystem::path& at) {
                                const auto quota = readSmallFile(at / "cpu.cfs_quota_us");
                                const auto period = readSmallFile(at / "cpu.cfs_period_us");
                                return quota && period ? processorsOfCfsQuota(*quota, *period) : std::nullopt;
                            }));
        }
    }
    return least;
}

std::int64_t affinityProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Process id 0 means the calling thread, so its own mask is what counts. If the call fails,
    // the number of online processors is used.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? online : 1;
}

} // namespace

std::optional<std::int64_t> processorsOfCpuMax(std::string_view cpuMax) {
    cpuMax = trimmed(cpuMax);
    const auto space = cpuMax.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto quota = number(cpuMax.substr(0, space));
    const auto period = number(cpuMax.substr(space + 1));
    if (!quota || !period) return std::nullopt; // "max": no limit
    return wholeProcessors(*quota, *period);
}

std::optional<std::int64_t> processorsOfCfsQuota(std::string_view quota, std::string_view period) {
    const auto q = number(quota);
    const auto p = number(period);
    if (!q || !p) return std::nullopt;
    return wholeProcessors(*q, *p);
}

std::int64_t usableProcessorCount() {
    const std::int64_t affinity = affinityProcessors();
    const auto quota = cgroupProcessors();
    // With 6 processors in the mask and a quota of 2 the result is 2; with no quota it is 6.
    return std::max<std::int64_t>(1, quota ? std::min(affinity, *quota) : affinity);
}

} // namespace platform
