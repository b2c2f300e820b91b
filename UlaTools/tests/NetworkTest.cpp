/*
 * Tests address parsing, the choice of the local address and the rule for being online, then the
 * monitor that turns network paths into flags and callbacks. Interface lists are built by hand, a
 * scripted source feeds the monitor, and a manual clock drives the polling source. Handlers run on
 * a queue of their own, so a test has to wait for that queue before it looks at results. The last
 * two tests use the real scheduler and interfaces of the system.
 */
#include "UlaTools/NetworkAddresses.hpp"
#include "UlaTools/NetworkStatusMonitor.hpp"

#include "TestSupport/ManualTime.hpp"
#include "TestSupport/SpinWait.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <deque>
#include <future>

namespace {

// A hand-built interface list in the shape getifaddrs returns.
class InterfaceList {
public:
    InterfaceList& add(const char* name, const char* address) {
        auto& e = entries.emplace_back();
        e.name = name;
        // IPv4 is tried first; text it refuses has to be a valid IPv6 address, or the test fails.
        if (inet_pton(AF_INET, address, &e.storage.v4.sin_addr) == 1) {
            e.storage.v4.sin_family = AF_INET;
        } else {
            EXPECT_EQ(inet_pton(AF_INET6, address, &e.storage.v6.sin6_addr), 1) << address;
            e.storage.v6.sin6_family = AF_INET6;
        }
        return *this;
    }
    // An entry without an IP address, as getifaddrs gives on Linux for the hardware address of an
    // interface.
    InterfaceList& addLinkLayer(const char* name) {
        auto& e = entries.emplace_back();
        e.name = name;
        e.storage.v4.sin_family = AF_PACKET;
        return *this;
    }
    // Links the entries at each call and not in add(), because the nodes point into this object
    // and a copied list would still point into its original. The result stays owned by this
    // object: it must not be freed and ends with it.
    const ifaddrs* head() {
        ifaddrs* next = nullptr;
        // Walking backwards lets each node point to the one after it, so the list comes out in the
        // order of the add() calls.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            it->node = {};
            it->node.ifa_next = next;
            it->node.ifa_name = it->name.data();
            it->node.ifa_addr = reinterpret_cast<sockaddr*>(&it->storage);
            next = &it->node;
        }
        return next;
    }

private:
    struct Entry {
        std::string name;
        // Both address types start with the family field, which tells the reader which one is in
        // use.
        union {
            sockaddr_in v4;
            sockaddr_in6 v6;
        } storage{};
        ifaddrs node{};
    };
    std::deque<Entry> entries; // stable addresses
};

TEST(NetworkAddressesTest, LocalIpAddressTakesTheLastEntryOfADeviceInterface) {
    struct Case {
        const char* what;
        InterfaceList list;
        std::optional<std::string> expected;
    };
    // Loopback and bridge names such as lo, docker0 and virbr0 don't count. Among the others the
    // last entry wins, whether it is IPv4 or IPv6.
    Case cases[] = {
        {"only loopback and bridges", InterfaceList().add("lo", "127.0.0.1").add("docker0", "172.17.0.1"),
         std::nullopt},
        {"link layer entries don't count", InterfaceList().addLinkLayer("eth0"), std::nullopt},
        {"wired", InterfaceList().add("lo", "127.0.0.1").add("enp3s0", "192.168.1.20"), "192.168.1.20"},
        {"IPv6 listed last wins", InterfaceList().add("wlan0", "10.0.0.5").add("wlan0", "2001:db8::5"), "2001:db8::5"},
        {"IPv4 listed last wins", InterfaceList().add("eth0", "2001:db8::5").add("eth0", "10.0.0.5"), "10.0.0.5"},
        {"later device interface wins",
         InterfaceList().add("eth0", "10.0.0.1").add("wwan0", "100.64.0.9").add("virbr0", "192.168.122.1"),
         "100.64.0.9"},
    };
    for (auto& c : cases) EXPECT_EQ(ula::localIpAddress(c.list.head()), c.expected) << c.what;
    EXPECT_EQ(ula::localIpAddress(nullptr), std::nullopt);
}

