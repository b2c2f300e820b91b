// LanTransferBench: one file sent to the LAN transfer receiver over loopback.
//
//   LanTransferBench [--mib=N]
//
// Starts the receiver on a free port for a shared folder in a fresh home and
// plays the phone with a pre-shared-key TLS 1.2 client in the same process:
// the challenge, the request, then N MiB (default 2048) written from one
// 1 MiB block, then "done". Reports the throughput from "ready" to "done"
// (the goal is at least 200 MiB/s) and the peak resident memory above what
// the process held before the connection: the kernel's high-water mark
// (VmHWM), reset through /proc/self/clear_refs. The goal is at most 32 MiB:
// the file streams to disk through the session's 1 MiB buffer.
//
// The CTest smoke run sends 64 MiB; figures come from a run by hand:
// `build/bench/LanTransferBench`.
// Flags of the benchmark library (--benchmark_*) are accepted and ignored.

#include "BenchStats.hpp"
#include "TestSupport/PskTlsClient.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/mobile/LanTransferReceiver.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    using namespace trovix::mobile;
    const int mebibytes = bench::positiveFlag(argc, argv, "--mib=", 2048);
    testsupport::TempHome home;
    const auto shared = home.scratch() / "Shared";
    std::filesystem::create_directories(shared);

    LanTransferReceiver::Environment environment;
    environment.log = [](const std::string&) {};
    LanTransferReceiver receiver(std::move(environment));
    receiver.updateFolders({{shared, "4711", "bench token"}});
    receiver.waitUntilIdle();
    const auto identity = lanFolderIdentity("4711");
    const auto key = lanFolderKey("bench token");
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
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < mebibytes; ++i) phone.write(block);
    const auto done = phone.readFrame();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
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
