#pragma once
// Files handed in for a later draft: in memory, 30 minutes, 20 MiB each and
// 60 MiB pending in all, used up by the first draft that names them (whether
// it succeeds or not). Expired entries are dropped at every access; there is
// no timer. One process-wide instance; every operation holds one lock, so
// the limits hold and an upload goes to one draft only, however many
// requests run at once.

#include "Platform/Clock.hpp"

#include <cstdint>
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
    /// The unexpired entry of the (trimmed) id; does not use it up.
    std::optional<Entry> entry(const std::string& id);
    /// Removes and returns the entries in the order of `ids`; uploadNotFound
    /// for the first missing one, and then removes none.
    std::vector<Entry> take(const std::vector<std::string>& ids);

private:
    void purgeLocked();

    const platform::Clock& clock;
    std::mutex lock;
    std::map<std::string, Entry> entries;
};

} // namespace trovix::mail
