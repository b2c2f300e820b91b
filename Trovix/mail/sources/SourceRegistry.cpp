// The table of indexing sources — see SourceRegistry.hpp.
#include "Trovix/mail/sources/SourceRegistry.hpp"

namespace trovix::mail {

SourceRegistry& SourceRegistry::shared() {
    // The language makes this initialisation happen once, even when several threads call first.
    static SourceRegistry registry;
    return registry;
}

void SourceRegistry::registerSource(std::shared_ptr<IndexableSource> source) {
    // The id is copied before `source` is moved from in the call below; `source` must not be null.
    const auto id = source->id();
    std::lock_guard lock(mutex);
    sources.insert_or_assign(id, std::move(source));
}

void SourceRegistry::unregister(const SourceID& id) {
    std::lock_guard lock(mutex);
    sources.erase(id);
}

std::shared_ptr<IndexableSource> SourceRegistry::source(const SourceID& id) const {
    std::lock_guard lock(mutex);
    const auto found = sources.find(id);
    // The reference is copied under the lock, so the caller's source outlives a later
    // unregister().
    return found == sources.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<IndexableSource>> SourceRegistry::enabledSources() const {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<IndexableSource>> enabled;
    for (const auto& [id, source] : sources)
        if (source->isEnabled()) enabled.push_back(source);
    return enabled;
}

std::vector<std::shared_ptr<IndexableSource>> SourceRegistry::allSources() const {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<IndexableSource>> all;
    // SourceID compares the kind first, so filesystem sources precede Mail sources whatever their
    // identifiers.
    for (const auto& [id, source] : sources) all.push_back(source);
    return all;
}

} // namespace trovix::mail
