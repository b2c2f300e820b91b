#pragma once
// Whether a store's copy of its whole shard, held in memory, is still the
// file's. The store's own writes drop the copy at once (noteWrite). Nothing
// but the store writes its file while the program runs, but another
// connection (a tool, another store of the same file) may: its commits show
// in "PRAGMA data_version" (otherWritersVersion), whose read transaction
// costs several times an answer from memory, so it is read again only once
// `checkInterval` has passed since it was last found unchanged: fifty
// folders of few documents hold a thousand shards, and a check of each every
// second was a tenth of the program's time while they were searched. A store
// answers from its copy while confirm() says so.
//
// Used by one thread at a time, as the store it belongs to.
//
// Every copy held whole (a full-text shard's texts and words, an OCR shard's
// lines, a folder's words) takes its bytes from one budget of the process,
// heldBytesMost: a copy that doesn't fit is not held, and its searches run
// their statements as a larger shard's do. However many folders there are,
// their copies take no more than that together; the copies held first keep
// their room until their shard is written or the copy is forgotten.

#include "Platform/Clock.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace trovix::storage {
class StatementCache;
}

namespace trovix::storage::internal {

/// "PRAGMA data_version" on the cache's connection: it changes with each
/// commit of another connection, not with the connection's own. Throws
/// SQLite::Exception.
std::int64_t otherWritersVersion(StatementCache& statements);

/// The most bytes all copies held whole take together.
inline constexpr std::size_t heldBytesMost = std::size_t{64} << 20;

/// The bytes the copies held whole take now.
std::size_t heldBytesInUse();
/// True while a copy of up to `bytes` would fit: a store reads a shard whole
/// only then.
inline bool heldRoomFor(std::size_t bytes) { return bytes <= heldBytesMost - heldBytesInUse(); }

/// `copy` as a value that counts `bytes` against the budget for as long as
/// it lives; null (the copy dropped) when they don't fit. Any thread.
template <typename T> std::shared_ptr<const T> heldWithinBudget(std::unique_ptr<T> copy, std::size_t bytes);

namespace detail {
/// Takes `bytes` of the budget; false (nothing taken) when they don't fit.
bool takeHeldBytes(std::size_t bytes);
void giveBackHeldBytes(std::size_t bytes);
} // namespace detail

template <typename T> std::shared_ptr<const T> heldWithinBudget(std::unique_ptr<T> copy, std::size_t bytes) {
    if (!copy || !detail::takeHeldBytes(bytes)) return nullptr;
    return std::shared_ptr<const T>(copy.release(), [bytes](const T* held) {
        delete held;
        detail::giveBackHeldBytes(bytes);
    });
}

class HeldCopyCheck {
public:
    /// How long a copy answers before the file is looked at again.
    static constexpr std::chrono::seconds checkInterval{10};

    explicit HeldCopyCheck(const platform::Clock& clock) : clock(clock) {}

    /// The copy was read, in the read transaction in which `othersVersion`
    /// (otherWritersVersion()) was read.
    void noteRead(std::int64_t othersVersion) {
        version = othersVersion;
        checkedAt = clock.now();
        current = true;
    }
    /// The store wrote its file: the copy is no longer its.
    void noteWrite() { current = false; }
    /// True while no write of the store's has followed the read.
    bool isCurrent() const { return current; }
    /// Until when the copy is taken for the file's without looking at it.
    platform::Instant trustedUntil() const { return checkedAt + checkInterval; }

    /// True when the copy may answer: it is current and, once the interval
    /// has passed, `othersVersion()` (otherWritersVersion() on the store's
    /// connection) is still the one read with it; otherwise the copy is
    /// dropped. `othersVersion` may throw.
    template <typename Read> bool confirm(Read&& othersVersion) {
        if (!current) return false;
        const auto now = clock.now();
        if (now - checkedAt < checkInterval) return true;
        if (othersVersion() != version) {
            current = false;
            return false;
        }
        checkedAt = now;
        return true;
    }

private:
    const platform::Clock& clock;
    bool current = false;
    std::int64_t version = 0;
    platform::Instant checkedAt;
};

} // namespace trovix::storage::internal
