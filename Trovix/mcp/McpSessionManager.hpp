#pragma once
// McpSessionManager — the MCP sessions of one endpoint, in memory only.
//
// An initialize creates a session; its id (a random version 4 UUID from the
// system's cryptographic source, 36 characters, upper-case hex) travels in
// the Mcp-Session-Id header. A session is live until it has been idle for
// `timeout` seconds (3600): every accepted POST that names it touches it.
// (1) isValid never changes anything: a stale session stays in the map and is
//     refused, until the next createSession sweeps it out or it is removed.
// (2) No timer sweeps the map.
// Log lines (mcpLog): "Session erstellt: ", "Session entfernt: ",
// "Session abgelaufen: ", each followed by the id's first 8 characters and "…".
//
// Actor: every public method takes `mutex` once; logging happens after the
// lock is released. Any thread.

#include "Platform/Clock.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace trovix::mcp {

class McpSessionManager {
public:
    struct McpSession {
        std::string id;
        platform::Instant createdAt;
        platform::Instant lastActivity;
    };

    static constexpr double defaultTimeout = 3600;

    /// A manager without sessions on `clock`, which must outlive it.
    explicit McpSessionManager(const platform::Clock& clock, double timeout = defaultTimeout);

    /// Sweeps expired sessions, then stores a new one; returns its id.
    std::string createSession();
    /// True when `id` names a session idle for less than `timeout`.
    bool isValid(const std::optional<std::string>& id) const;
    /// Sets the session's last activity to now; nothing for an unknown id.
    void touch(const std::string& id);
    /// Removes the session (nothing to remove is no error) and logs it either way.
    void removeSession(const std::string& id);
    /// Removes every session idle for `timeout` or longer.
    void removeExpiredSessions();

private:
    bool expired(const McpSession& session, platform::Instant now) const;

    const platform::Clock& clock;
    const platform::Duration timeout;
    mutable std::mutex mutex;
    std::map<std::string, McpSession> sessions; // guarded by mutex
};

} // namespace trovix::mcp
