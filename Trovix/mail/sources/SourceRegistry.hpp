#pragma once
// SourceRegistry — the process-wide table of indexing sources by identity.
// The application fills it at start-up (the filesystem source and the Mail
// source); the mail indexer and the interface look sources up in it.
//
// Actor: every public method locks `mutex`; sources are handed out as shared
// references, never copies. Any thread.

#include "Trovix/mail/sources/IndexableSource.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace trovix::mail {

class SourceRegistry {
public:
    /// The process-wide registry, created on first use.
    static SourceRegistry& shared();

    /// Stores `source` under its id, replacing a source stored there.
    void registerSource(std::shared_ptr<IndexableSource> source);
    /// Removes the source stored under `id`; nothing when there is none.
    void unregister(const SourceID& id);
    /// The source stored under `id`, or nullptr.
    std::shared_ptr<IndexableSource> source(const SourceID& id) const;
    /// Every source switched on at the time of the call, in id order.
    std::vector<std::shared_ptr<IndexableSource>> enabledSources() const;
    /// Every source, in id order.
    std::vector<std::shared_ptr<IndexableSource>> allSources() const;

private:
    mutable std::mutex mutex;
    std::map<SourceID, std::shared_ptr<IndexableSource>> sources; // guarded by mutex
};

} // namespace trovix::mail
