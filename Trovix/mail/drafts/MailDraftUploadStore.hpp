#pragma once
// Files handed in for a later draft: in memory, 30 minutes, 20 MiB each and
// 60 MiB pending in all, used up by the first draft that names them (whether
// it succeeds or not). Expired entries are dropped at every access; there is
// no timer. One process-wide instance; every operation holds one lock, so
// the limits hold and an upload goes to one draft only, however many
// requests run at once.

#include "Platform/Clock.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace trovix::mail {

class MailDraftUploadStore {
public:
    struct Entry {
        std::string id; ///< "att-" and a random lower-case UUID
        std::string filename;
        std::shared_ptr<const std::string> data; ///< shared, never copied
        platform::WallTime expires;
    };

    static constexpr std::int64_t perUploadLimit = 20971520;
    static constexpr std::int64_t pendingLimit = 62914560;
    static constexpr int lifetimeSeconds = 1800;

    explicit MailDraftUploadStore(const platform::Clock& clock = platform::Clock::system()) : clock(clock) {}

    static MailDraftUploadStore& shared();

    /// Checks the name (trimmed), emptiness and both limits; throws
    /// MailDraftError and then stores nothing.
    Entry store(std::string data, const std::string& filename);
    /// The same checks for an upload of `size` bytes before it is received:
    /// throws what store() would throw now (it may still refuse later, when
    /// others were stored meanwhile).
    void check(std::int64_t size, const std::string& filename);
    /// Stores the `size` bytes that `read` returns (from a file received
    /// before; it must return exactly that many or throw), checked as
    /// store() does. `read` runs under the lock and only when they fit, so
    /// uploads arriving at once never hold more than the limits in memory; a
    /// `read` that throws stores nothing.
    Entry store(std::int64_t size, const std::string& filename, const std::function<std::string()>& read);
    /// The unexpired entry of the (trimmed) id; does not use it up.
    std::optional<Entry> entry(const std::string& id);
    /// Removes and returns the entries in the order of `ids`; uploadNotFound
    /// for the first missing one, and then removes none.
    std::vector<Entry> take(const std::vector<std::string>& ids);

private:
    void purgeLocked();
    /// Throws uploadsTooLargeTotal when `size` more bytes don't fit beside the pending ones.
    void checkPendingLocked(std::int64_t size);

    const platform::Clock& clock;
    std::mutex lock;
    std::map<std::string, Entry> entries;
};

} // namespace trovix::mail
