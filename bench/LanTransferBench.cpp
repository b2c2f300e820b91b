// LanTransferBench: the LAN transfer receiver over loopback.
//
//   LanTransferBench [--mib=N] [--peers=N [--idle | --half-hello] [--sends=K]]
//                    [--wrong-key=N [--seconds=S] [--new-phone]] [--addresses=A] [--ipv6]
//
// Starts the receiver on a free port for a shared folder in a fresh home and
// plays the phone with a pre-shared-key TLS 1.2 client in the same process.
//
// One file: the challenge, the request, then N MiB (default 2048) written
// from one 1 MiB block, then "done". Reports the throughput from "ready" to
// "done" (the goal is at least 200 MiB/s) and the peak resident memory above
// what the process held before the connection: the kernel's high-water mark
// (VmHWM), reset through /proc/self/clear_refs. The goal is at most 32 MiB:
// the file streams to disk through the session's 1 MiB buffer.
//
// Hostile peers come from A other addresses (default 1 for --peers, one each
// for --wrong-key), each connection from the next address in turn:
// 127.1.0.1, 127.1.0.2, … or, with --ipv6, fd00:117::1, fd00:117::2, … of
// one /64 (the benchmark then runs in a network namespace of its own, as
// root, with that prefix routed to lo).
//
// With --peers: N plain TCP connections that never start a handshake (with
// --half-hello: that send the first bytes of a ClientHello and no more), each
// opened again as soon as the receiver closes it (with --idle: opened once
// and held). While they are there the phone sends K small files (default 10)
// one after another. Reports the phone's time from connecting to "ready"
// (median and slowest of the sends that got there), the sends that did not,
// and the receiver's CPU while the phone sent (user and system time of this
// process per second of wall time, in percent of one core). The goal: every
// send gets through, and none waits for its handshake to start longer than a
// handshake may take (5 s), whatever the peers hold.
//
// With --wrong-key: N clients that offer the folder's identity with a wrong
// key, each again as soon as its handshake failed, for S seconds (default
// 10), while the phone sends a small file each second: from the address
// that proved the key with the big send, or with --new-phone from a new
// address each time (127.0.3.x). Reports the receiver's CPU (as above), the
// failed handshakes a second (counted by the clients) and the phone's time
// to "ready". The goal: under 50 % of a core whatever N and A, and the
// proven phone through within the 5 s of a handshake.
//
// The hostile peers run in a child process, so the CPU figures are the
// receiver's alone.
//
// The CTest smoke run sends 64 MiB and walks both hostile runs briefly;
// figures come from a run by hand, e.g.
//   build/bench/LanTransferBench --mib=2048
//   build/bench/LanTransferBench --mib=1 --peers=300 --addresses=8
//   build/bench/LanTransferBench --mib=1 --peers=300 --addresses=6000 --half-hello
//   build/bench/LanTransferBench --mib=1 --peers=200 --addresses=25 --idle
//   build/bench/LanTransferBench --mib=1 --wrong-key=32 --addresses=6000
//   build/bench/LanTransferBench --mib=1 --wrong-key=32 --addresses=6000 --ipv6
// Flags of the benchmark library (--benchmark_*) are accepted and ignored.

#include "BenchStats.hpp"
#include "TestSupport/ForkedChild.hpp"
#include "TestSupport/PskTlsClient.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/mobile/LanTransferReceiver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace trovix::mobile;
using Clock = std::chrono::steady_clock;

constexpr const char* folderNumber = "4711";
constexpr const char* folderToken = "bench token";

bool hasFlag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0) return true;
    return false;
}

/// Seconds of CPU (user and system) this process has used.
double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// CPU in percent of one core between two points.
struct CpuWatch {
    double cpu = cpuSeconds();
    Clock::time_point wall = Clock::now();
    double percent() const {
        const double elapsed = std::chrono::duration<double>(Clock::now() - wall).count();
        return elapsed > 0 ? 100.0 * (cpuSeconds() - cpu) / elapsed : 0.0;
    }
};

