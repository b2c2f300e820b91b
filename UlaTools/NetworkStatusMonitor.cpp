// NetworkStatusMonitor.cpp — the connected/Wi-Fi flags and the interface poller
// that feeds them.
#include "UlaTools/NetworkStatusMonitor.hpp"

#include "Platform/Shutdown.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

namespace ula {

// ---- interfaces --------------------------------------------------------------

std::vector<NetworkInterfaceState> systemNetworkInterfaces() {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) return {};
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, &::freeifaddrs);
    std::map<std::string, NetworkInterfaceState> byName;
    for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
        if (!entry->ifa_name) continue;
        auto& state = byName[entry->ifa_name];
        state.name = entry->ifa_name;
        state.upAndRunning = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
        state.loopback = entry->ifa_flags & IFF_LOOPBACK;
        if (!entry->ifa_addr) continue;
        if (entry->ifa_addr->sa_family == AF_INET) {
            state.routableAddress = true;
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            if (!IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) state.routableAddress = true;
        }
    }
    std::vector<NetworkInterfaceState> out;
    for (auto& [name, state] : byName) {
        std::error_code ec;
        state.wireless = std::filesystem::exists("/sys/class/net/" + name + "/wireless", ec);
        out.push_back(std::move(state));
    }
    return out;
}

NetworkPath networkPath(const std::vector<NetworkInterfaceState>& interfaces) {
    NetworkPath path;
    for (const auto& i : interfaces) {
        if (i.loopback || !i.upAndRunning || !i.routableAddress) continue;
        path.satisfied = true;
        path.usesWifi = path.usesWifi || i.wireless;
    }
    return path;
}

// ---- polling source ------------------------------------------------------------

// Actor: `mutex` guards the fields marked so; it is never held while the lister
// or the handler runs. `last` is touched only by polls, which run one at a time
// on the queue.
struct InterfacePollingPathSource::Poller : std::enable_shared_from_this<Poller> {
    Poller(Lister l, platform::Duration i, platform::Scheduler& s) : lister(std::move(l)), interval(i), scheduler(s) {}

    const Lister lister;
    const platform::Duration interval;
    platform::Scheduler& scheduler;
    std::mutex mutex;
    platform::Executor* queue = nullptr;    // guarded by mutex
    Handler handler;                        // guarded by mutex
    bool running = false;                   // guarded by mutex
    platform::Scheduler::TimerId timer = 0; // guarded by mutex
    std::optional<NetworkPath> last;        // queue only

    // Scheduler thread: hands the listing to the queue.
    void tick() {
        std::lock_guard lock(mutex);
        if (!running) return;
        queue->post([self = shared_from_this()] { self->poll(); });
    }

    // Queue: lists, reports a new path, schedules the next listing.
    void poll() {
        Handler report;
        {
            std::lock_guard lock(mutex);
            if (!running) return;
            report = handler;
        }
        const NetworkPath path = networkPath(lister());
        if (path != last) {
            last = path;
            report(path);
        }
        std::lock_guard lock(mutex);
        if (running)
            timer = scheduler.after(interval, [weak = weak_from_this()] {
                if (auto self = weak.lock()) self->tick();
            });
    }
};

InterfacePollingPathSource::InterfacePollingPathSource(Lister lister, platform::Duration interval,
                                                       platform::Scheduler& scheduler)
    : poller(std::make_shared<Poller>(std::move(lister), interval, scheduler)) {}

InterfacePollingPathSource::~InterfacePollingPathSource() {
    stop();
}

void InterfacePollingPathSource::start(platform::Executor& queue, Handler handler) {
    std::lock_guard lock(poller->mutex);
    if (poller->running) return;
    poller->queue = &queue;
    poller->handler = std::move(handler);
    poller->running = true;
    poller->queue->post([self = poller] { self->poll(); });
}

void InterfacePollingPathSource::stop() {
    std::lock_guard lock(poller->mutex);
    poller->running = false;
    if (poller->timer) poller->scheduler.cancel(poller->timer);
    poller->timer = 0;
}

// ---- monitor -------------------------------------------------------------------

// `connected` and `wifi` are atomics written by updates on the queue and by the
// setters; `callbackMutex` guards `callback` and is never held while it runs.
struct NetworkStatusMonitor::State {
    std::atomic<bool> connected{false};
    std::atomic<bool> wifi{false};
    mutable std::mutex callbackMutex;
    StatusChange callback; // guarded by callbackMutex
};

NetworkStatusMonitor::NetworkStatusMonitor()
    : NetworkStatusMonitor(std::make_unique<InterfacePollingPathSource>(
          systemNetworkInterfaces, platform::seconds(InterfacePollingPathSource::defaultIntervalSeconds),
          platform::Scheduler::system())) {}

NetworkStatusMonitor::NetworkStatusMonitor(std::unique_ptr<NetworkPathSource> pathSource)
    : state(std::make_shared<State>()), queue(std::make_unique<platform::SerialQueue>("network_monitor")),
      source(std::move(pathSource)) {
    source->start(*queue, [weak = std::weak_ptr<State>(state)](const NetworkPath& path) {
        if (auto s = weak.lock()) handlePathUpdate(*s, path);
    });
}

NetworkStatusMonitor::~NetworkStatusMonitor() {
    source->stop();
    state.reset(); // queued updates now find the monitor gone
    queue.reset(); // runs what is left, then joins
}

NetworkStatusMonitor& NetworkStatusMonitor::shared() {
    static NetworkStatusMonitor* monitor = [] {
        auto* m = new NetworkStatusMonitor; // never released: read until the end
        platform::registerProcessWorker([m] { m->stop(); });
        return m;
    }();
    return *monitor;
}

void NetworkStatusMonitor::stop() {
    source->stop();
    queue->stop();
}

void NetworkStatusMonitor::handlePathUpdate(State& s, const NetworkPath& path) {
    const bool previous = s.connected.load();
    s.connected = path.satisfied;
    s.wifi = path.usesWifi;
    if (path.satisfied == previous) return;
    StatusChange callback;
    {
        std::lock_guard lock(s.callbackMutex);
        callback = s.callback;
    }
    if (callback) callback(path.satisfied, path.usesWifi);
}

bool NetworkStatusMonitor::connectedToInternet() const {
    return state->connected.load();
}
bool NetworkStatusMonitor::isWifi() const {
    return state->wifi.load();
}

void NetworkStatusMonitor::setOnStatusChange(StatusChange callback) {
    std::lock_guard lock(state->callbackMutex);
    state->callback = std::move(callback);
}

} // namespace ula
