/*
 * Keeps sessions in a map by id and decides by idle time whether one is live. createSession sweeps
 * out the stale ones before adding its own, and touch restarts the idle time that isValid
 * measures. The public methods lock the mutex themselves, so none may be called while it is held;
 * expired takes no lock and runs under the caller's.
 */
#include "Trovix/mcp/McpSessionManager.hpp"

#include "Trovix/mcp/McpLog.hpp"
#include "UlaTools/Uuid.hpp"

#include <vector>

namespace trovix::mcp {

McpSessionManager::McpSessionManager(const platform::Clock& clock, double timeout)
    : clock(clock), timeout(platform::seconds(timeout)) {}

// Reaching the timeout already counts as expired: with 3600 seconds, 3599 idle is live and 3600 is
// not.
bool McpSessionManager::expired(const McpSession& session, platform::Instant now) const {
    return now - session.lastActivity >= timeout;
}

std::string McpSessionManager::createSession() {
    removeExpiredSessions();
    const std::string id = ula::Uuid::random().toString();
    {
        std::lock_guard lock(mutex);
        const platform::Instant now = clock.now();
        sessions.insert_or_assign(id, McpSession{id, now, now});
    }
    mcpLog("Session erstellt: " + sessionPrefix(id));
    return id;
}

bool McpSessionManager::isValid(const std::optional<std::string>& id) const {
    if (!id) return false;
    std::lock_guard lock(mutex);
    auto it = sessions.find(*id);
    return it != sessions.end() && !expired(it->second, clock.now());
}

// Doesn't look at expiry: a stale session still in the map becomes live again, so ask isValid
// first.
void McpSessionManager::touch(const std::string& id) {
    std::lock_guard lock(mutex);
    if (auto it = sessions.find(id); it != sessions.end()) it->second.lastActivity = clock.now();
}

void McpSessionManager::removeSession(const std::string& id) {
    {
        std::lock_guard lock(mutex);
        sessions.erase(id);
    }
    mcpLog("Session entfernt: " + sessionPrefix(id));
}

void McpSessionManager::removeExpiredSessions() {
    std::vector<std::string> removed;
    {
        std::lock_guard lock(mutex);
        const platform::Instant now = clock.now();
        for (auto it = sessions.begin(); it != sessions.end();) {
            if (expired(it->second, now)) {
                // The id is copied before erase destroys the entry that holds it.
                removed.push_back(it->first);
                it = sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const std::string& id : removed) mcpLog("Session abgelaufen: " + sessionPrefix(id));
}

} // namespace trovix::mcp