TEST(NetworkAddressesTest, Ipv6BytesAndTheMacAddressInside) {
    const auto loopback = ula::ipv6AddressBytes("::1");
    ASSERT_TRUE(loopback);
    std::array<std::uint8_t, 16> expected{};
    expected[15] = 1;
    EXPECT_EQ(*loopback, expected);

    // The last eight bytes are 02 1e c2 ff fe 12 34 56. Dropping ff fe in the middle and clearing
    // the 02 bit of the first byte leaves 00:1e:c2:12:34:56.
    EXPECT_EQ(ula::macAddress("fe80::21e:c2ff:fe12:3456"), "00:1e:c2:12:34:56");
    // Only that one bit changes in the first byte: 3a becomes 38.
    EXPECT_EQ(ula::macAddress("fe80::3a00:11ff:fe22:aabb"), "38:00:11:22:aa:bb");
    // Bytes 11 and 12 are dropped whatever they hold.
    EXPECT_EQ(ula::macAddress("fe80::21e:c2aa:bb12:3456"), "00:1e:c2:12:34:56");

    testing::internal::CaptureStdout();
    EXPECT_EQ(ula::ipv6AddressBytes("192.168.1.1"), std::nullopt);
    EXPECT_EQ(ula::macAddress("192.168.1.1"), "");
    EXPECT_EQ(ula::macAddress(""), "");
    // The explicit length keeps the zero byte and the text after it in the view. Parsing it as a C
    // string would stop at the zero and wrongly accept "::1".
    EXPECT_EQ(ula::macAddress(std::string_view("::1\0junk", 8)), "");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Failed to convert IPv6 address to bytes.\n"),
              std::string::npos);
}

TEST(NetworkAddressesTest, GroupsTextNeedsExactlyEightGroups) {
    EXPECT_EQ(ula::ipv6GroupsText("2001:DB8:0:0:0:0:2:1"), "2001:0db8:0000:0000:0000:0000:0002:0001");
    // "::" is not expanded: splitting at the colons gives five pieces, so the result is empty.
    EXPECT_EQ(ula::ipv6GroupsText("2001:db8::2:1"), "");
    // Here the split gives exactly eight pieces, and the empty one is written as 0000.
    EXPECT_EQ(ula::ipv6GroupsText("1::2:3:4:5:6:7"), "0001:0000:0002:0003:0004:0005:0006:0007");
    EXPECT_EQ(ula::ipv6GroupsText(""), "");
    EXPECT_EQ(ula::ipv6GroupsText("1:2:3:4:5:6:7:8:9"), "");
}

// Builds an interface that is not a loopback, which is the third value.
ula::NetworkInterfaceState interface(std::string name, bool up, bool routable, bool wireless = false) {
    return {std::move(name), up, false, routable, wireless};
}

TEST(NetworkAddressesTest, PathIsSatisfiedByAnUpInterfaceWithARoutableAddress) {
    // Up and with a routable address, so that only its being a loopback can keep it from counting.
    const ula::NetworkInterfaceState lo{"lo", true, true, true, false};
    using ula::NetworkPath;
    EXPECT_EQ(ula::networkPath({}), (NetworkPath{false, false}));
    EXPECT_EQ(ula::networkPath({lo}), (NetworkPath{false, false}));
    EXPECT_EQ(ula::networkPath({lo, interface("eth0", false, true)}), (NetworkPath{false, false}));
    EXPECT_EQ(ula::networkPath({lo, interface("eth0", true, false)}), (NetworkPath{false, false}));
    EXPECT_EQ(ula::networkPath({lo, interface("eth0", true, true)}), (NetworkPath{true, false}));
    // The second flag is set by a usable wireless interface, even with a wired one beside it; the
    // case below shows that a wireless one that is down doesn't set it.
    EXPECT_EQ(ula::networkPath({interface("eth0", true, true), interface("wlan0", true, true, true)}),
              (NetworkPath{true, true}));
    EXPECT_EQ(ula::networkPath({interface("eth0", true, true), interface("wlan0", false, true, true)}),
              (NetworkPath{true, false}));
}

