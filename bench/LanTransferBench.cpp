// LanTransferBench: the LAN transfer receiver over loopback.
//
//   LanTransferBench [--mib=N] [--peers=N --addresses=A [--idle] [--sends=K]]
//                    [--wrong-key=N [--seconds=S]]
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
// With --peers: N plain TCP connections from A other loopback addresses
// (127.0.1.1, 127.0.1.2, …) that never start a handshake, each opened again
// as soon as the receiver closes it (with --idle: opened once and held).
// While they are there the phone sends K small files (default 10) one after
// another. Reports the phone's time from connecting to "ready" (median and
// slowest of the sends that got there), the sends that did not, and the
// receiver's CPU while the phone sent (user and system time of this process
// per second of wall time, in percent of one core). The goal: every send gets
// through, and none waits for its handshake to start longer than a
// handshake may take (5 s), whatever the peers hold.
//
// With --wrong-key: N clients, each from an address of its own (127.0.2.1, …),
// that offer the folder's identity with a wrong key, each again as soon as
// its handshake failed, for S seconds (default
// 10). Reports the receiver's CPU (as above) and its failed handshakes a
// second. The goal: a few percent of a core, whatever N.
//
// The hostile peers run in a child process, so the CPU figures are the
// receiver's alone.
//
// The CTest smoke run sends 64 MiB and walks both hostile runs briefly;
// figures come from a run by hand, e.g.
//   build/bench/LanTransferBench --mib=2048
//   build/bench/LanTransferBench --mib=1 --peers=300 --addresses=8
//   build/bench/LanTransferBench --mib=1 --peers=200 --addresses=25 --idle
//   build/bench/LanTransferBench --mib=1 --wrong-key=16
// Flags of the benchmark library (--benchmark_*) are accepted and ignored.

#include "BenchStats.hpp"
#include "TestSupport/PskTlsClient.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/mobile/LanTransferReceiver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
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

/// A TCP connection to 127.0.0.1:`port` from `from`; -1 when it can't be made.
int plainConnection(std::uint16_t port, const std::string& from) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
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
    int wrongKey = 0;
};

/// The child's part: the hostile peers against `port` until the parent's end
/// of `control` closes.
[[noreturn]] void runHostile(const Hostile& hostile, std::uint16_t port, int control) {
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::thread> threads;
    for (int i = 0; i < hostile.peers; ++i)
        threads.emplace_back([&, i] {
            const std::string from = "127.0.1." + std::to_string(1 + i % hostile.addresses);
            do {
                const int fd = plainConnection(port, from);
                if (fd < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                holdUntilClosed(fd);
            } while (!hostile.idle);
        });
    const auto identity = lanFolderIdentity(folderNumber);
    const auto wrongKey = lanFolderKey("not the folder's token");
    for (int i = 0; i < hostile.wrongKey; ++i)
        threads.emplace_back([&, i] {
            const std::string from = "127.0.2." + std::to_string(1 + i);
            while (true) {
                try {
                    testsupport::PskTlsClient client(port, from);
                    client.handshake(identity, wrongKey);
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
std::optional<double> timeToReady(std::uint16_t port, const std::string& name) {
    const auto identity = lanFolderIdentity(folderNumber);
    const auto key = lanFolderKey(folderToken);
    const auto started = Clock::now();
    try {
        testsupport::PskTlsClient phone(port);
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

} // namespace

int main(int argc, char** argv) {
    const int mebibytes = bench::positiveFlag(argc, argv, "--mib=", 2048);
    Hostile hostile;
    hostile.peers = bench::textFlag(argc, argv, "--peers=").empty() ? 0 : bench::positiveFlag(argc, argv, "--peers=", 1);
    hostile.addresses = bench::positiveFlag(argc, argv, "--addresses=", 1);
    hostile.idle = hasFlag(argc, argv, "--idle");
    hostile.wrongKey =
        bench::textFlag(argc, argv, "--wrong-key=").empty() ? 0 : bench::positiveFlag(argc, argv, "--wrong-key=", 1);
    const int sends = bench::positiveFlag(argc, argv, "--sends=", 10);
    const int seconds = bench::positiveFlag(argc, argv, "--seconds=", 10);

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
    const auto shared = home.scratch() / "Shared";
    std::filesystem::create_directories(shared);
    std::atomic<long> failedHandshakes{0};
    LanTransferReceiver::Environment environment;
    environment.log = [&](const std::string& line) {
        if (line.rfind("[LAN] transfer failed: TLS handshake", 0) == 0) ++failedHandshakes;
    };
    LanTransferReceiver receiver(std::move(environment));
    receiver.updateFolders({{shared, folderNumber, folderToken}});
    receiver.waitUntilIdle();
    const std::uint16_t port = receiver.readyPort().value();

    int status = sendOneFile(receiver, shared, mebibytes);

    if (child > 0) {
        if (::write(control[1], &port, sizeof port) != sizeof port) return 1;
        if (hostile.peers > 0) {
            // Until the peers hold what they will hold (at most three seconds).
            const auto until = Clock::now() + std::chrono::seconds(3);
            while (Clock::now() < until &&
                   receiver.sessionCount() + receiver.waitingCount() < static_cast<std::size_t>(hostile.peers))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::size_t held = receiver.sessionCount() + receiver.waitingCount();
            CpuWatch cpu;
            std::vector<double> times;
            int failed = 0;
            for (int i = 0; i < sends; ++i) {
                if (const auto time = timeToReady(port, "phone-" + std::to_string(i) + ".pdf"))
                    times.push_back(*time * 1000.0);
                else
                    ++failed;
            }
            const double percent = cpu.percent();
            std::printf("%d %s connections from %d addresses (%zu held): %d of %d sends got to \"ready\"",
                        hostile.peers, hostile.idle ? "idle" : "re-opening", hostile.addresses, held,
                        sends - failed, sends);
            if (!times.empty()) {
                const auto stats = bench::statsOf(times);
                std::printf(", median %.0f ms, slowest %.0f ms", stats.median,
                            *std::max_element(times.begin(), times.end()));
            }
            std::printf(" (goal: all, none waiting more than the 5000 ms of a handshake); receiver CPU %.0f %%\n",
                        percent);
            if (failed == sends) status = 1;
        }
        if (hostile.wrongKey > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const long failedBefore = failedHandshakes.load();
            CpuWatch cpu;
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            const double percent = cpu.percent();
            const double rate = static_cast<double>(failedHandshakes.load() - failedBefore) / seconds;
            std::printf("%d wrong-key clients for %d s: receiver CPU %.0f %% (goal: a few), "
                        "%.0f failed handshakes a second\n",
                        hostile.wrongKey, seconds, percent, rate);
        }
        ::close(control[1]);
        int childStatus = 0;
        ::waitpid(child, &childStatus, 0);
    }
    return status;
}
