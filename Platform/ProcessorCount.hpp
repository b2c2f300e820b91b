#pragma once
// How many processors this process may run on at once: the processors of its
// affinity mask (taskset, a container's cpuset), limited by the CPU quota of
// its control group and of the groups above it (cgroup v2 `cpu.max`, cgroup v1
// `cpu.cfs_quota_us` / `cpu.cfs_period_us`), a quota rounded up to whole
// processors. Worker pools are sized from it: a process pinned to 6 of 15
// processors runs 6 workers side by side, not 14.
//
// The control group files are read through /proc/self/cgroup; each read is
// bounded (a few hundred bytes), and a file that is missing or unreadable
// sets no limit. Any thread; nothing is cached.

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

/// At least 1.
std::int64_t usableProcessorCount();

/// The whole processors a cgroup v2 `cpu.max` text allows ("max 100000": none;
/// "150000 100000": 2), nothing for no limit or a text that is not one.
std::optional<std::int64_t> processorsOfCpuMax(std::string_view cpuMax);
/// The same for cgroup v1's quota and period texts (a quota of -1: no limit).
std::optional<std::int64_t> processorsOfCfsQuota(std::string_view quota, std::string_view period);

} // namespace platform