// A path source driven by the test: report() delivers one path on the
// monitor's queue and returns when it has been handled.
class ScriptedPathSource final : public ula::NetworkPathSource {
public:
    void start(platform::Executor& q, Handler h) override {
        queue = &q;
        handler = std::move(h);
    }
    void stop() override { *stopped = true; }
    // The queue runs its work in order, so once the second task has run, the handler has finished.
    // Needs start() first, and must not be called on the queue itself, where it would wait for
    // ever.
    void report(ula::NetworkPath path) {
        queue->post([this, path] { handler(path); });
        std::promise<void> done;
        queue->post([&] { done.set_value(); });
        done.get_future().wait();
    }
    // Shared, so that a test can still read the flag after the monitor has deleted the source.
    std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);

private:
    platform::Executor* queue = nullptr;
    Handler handler;
};

struct MonitorFixture {
    MonitorFixture() {
        auto owned = std::make_unique<ScriptedPathSource>();
        // Taken before ownership moves to the monitor; the pointer is valid only as long as the
        // monitor lives.
        source = owned.get();
        monitor = std::make_unique<ula::NetworkStatusMonitor>(std::move(owned));
        monitor->setOnStatusChange([this](bool connected, bool wifi) {
            // The callback comes from the monitor's queue while the test reads on its own thread.
            std::lock_guard lock(mutex);
            calls.emplace_back(connected, wifi);
        });
    }
    std::vector<std::pair<bool, bool>> takeCalls() {
        std::lock_guard lock(mutex);
        // Empties the list, so each check sees only the calls since the one before.
        return std::exchange(calls, {});
    }
    ScriptedPathSource* source;
    std::unique_ptr<ula::NetworkStatusMonitor> monitor;
    std::mutex mutex;
    std::vector<std::pair<bool, bool>> calls;
};

TEST(NetworkStatusMonitorTest, CallbackFiresOnlyWhenTheConnectedFlagChanges) {
    MonitorFixture f;
    EXPECT_FALSE(f.monitor->connectedToInternet());
    EXPECT_FALSE(f.monitor->isWifi());

    f.source->report({true, false}); // first path on a connected machine
    EXPECT_TRUE(f.monitor->connectedToInternet());
    EXPECT_EQ(f.takeCalls(), (std::vector<std::pair<bool, bool>>{{true, false}}));

    // The Wi-Fi flag changes, but the callback depends on the connected flag alone.
    f.source->report({true, true}); // Ethernet to Wi-Fi, still connected
    EXPECT_TRUE(f.monitor->isWifi());
    EXPECT_TRUE(f.takeCalls().empty());

    f.source->report({false, false}); // offline and back
    f.source->report({true, true});
    EXPECT_EQ(f.takeCalls(), (std::vector<std::pair<bool, bool>>{{false, false}, {true, true}}));
}

TEST(NetworkStatusMonitorTest, AnOfflineFirstPathCallsNothingAndTheMonitorStopsItsSource) {
    MonitorFixture f;
    // The monitor starts as not connected, so this path changes nothing.
    f.source->report({false, false});
    EXPECT_FALSE(f.monitor->connectedToInternet());
    EXPECT_TRUE(f.takeCalls().empty());

    // Without a callback an update only moves the flags.
    f.monitor->setOnStatusChange(nullptr);
    f.source->report({true, false});
    EXPECT_TRUE(f.monitor->connectedToInternet());

    const auto stopped = f.source->stopped; // the monitor owns and deletes the source
    f.monitor.reset();
    EXPECT_TRUE(*stopped);
}