/// The `index`-th hostile address: 127.1.0.1, 127.1.0.2, … (250 to each
/// third byte) or fd00:117::1, fd00:117::2, … within one /64.
std::string hostileAddress(int index, bool ipv6) {
    char text[64];
    if (ipv6) std::snprintf(text, sizeof text, "fd00:117::%x", index + 1);
    else std::snprintf(text, sizeof text, "127.1.%d.%d", index / 250 % 250, 1 + index % 250);
    return text;
}

/// Blocks until the other side closes `fd` (or it fails), then closes it.
void holdUntilClosed(int fd) {
    char byte;
    while (::recv(fd, &byte, 1, 0) > 0) {
    }
    ::close(fd);
}

struct Hostile {
    int peers = 0;
    int addresses = 1;
    bool idle = false;
    bool halfHello = false;
    bool ipv6 = false;
    int wrongKey = 0;
    /// Counted by the child, read by the parent (shared memory).
    std::atomic<long>* failedHandshakes = nullptr;
    std::atomic<long>* connections = nullptr;
};

/// The first bytes of a TLS ClientHello: a handshake record header that
/// announces more than ever comes.
constexpr unsigned char halfClientHello[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03};

/// The child's part: the hostile peers against `port` until the parent's end
/// of `control` closes.
[[noreturn]] void runHostile(const Hostile& hostile, std::uint16_t port, int control) {
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::thread> threads;
    std::atomic<int> nextAddress{0};
    const auto anotherAddress = [&] { return hostileAddress(nextAddress++ % hostile.addresses, hostile.ipv6); };
    for (int i = 0; i < hostile.peers; ++i)
        threads.emplace_back([&] {
            do {
                const int fd = testsupport::PskTlsClient::connectFrom(port, anotherAddress());
                if (fd < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                ++*hostile.connections;
                if (hostile.halfHello) (void)::send(fd, halfClientHello, sizeof halfClientHello, MSG_NOSIGNAL);
                holdUntilClosed(fd);
            } while (!hostile.idle);
        });
    const auto identity = lanFolderIdentity(folderNumber);
    const auto wrongKey = lanFolderKey("not the folder's token");
    for (int i = 0; i < hostile.wrongKey; ++i)
        threads.emplace_back([&] {
            while (true) {
                try {
                    testsupport::PskTlsClient client(port, anotherAddress());
                    ++*hostile.connections;
                    if (!client.handshake(identity, wrongKey)) ++*hostile.failedHandshakes;
                } catch (const std::exception&) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
    char byte;
    while (::read(control, &byte, 1) > 0) {
    }
    std::_Exit(0); // the peers' connections go with the process
}

/// The phone's send of a small file: seconds from connecting to "ready", or
/// nothing when it did not get there.
std::optional<double> timeToReady(std::uint16_t port, const std::string& name, const std::string& from = "127.0.0.1") {
    const auto identity = lanFolderIdentity(folderNumber);
    const auto key = lanFolderKey(folderToken);
    const auto started = Clock::now();
    try {
        testsupport::PskTlsClient phone(port, from);
        if (!phone.handshake(identity, key)) return std::nullopt;
        const auto nonceText = phone.read(lanNonceLength);
        if (!nonceText) return std::nullopt;
        LanNonce nonce{};
        std::copy(nonceText->begin(), nonceText->end(), nonce.begin());
        const std::string bytes = "bytes of " + name;
        const LanTransferRequest request{1, identity, bytes.size(), name,
                                         lanAuthenticationCode(key, nonce, identity, bytes.size(), name)};
        phone.write(lanFrame(request.encode()));
        const auto ready = phone.readFrame();
        if (!ready || LanTransferResponse::decode(*ready) != LanTransferResponse::ready()) return std::nullopt;
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        phone.write(bytes);
        if (!phone.readFrame()) return std::nullopt;
        return seconds;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int sendOneFile(LanTransferReceiver& receiver, const std::filesystem::path& shared, int mebibytes) {
    const auto identity = lanFolderIdentity(folderNumber);
    const auto key = lanFolderKey(folderToken);
    const auto size = static_cast<std::uint64_t>(mebibytes) * 1048576;
    std::string block(1048576, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 31) & 0xFF);

    std::ofstream("/proc/self/clear_refs") << "5";
    const long startKilobytes = bench::statusKilobytes("VmRSS");
    testsupport::PskTlsClient phone(receiver.readyPort().value());
    if (!phone.handshake(identity, key)) {
        std::fprintf(stderr, "handshake failed\n");
        return 1;
    }
    const auto nonceText = phone.read(lanNonceLength).value();
    LanNonce nonce{};
    std::copy(nonceText.begin(), nonceText.end(), nonce.begin());
    const LanTransferRequest request{1, identity, size, "bench.bin",
                                     lanAuthenticationCode(key, nonce, identity, size, "bench.bin")};
    phone.write(lanFrame(request.encode()));
    const auto ready = phone.readFrame();
    if (!ready || LanTransferResponse::decode(*ready) != LanTransferResponse::ready()) {
        std::fprintf(stderr, "no ready response\n");
        return 1;
    }
    const auto started = Clock::now();
    for (int i = 0; i < mebibytes; ++i) phone.write(block);
    const auto done = phone.readFrame();
    const auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const double growth = static_cast<double>(bench::statusKilobytes("VmHWM") - startKilobytes) / 1024.0;
    const auto response = done ? LanTransferResponse::decode(*done) : std::nullopt;
    if (!response || response->bytes != size || std::filesystem::file_size(shared / "bench.bin") != size) {
        std::fprintf(stderr, "transfer failed\n");
        return 1;
    }
    std::printf("%d MiB over loopback: %.2f s, %.0f MiB/s (goal: at least 200), "
                "peak resident memory +%.1f MiB (goal: at most 32)\n",
                mebibytes, seconds, mebibytes / seconds, growth);
    return 0;
}

/// The phone's sends: times to "ready" and how many did not get there.
struct Sends {
    std::vector<double> millis;
    int failed = 0;
    void add(std::optional<double> seconds) {
        if (seconds) millis.push_back(*seconds * 1000.0);
        else ++failed;
    }
    void print(int sends) const {
        std::printf("%d of %d sends got to \"ready\"", sends - failed, sends);
        if (!millis.empty())
            std::printf(", median %.0f ms, slowest %.0f ms", bench::statsOf(millis).median,
                        *std::max_element(millis.begin(), millis.end()));
        std::printf(" (goal: all, none waiting more than the 5000 ms of a handshake)");
    }
};

} // namespace

int main(int argc, char** argv) {
    const int mebibytes = bench::positiveFlag(argc, argv, "--mib=", 2048);
    Hostile hostile;
    hostile.peers = bench::textFlag(argc, argv, "--peers=").empty() ? 0 : bench::positiveFlag(argc, argv, "--peers=", 1);
    hostile.idle = hasFlag(argc, argv, "--idle");
    hostile.halfHello = hasFlag(argc, argv, "--half-hello");
    hostile.ipv6 = hasFlag(argc, argv, "--ipv6");
    hostile.wrongKey =
        bench::textFlag(argc, argv, "--wrong-key=").empty() ? 0 : bench::positiveFlag(argc, argv, "--wrong-key=", 1);
    hostile.addresses = bench::positiveFlag(argc, argv, "--addresses=", hostile.peers > 0 ? 1 : std::max(1, hostile.wrongKey));
    const int sends = bench::positiveFlag(argc, argv, "--sends=", 10);
    const int seconds = bench::positiveFlag(argc, argv, "--seconds=", 10);
    const bool newPhone = hasFlag(argc, argv, "--new-phone");
    if (hostile.ipv6 && !testsupport::enterNetworkOfItsOwn("fd00:117::/64")) {
        std::fprintf(stderr, "--ipv6 needs a network namespace of its own: root and iproute2\n");
        return 1;
    }

    void* shared =
        ::mmap(nullptr, 2 * sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return 1;
    hostile.failedHandshakes = new (shared) std::atomic<long>(0);
    hostile.connections = new (static_cast<std::atomic<long>*>(shared) + 1) std::atomic<long>(0);

    // The child is made before the receiver starts a thread: it only plays peers.
    int control[2] = {-1, -1};
    pid_t child = -1;
    if (hostile.peers > 0 || hostile.wrongKey > 0) {
        if (::pipe(control) != 0) return 1;
        child = ::fork();
        if (child < 0) return 1;
        if (child == 0) {
            ::close(control[1]);
            std::uint16_t port = 0;
            if (::read(control[0], &port, sizeof port) != sizeof port) std::_Exit(1);
            runHostile(hostile, port, control[0]);
        }
        ::close(control[0]);
    }

    testsupport::TempHome home;
    const auto sharedFolder = home.scratch() / "Shared";
    std::filesystem::create_directories(sharedFolder);
    LanTransferReceiver::Environment environment;
    environment.log = [](const std::string&) {};
    LanTransferReceiver receiver(std::move(environment));
    receiver.updateFolders({{sharedFolder, folderNumber, folderToken}});
    receiver.waitUntilIdle();
    const std::uint16_t port = receiver.readyPort().value();

    int status = sendOneFile(receiver, sharedFolder, mebibytes);

    if (child > 0) {
        if (::write(control[1], &port, sizeof port) != sizeof port) return 1;
        const char* from = hostile.ipv6 ? "IPv6 addresses of one /64" : "addresses";
        if (hostile.peers > 0) {
            // Until the peers hold what they will hold (at most three seconds).
            const auto until = Clock::now() + std::chrono::seconds(3);
            while (Clock::now() < until &&
                   receiver.sessionCount() + receiver.waitingCount() < static_cast<std::size_t>(hostile.peers))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::size_t held = receiver.sessionCount() + receiver.waitingCount();
            const long connectionsBefore = hostile.connections->load();
            CpuWatch cpu;
            Sends phone;
            for (int i = 0; i < sends; ++i) {
                phone.add(timeToReady(port, "phone-" + std::to_string(i) + ".pdf"));
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            const double percent = cpu.percent();
            const double elapsed = std::chrono::duration<double>(Clock::now() - cpu.wall).count();
            std::printf("%d %s%s connections from %d %s (%zu held, %.0f made a second): ", hostile.peers,
                        hostile.idle ? "idle" : "re-opening", hostile.halfHello ? " half-hello" : "",
                        hostile.addresses, from, held,
                        static_cast<double>(hostile.connections->load() - connectionsBefore) / elapsed);
            phone.print(sends);
            std::printf("; receiver CPU %.0f %%\n", percent);
            if (phone.failed == sends) status = 1;
        }
        if (hostile.wrongKey > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const long failedBefore = hostile.failedHandshakes->load();
            CpuWatch cpu;
            Sends phone;
            const auto start = Clock::now();
            for (int i = 0; Clock::now() - start < std::chrono::seconds(seconds); ++i) {
                const auto sendStart = Clock::now();
                // A phone from an address that proved the key before (the
                // big send's), or with --new-phone one from a new address each time.
                phone.add(timeToReady(port, "during-" + std::to_string(i) + ".pdf",
                                      newPhone ? "127.0.3." + std::to_string(1 + i % 250) : "127.0.0.1"));
                std::this_thread::sleep_until(sendStart + std::chrono::seconds(1));
            }
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            const double percent = cpu.percent();
            const double rate = static_cast<double>(hostile.failedHandshakes->load() - failedBefore) / elapsed;
            std::printf("%d wrong-key clients from %d %s for %d s: receiver CPU %.0f %% (goal: under 50), "
                        "%.0f failed handshakes a second; %s phone: ",
                        hostile.wrongKey, hostile.addresses, from, seconds, percent, rate,
                        newPhone ? "a new" : "the proven");
            phone.print(static_cast<int>(phone.millis.size()) + phone.failed);
            std::printf("\n");
        }
        ::close(control[1]);
        int childStatus = 0;
        ::waitpid(child, &childStatus, 0);
    }
    return status;
}
