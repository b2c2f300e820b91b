#pragma once
// NetworkStatusMonitor: two flags, connected and on Wi-Fi, kept current from a
// network path source, and an optional callback for changes of the connected flag.
//
// Updates run on the monitor's serial queue "network_monitor"; the flags are
// atomics, read from any thread without waiting (a reader sees the last
// completed update or an older one). The callback runs on that queue, never on
// the main thread, and only when the connected flag changes; a change of the
// Wi-Fi flag alone doesn't call it. Both flags read false until the first path
// arrives.
//
// The real source polls the system's interfaces (getifaddrs) through a
// platform::Scheduler; tests hand in a source of their own.

#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ula {

/// One report of the network path.
struct NetworkPath {
    bool satisfied = false; ///< a usable network connection exists
    bool usesWifi = false;  ///< the path runs over a Wi-Fi interface
    bool operator==(const NetworkPath&) const = default;
};

/// Where paths come from. start() reports the current path soon after it is
/// called and then every change, each time by posting `handler` onto `queue`.
/// Once stop() has returned nothing more is posted.
class NetworkPathSource {
public:
    using Handler = std::function<void(const NetworkPath&)>;
    virtual ~NetworkPathSource() = default;
    virtual void start(platform::Executor& queue, Handler handler) = 0;
    virtual void stop() = 0;
};

/// One network interface as the polling source sees it.
struct NetworkInterfaceState {
    std::string name;
    bool upAndRunning = false;    ///< IFF_UP and IFF_RUNNING
    bool loopback = false;        ///< IFF_LOOPBACK
    bool routableAddress = false; ///< an IPv4 address or an IPv6 address outside fe80::/10
    bool wireless = false;        ///< the kernel lists it as a wireless device
};

/// The system's interfaces now, from getifaddrs and /sys/class/net.
std::vector<NetworkInterfaceState> systemNetworkInterfaces();

/// The path a set of interfaces gives: satisfied when an interface other than
/// loopback is up, running and has a routable address; on Wi-Fi when one such
/// interface is wireless.
NetworkPath networkPath(const std::vector<NetworkInterfaceState>& interfaces);

/// The real source: lists the interfaces at once and then every `interval` on
/// `scheduler` (which must outlive it), and reports the first path and every
/// path that differs from the one before. The listing runs on the queue.
class InterfacePollingPathSource final : public NetworkPathSource {
public:
    using Lister = std::function<std::vector<NetworkInterfaceState>()>;
    /// Link changes show up within this time.
    static constexpr double defaultIntervalSeconds = 2.0;

    explicit InterfacePollingPathSource(Lister lister = systemNetworkInterfaces,
                                        platform::Duration interval = platform::seconds(defaultIntervalSeconds),
                                        platform::Scheduler& scheduler = platform::Scheduler::shared());
    ~InterfacePollingPathSource() override;

    void start(platform::Executor& queue, Handler handler) override;
    void stop() override;

private:
    struct Poller;
    std::shared_ptr<Poller> poller; // shared with its pending timer and queue items
};

class NetworkStatusMonitor {
public:
    using StatusChange = std::function<void(bool connected, bool wifi)>;

    /// A monitor on the system's interfaces. It polls on the process's own
    /// scheduler, never on one a test installed for a while: monitors held by
    /// process-wide objects outlive any such scheduler.
    NetworkStatusMonitor();
    /// A monitor on `source`, which it starts at once and owns.
    explicit NetworkStatusMonitor(std::unique_ptr<NetworkPathSource> source);
    /// Stops the source; updates still queued find the monitor gone and do nothing.
    ~NetworkStatusMonitor();
    NetworkStatusMonitor(const NetworkStatusMonitor&) = delete;
    NetworkStatusMonitor& operator=(const NetworkStatusMonitor&) = delete;

    /// The process-wide monitor, created and started on first use, never released.
    static NetworkStatusMonitor& shared();

    bool connectedToInternet() const;
    bool isWifi() const;
    void setOnStatusChange(StatusChange callback);
    /// Stops the source and ends the queue's thread; the last status stays
    /// readable. Safe to call again.
    void stop();

private:
    struct State;
    static void handlePathUpdate(State& state, const NetworkPath& path);

    std::shared_ptr<State> state; // the source's handler holds it weakly
    std::unique_ptr<platform::SerialQueue> queue;
    std::unique_ptr<NetworkPathSource> source;
};

} // namespace ula
