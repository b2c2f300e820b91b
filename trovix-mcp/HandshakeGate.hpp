#pragma once
// HandshakeGate.hpp — holds messages back while an MCP session is being set up
// (the client's initialize, or a replay after the application restarted), so
// they are posted with the new session id. Every `begin` is paired with one `end`.

#include <condition_variable>
#include <mutex>

namespace trovix::bridge {

class HandshakeGate {
public:
    void begin() {
        std::lock_guard lock(mutex);
        ++running;
    }
    void end() {
        {
            std::lock_guard lock(mutex);
            --running;
        }
        condition.notify_all();
    }
    /// Blocks while a handshake is in progress; no time limit.
    void waitUntilIdle() {
        std::unique_lock lock(mutex);
        condition.wait(lock, [this] { return running == 0; });
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    int running = 0; // guarded by mutex
};

/// begin() now, end() when the scope ends, on every path.
class HandshakeScope {
public:
    explicit HandshakeScope(HandshakeGate& g) : gate(g) { gate.begin(); }
    ~HandshakeScope() { gate.end(); }
    HandshakeScope(const HandshakeScope&) = delete;
    HandshakeScope& operator=(const HandshakeScope&) = delete;

private:
    HandshakeGate& gate;
};

} // namespace trovix::bridge
