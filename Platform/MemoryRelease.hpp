#pragma once
// Handing memory the program has freed back to the system.
//
// glibc keeps what a thread frees in that thread's malloc arena for its next
// allocations, and once a block of some megabytes has been freed it serves
// later ones of that size from the arenas too. After an exchange of many
// megabytes on a pool thread (an upload, a file returned inline) that memory
// would stay resident for as long as the thread lives, once per thread.

namespace platform {

/// Returns the free pages of every malloc arena to the system. Walks all
/// arenas, so call it after large work only. Any thread.
void releaseFreedMemory();

} // namespace platform
