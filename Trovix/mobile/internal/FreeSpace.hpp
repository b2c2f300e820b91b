#pragma once
// FreeSpace — whether a file from the phone or the sync server fits on the
// volume of the shared folder it goes to, with room kept beside it so the
// user's own saves don't fail for want of space; private to the mobile module.

#include <cstdint>
#include <optional>

namespace trovix::mobile::detail {

/// Bytes an unprivileged writer may still use on the volume of the open
/// directory `directory`; nothing when that can't be read.
std::optional<std::uint64_t> freeSpaceOf(int directory);

/// A file of `size` bytes fits into `available` with `reserve` left over; an
/// unknown `available` counts as room, a size that can't be added to the
/// reserve within 2^63 - 1 as none.
bool fitsWithReserve(std::optional<std::uint64_t> available, std::uint64_t size, std::uint64_t reserve);

} // namespace trovix::mobile::detail