TEST(NetworkStatusMonitorTest, PollingSourceReportsTheFirstPathAndThenOnlyChanges) {
    // Has to exist before the source, whose timers must go to this clock and not run in real time.
    testsupport::ManualTime time;
    std::mutex mutex;
    std::vector<ula::NetworkInterfaceState> interfaces; // guarded by mutex
    int listings = 0;                                   // guarded by mutex
    // Called on the queue while the test changes the list, so both sides take the mutex.
    auto lister = [&] {
        std::lock_guard lock(mutex);
        ++listings;
        return interfaces;
    };
    auto setInterfaces = [&](std::vector<ula::NetworkInterfaceState> now) {
        std::lock_guard lock(mutex);
        interfaces = std::move(now);
    };
    auto listingCount = [&] {
        std::lock_guard lock(mutex);
        return listings;
    };

    platform::SerialQueue queue("network_monitor");
    std::vector<ula::NetworkPath> reported; // queue only; read after drain()
    ula::InterfacePollingPathSource source(lister, platform::seconds(2.0));
    source.start(queue, [&](const ula::NetworkPath& p) { reported.push_back(p); });
    // Waits for the first listing, which also sets the timer for the next. Without this, time
    // could move on before there is a timer to fire.
    queue.drain();
    EXPECT_EQ(reported, (std::vector<ula::NetworkPath>{{false, false}})); // offline at the start

    setInterfaces({interface("eth0", true, true)});
    time.advance(1.9);
    queue.drain();
    EXPECT_EQ(reported.size(), 1u); // not yet polled
    // Brings the total to 2.0 seconds, the polling interval.
    time.advance(0.1);
    queue.drain();
    EXPECT_EQ(reported.back(), (ula::NetworkPath{true, false}));

    time.advance(2.0); // nothing changed: no report
    queue.drain();
    EXPECT_EQ(reported.size(), 2u);
    // Listed at the start, after 2 and after 4 seconds; the last listing gave the same path and so
    // no third report.
    EXPECT_EQ(listingCount(), 3);

    setInterfaces({interface("eth0", false, true), interface("wlan0", true, true, true)});
    time.advance(2.0);
    queue.drain();
    EXPECT_EQ(reported.back(), (ula::NetworkPath{true, true}));

    source.stop();
    setInterfaces({});
    time.advance(10.0);
    queue.drain();
    EXPECT_EQ(reported.size(), 3u);
    // Still the four listings from before stop(), although five more intervals have passed.
    EXPECT_EQ(listingCount(), 4);
    // Stopping must also cancel the waiting timer, not just ignore it when it fires.
    EXPECT_EQ(time.scheduler.pending(), 0u);
}

} // namespace

namespace {

// A monitor on the system's interfaces may belong to a process-wide object
// (the feedback store's connectivity) made while a test's scheduler is
// installed; its timers must never go to that scheduler, which is gone when
// the monitor stops at the end of the process.
TEST(NetworkStatusMonitorTest, TheSystemMonitorPollsOnTheProcessSchedulerNotOnAnInstalledOne) {
    testsupport::ManualTime time;
    auto& system = platform::Scheduler::system();
    // Other objects of the process may have timers here, so the test compares with this count and
    // not with zero.
    const auto before = system.pending();
    ula::NetworkStatusMonitor monitor;
    // The first listing runs on the monitor's queue and then sets the timer of the next one.
    ASSERT_TRUE(testsupport::eventually([&] { return time.scheduler.pending() > 0 || system.pending() > before; }));
    EXPECT_EQ(time.scheduler.pending(), 0u);
    monitor.stop();
    EXPECT_EQ(system.pending(), before) << "stopping cancels its timer";
}

TEST(NetworkStatusMonitorTest, SystemInterfacesIncludeTheLoopbackWhichNeverSatisfiesThePath) {
    const auto interfaces = ula::systemNetworkInterfaces();
    // Relies on the Linux name of the loopback, the one interface a test machine can be expected
    // to have.
    const auto lo = std::find_if(interfaces.begin(), interfaces.end(), [](const auto& i) { return i.name == "lo"; });
    ASSERT_NE(lo, interfaces.end());
    EXPECT_TRUE(lo->loopback);
    EXPECT_TRUE(lo->upAndRunning);
    EXPECT_FALSE(ula::networkPath({*lo}).satisfied);
}

} // namespace
