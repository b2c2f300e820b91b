/*
 * Measures the free bytes of a volume and decides, without letting a sum overflow, whether a file
 * may go there.
 */
#include "Trovix/mobile/internal/FreeSpace.hpp"

#include <sys/statvfs.h>

#include <limits>

namespace trovix::mobile::detail {

std::optional<std::uint64_t> freeSpaceOf(int directory) {
    struct statvfs info {};
    if (::fstatvfs(directory, &info) != 0) return std::nullopt;
    return std::uint64_t(info.f_bavail) * std::uint64_t(info.f_frsize);
}

bool fitsWithReserve(std::optional<std::uint64_t> available, std::uint64_t size, std::uint64_t reserve) {
    constexpr auto limit = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    // Subtracting from the limit keeps size + reserve below from wrapping; free space of exactly
    // that sum is refused.
    if (reserve > limit || size > limit - reserve) return false;
    return !available || *available > size + reserve;
}

} // namespace trovix::mobile::detail
