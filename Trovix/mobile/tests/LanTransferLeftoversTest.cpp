// A file sent over the local network into a shared folder whose file system
// has no O_TMPFILE (refused here as FUSE folders refuse it) is received into
// a named staging file; the receiver is killed mid-transfer in a forked
// child. While a transfer still holds its staging file, a start of the sync
// poller leaves it; once the receiver is gone, the next start removes it, and
// what earlier versions left under their own name.
#include "Trovix/mobile/LanTransferReceiver.hpp"
#include "Trovix/mobile/tests/SyncPollerFixture.hpp"

#include "TestSupport/PskTlsClient.hpp"
#include "TestSupport/UnnamedFilesRefused.hpp"

#include <csignal>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace trovix::mobile::testing {
namespace {

namespace fs = std::filesystem;

/// Kills the child `pid` (a receiver) and reaps it, at the latest on the way out.
struct KilledChild {
    pid_t pid = -1;
    void kill() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
    ~KilledChild() { kill(); }
};

class LanTransferLeftoversTest : public SyncPollerFixture {
protected:
    /// The hidden files below the shared folder, with their sizes.
    std::map<std::string, std::uintmax_t> hiddenFiles() const {
        std::map<std::string, std::uintmax_t> found;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.path().filename().string().front() == '.' && entry.is_regular_file())
                found[fs::relative(entry.path(), root).string()] = entry.file_size();
        return found;
    }
    /// One start of the poller; its one-shot catch-up, which sweeps the
    /// folder first, runs to its end.
    void startAndSweep() {
        makePoller().startPolling({item});
        poller->stopPolling();
        settle();
    }
};

TEST_F(LanTransferLeftoversTest, AKilledTransferLeavesAStagingFileTheNextStartRemoves) {
    const std::string earlier = ".0f8fad5b-d9cb-469f-a165-70867728950e.lan-transfer";
    writeFile("Scans/" + earlier, std::string(1000, 'e'));
    writeFile("Scans/.keep", "mine");
    platform::SettingsStore::standard().set("FileSyncPoller_scanBackfillDone_v2_7", true);

    int ports[2];
    ASSERT_EQ(::pipe(ports), 0);
    KilledChild receiver{::fork()};
    ASSERT_GE(receiver.pid, 0);
    if (receiver.pid == 0) {
        ::close(ports[0]);
        try {
            testsupport::refuseUnnamedFiles();
            LanTransferReceiver::Environment quiet;
            quiet.log = [](const std::string&) {};
            quiet.freeSpace = [](const fs::path&) { return std::optional<std::uint64_t>(); };
            LanTransferReceiver receiving(std::move(quiet));
            receiving.updateFolders({item});
            receiving.waitUntilIdle();
            const std::uint16_t port = receiving.readyPort().value_or(0);
            if (::write(ports[1], &port, sizeof port) != sizeof port) ::_exit(2);
            ::pause(); // receives until it is killed
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(ports[1]);
    std::uint16_t port = 0;
    ASSERT_EQ(::read(ports[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    ::close(ports[0]);
    ASSERT_NE(port, 0);

    const std::string identity = lanFolderIdentity("7");
    const LanFolderKey key = lanFolderKey("token-7");
    constexpr std::size_t size = 4 << 20, sent = 1 << 20;
    testsupport::PskTlsClient phone(port);
    ASSERT_TRUE(phone.handshake(identity, key));
    const auto challenge = phone.read(lanNonceLength);
    ASSERT_TRUE(challenge);
    LanNonce nonce{};
    std::copy(challenge->begin(), challenge->end(), nonce.begin());
    phone.write(lanFrame(LanTransferRequest{1, identity, size, "Scans/big.pdf",
                                            lanAuthenticationCode(key, nonce, identity, size, "Scans/big.pdf")}
                             .encode()));
    const auto ready = phone.readFrame();
    ASSERT_TRUE(ready);
    ASSERT_EQ(LanTransferResponse::decode(*ready), LanTransferResponse::ready());
    phone.write(std::string(sent, 'b'));
    // The staging file beside the ones planted holds what arrived so far.
    const auto staging = [&]() -> std::optional<std::string> {
        for (const auto& [name, bytes] : hiddenFiles())
            if (name != "Scans/" + earlier && name != "Scans/.keep" && bytes >= sent / 2) return name;
        return std::nullopt;
    };
    ASSERT_TRUE(testsupport::eventually([&] { return staging().has_value(); }))
        << "the transfer is received into a named file";
    const std::string live = *staging();

    // A start while the transfer runs leaves the file it writes.
    startAndSweep();
    EXPECT_TRUE(hiddenFiles().contains(live));
    EXPECT_FALSE(hiddenFiles().contains("Scans/" + earlier));

    receiver.kill();
    ASSERT_TRUE(hiddenFiles().contains(live)) << "the kill left it";

    startAndSweep();
    EXPECT_EQ(hiddenFiles(), (std::map<std::string, std::uintmax_t>{{"Scans/.keep", 4}}));
    EXPECT_FALSE(fs::exists(root / "Scans" / "big.pdf"));
}

} // namespace
} // namespace trovix::mobile::testing
