// The LAN transfer receiver against a phone played by a pre-shared-key TLS
// client on loopback: files stored in a temporary shared folder, every refusal
// and drop, names that clash, the watchdogs on the manual clock, and the
// folder set's restarts.
#include "Trovix/mobile/LanTransferReceiver.hpp"

#include "TestSupport/ForkedChild.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/PskTlsClient.hpp"
#include "TestSupport/SpinWait.hpp"
#include "TestSupport/StandInSyncServer.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <iostream>
#include <set>

namespace trovix::mobile::testing {
namespace {

namespace fs = std::filesystem;
using testsupport::PskTlsClient;

// The receiver gets this id and token as they are, while the client side derives identity and key
// from them, so a handshake passes when both ends derive alike.
constexpr const char* lanTestFolderId = "4711";
constexpr const char* lanTestFolderToken = "token-of-the-folder";

/// Every file and folder below `root`, hidden ones included, as relative paths.
std::set<std::string> lanTreeOf(const fs::path& root) {
    std::set<std::string> out;
    // The iterator does not descend into linked folders, and fs::relative resolves links: a link
    // in Shared to Outside appears as the single entry "../Outside".
    for (const auto& entry : fs::recursive_directory_iterator(root))
        out.insert(fs::relative(entry.path(), root).string());
    return out;
}

// A file that cannot be opened reads as an empty string, so a test that expects empty content has
// to check separately that the file exists.
std::string lanContentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs one receiver with one shared folder. The environment's callbacks fill the fields under the
// mutex while test bodies read them, so a test that looks at those fields during a transfer has to
// lock too.
class LanTransferReceiverTest : public ::testing::Test {
protected:
    // Both folders exist before the receiver hears of the shared one, and the wait at the end lets
    // the listener come up, so that port() has a value from a test's first line on.
    LanTransferReceiverTest() {
        fs::create_directories(shared);
        fs::create_directories(outside);
        LanTransferReceiver::Environment environment;
        // On this clock the receiver's time-outs, back-offs and summaries come due when a test
        // calls time.advance(), not as real time passes.
        environment.scheduler = &time.scheduler;
        environment.log = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
        // Nothing stands for a free space that is not known. Most uploads here run that way and
        // succeed, so an unknown value alone refuses no ordinary file.
        environment.freeSpace = [this](const fs::path&) -> std::optional<std::uint64_t> {
            std::lock_guard lock(mutex);
            return freeSpace;
        };
        environment.onReceived = [this](const fs::path& file, const fs::path& root) {
            std::lock_guard lock(mutex);
            received.emplace_back(file, root);
        };
        receiver = std::make_unique<LanTransferReceiver>(std::move(environment));
        receiver->updateFolders({{shared, lanTestFolderId, lanTestFolderToken}});
        receiver->waitUntilIdle();
    }
    ~LanTransferReceiverTest() override {
        // The receiver goes before the log is printed, because the loop below reads the lines
        // without the lock.
        receiver.reset();
        if (HasFailure())
            for (const auto& line : lines) std::cerr << line << "\n";
    }

    // Throws when there is no listener, which ends the test there instead of letting it connect to
    // port 0.
    std::uint16_t port() const { return receiver->readyPort().value(); }
    std::unique_ptr<PskTlsClient> connected() {
        // A failed handshake is recorded as a failure, yet the client is still returned, so the
        // first sign of trouble may be followed by others from the caller.
        auto client = std::make_unique<PskTlsClient>(port());
        EXPECT_TRUE(client->handshake(identity, key));
        return client;
    }
    /// The request for `path` and `size` with a valid code on `nonce`.
    LanTransferRequest request(const std::string& nonce, const std::string& path, std::uint64_t size) const {
        // The copy is bounded by the string alone, so the nonce passed in must not be longer than
        // a LanNonce; callers pass lanNonceLength bytes.
        LanNonce n{};
        std::copy(nonce.begin(), nonce.end(), n.begin());
        // The code covers the path as it is sent, before the receiver normalises it. For
        // "a//b///c.txt/" it is computed over exactly that text, not over "a/b/c.txt".
        return {1, identity, size, path, lanAuthenticationCode(key, n, identity, size, path)};
    }
    std::optional<LanTransferResponse> response(PskTlsClient& client) const {
        // No frame means that the connection ended, and this returns nothing; the tests tell a
        // silent drop from a refusal by that.
        const auto frame = client.readFrame();
        return frame ? LanTransferResponse::decode(*frame) : std::nullopt;
    }
    /// A whole upload; the final response, nothing when the receiver closed.
    std::optional<LanTransferResponse> upload(const std::string& path, const std::string& bytes) {
        // The order is the protocol's: handshake, nonce from the receiver, request frame, ready,
        // raw bytes, final response. The request cannot be built earlier, since its code depends
        // on the nonce of this connection.
        auto client = connected();
        const auto nonce = client->read(lanNonceLength).value();
        client->write(lanFrame(request(nonce, path, bytes.size()).encode()));
        const auto ready = response(*client);
        // A refusal comes in place of ready and is already the final answer, so no file bytes
        // follow it.
        if (!ready || ready->status != LanTransferResponse::Status::ready) return ready;
        client->write(bytes);
        return response(*client);
    }
    /// A client offering the folder's identity with a wrong key from each of
    /// `addresses`, at once; each future tells whether its handshake passed.
    std::vector<std::future<bool>> wrongKeysFrom(const std::vector<std::string>& addresses, std::uint16_t to) const {
        // A future from std::async waits for its task when it is destroyed. Clients whose
        // handshakes are held back therefore need the receiver to let them run or close them
        // before this vector goes.
        std::vector<std::future<bool>> clients;
        for (const auto& from : addresses)
            clients.push_back(std::async(std::launch::async, [this, from, to] {
                PskTlsClient client(to, from);
                // The identity is one the receiver knows, so the handshake fails on the key and
                // not on the lookup.
                return client.handshake(identity, lanFolderKey("not the folder's token"));
            }));
        return clients;
    }
    void waitForNoSessions() {
        // A fatal assertion inside a helper leaves just the helper: the calling test records the
        // failure and goes on with its next line.
        ASSERT_TRUE(testsupport::eventually([this] { return receiver->sessionCount() == 0; }));
    }
    bool logged(const std::string& text) {
        std::lock_guard lock(mutex);
        // Matches the start of a line, so callers can leave out a tail that varies, such as an
        // address or an error text.
        return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.find(text) == 0; });
    }
    std::size_t count(const std::string& text) {
        std::lock_guard lock(mutex);
        return std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.find(text) == 0; });
    }

    // Members are built in this order and destroyed in reverse. The paths need home, and the
    // receiver comes last because it uses the clock, the mutex and the fields its callbacks write.
    testsupport::TempHome home;
    testsupport::ManualTime time;
    const fs::path shared = home.scratch() / "Shared";
    const fs::path outside = home.scratch() / "Outside";
    const std::string identity = lanFolderIdentity(lanTestFolderId);
    const LanFolderKey key = lanFolderKey(lanTestFolderToken);
    std::mutex mutex;
    std::vector<std::string> lines;                           // guarded by mutex
    std::optional<std::uint64_t> freeSpace;                   // guarded by mutex
    std::vector<std::pair<fs::path, fs::path>> received;      // guarded by mutex
    std::unique_ptr<LanTransferReceiver> receiver;
};

TEST_F(LanTransferReceiverTest, StoresAFileAndReportsItsDigest) {
    // The 17 bytes beyond 3 MiB make the last piece an odd one, so an end that does not fall on a
    // round buffer size is covered.
    std::string bytes(3 * 1024 * 1024 + 17, '\0');
    // The first term repeats every 256 bytes and the second shifts the pattern by one per
    // 4096-byte block: byte 0 is 0 and byte 4096 is 1. Neighbouring blocks that were swapped or
    // written twice would change the content.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 4096);
    const auto done = upload("Scans/2026/Invoice.pdf", bytes);
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, LanTransferResponse::done("Scans/2026/Invoice.pdf", testsupport::sha256Hex(bytes), bytes.size()));
    EXPECT_EQ(lanContentOf(shared / "Scans/2026/Invoice.pdf"), bytes);
    // The exact listing shows that the missing folders were made and that no staging file stayed
    // behind, since hidden entries would be listed as well.
    EXPECT_EQ(lanTreeOf(shared), (std::set<std::string>{"Scans", "Scans/2026", "Scans/2026/Invoice.pdf"}));
    // The client can have its response before the receiver has called onReceived, so the test
    // waits for the entry.
    ASSERT_TRUE(testsupport::eventually([this] {
        std::lock_guard lock(mutex);
        return received.size() == 1;
    }));
    EXPECT_EQ(received[0], std::make_pair(shared / "Scans/2026/Invoice.pdf", shared));
    EXPECT_TRUE(logged("[LAN] receiving Scans/2026/Invoice.pdf (" + std::to_string(bytes.size()) + " bytes) via "));
    EXPECT_TRUE(logged("[LAN] received Scans/2026/Invoice.pdf (" + std::to_string(bytes.size()) + " bytes)"));
}

TEST_F(LanTransferReceiverTest, StoresNormalisedPathsAndEmptyFiles) {
    struct Case {
        std::string sent, stored, bytes;
    };
    // The response must name the path as stored, not as sent: the e with a combining accent comes
    // back as one composed é, and the extra slashes are gone. The empty file gets its done without
    // a content byte.
    const std::vector<Case> cases = {
        {"a//b///c.txt/", "a/b/c.txt", "abc"},
        {"Cafe\xcc\x81.txt", "Caf\xc3\xa9.txt", "decomposed"},
        {"empty.txt", "empty.txt", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        const auto done = upload(c.sent, c.bytes);
        ASSERT_TRUE(done);
        EXPECT_EQ(*done, LanTransferResponse::done(c.stored, testsupport::sha256Hex(c.bytes), c.bytes.size()));
        EXPECT_EQ(lanContentOf(shared / c.stored), c.bytes);
        // For empty.txt the content check would pass with no file there at all, so its existence
        // is checked here.
        EXPECT_TRUE(fs::is_regular_file(shared / c.stored));
    }
}

TEST_F(LanTransferReceiverTest, ReadsAFullSizeFrameAndNoByteBeyondSize) {
    auto client = connected();
    const auto nonce = client->read(lanNonceLength).value();
    auto payload = request(nonce, "exact.txt", 3).encode();
    // JSON allows white space after the value, so the padding brings the frame to the largest
    // accepted length without changing the request.
    payload.resize(lanMaxFrameLength, ' ');
    client->write(lanFrame(payload));
    ASSERT_EQ(response(*client), LanTransferResponse::ready());
    // The request announced 3 bytes. The seven after them must reach neither the file nor the
    // digest, though they arrive in the same write.
    client->write("abcSURPLUS");
    EXPECT_EQ(response(*client), LanTransferResponse::done("exact.txt", testsupport::sha256Hex("abc"), 3));
    EXPECT_EQ(lanContentOf(shared / "exact.txt"), "abc");
}

// Both transfers are accepted before either sends content, so the clash has to be settled between
// two running sessions and not against a finished file.
TEST_F(LanTransferReceiverTest, TwoSendsToOneNameKeepBothFiles) {
    auto first = connected();
    auto second = connected();
    const auto firstNonce = first->read(lanNonceLength).value();
    const auto secondNonce = second->read(lanNonceLength).value();
    first->write(lanFrame(request(firstNonce, "scan.pdf", 5).encode()));
    second->write(lanFrame(request(secondNonce, "scan.pdf", 6).encode()));
    ASSERT_EQ(response(*first), LanTransferResponse::ready());
    ASSERT_EQ(response(*second), LanTransferResponse::ready());
    // The later connection sends first, so neither the order of connecting nor that of sending
    // settles the names. Which file gets the plain name is left open, hence the comparison as a
    // set and the content checks through the returned paths.
    second->write("second");
    first->write("first");
    const auto secondDone = response(*second);
    const auto firstDone = response(*first);
    ASSERT_TRUE(firstDone && secondDone);
    EXPECT_EQ(std::set<std::string>({*firstDone->path, *secondDone->path}),
              (std::set<std::string>{"scan.pdf", "scan 1.pdf"}));
    EXPECT_EQ(lanContentOf(shared / *firstDone->path), "first");
    EXPECT_EQ(lanContentOf(shared / *secondDone->path), "second");
    // The sessions must have ended before the listing is compared, or a file still in use by one
    // could appear in it.
    waitForNoSessions();
    EXPECT_EQ(lanTreeOf(shared), (std::set<std::string>{"scan.pdf", "scan 1.pdf"}));
}

TEST_F(LanTransferReceiverTest, ATakenNameThatFitsExactlyLeavesRoomForANumberedOne) {
    // 251 + 4 = 255 bytes, the longest name common Linux file systems take. The " 1" needs two
    // more, so the stem is cut to 249: 249 + 2 + 4 = 255.
    const std::string name = std::string(251, 'u') + ".txt";
    std::ofstream(shared / name) << "mine";
    const auto done = upload(name, "phone");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->path, std::string(249, 'u') + " 1.txt");
    EXPECT_EQ(lanContentOf(shared / name), "mine");
    EXPECT_EQ(lanContentOf(shared / (std::string(249, 'u') + " 1.txt")), "phone");
}

TEST_F(LanTransferReceiverTest, RefusesOrDropsBadRequestsWithoutWriting) {
    // Gives the last case a valid-looking path that leads out of the shared folder. The link is
    // made before the listing below, so it counts as part of the expected state.
    fs::create_directory_symlink(outside, shared / "link");
    constexpr std::uint64_t reserve = LanTransferReceiver::freeSpaceReserve;
    struct Case {
        std::string name;
        // A function and not a ready string, because the code must be computed on the nonce that
        // the case's own connection receives.
        std::function<std::string(const std::string& nonce)> frame; ///< the request frame sent
        std::optional<std::uint64_t> freeSpace;
        std::optional<std::string> reason; ///< nothing: closed without a response
    };
    // Its code matches path and size, so a refusal comes from the path or the space and not from
    // the authentication.
    const auto valid = [this](const std::string& path, std::uint64_t size) {
        return [this, path, size](const std::string& nonce) { return lanFrame(request(nonce, path, size).encode()); };
    };
    // Edits the request after its code was computed. A changed size or identity no longer fits the
    // code; the version is not an input of the code, so that case is refused for the version
    // itself.
    const auto edited = [this](std::function<void(LanTransferRequest&)> edit) {
        return [this, edit](const std::string& nonce) {
            auto r = request(nonce, "x.pdf", 3);
            edit(r);
            return lanFrame(r.encode());
        };
    };
    // A request that decodes is refused with a reason; a bad frame, bad JSON or a path through the
    // link ends the connection without one. The name limits are counted in bytes: 252 + 4 = 256 is
    // one too many. With 3 bytes to store, free space of exactly 3 + reserve is still too little,
    // and 2^63 bytes are refused even with the free space unknown.
    const std::vector<Case> cases = {
        {"version 2", edited([](auto& r) { r.version = 2; }), {}, "version"},
        {"wrong code", edited([](auto& r) { r.code[0] ^= 1; }), {}, "unauthorized"},
        {"short code", edited([](auto& r) { r.code.resize(16); }), {}, "unauthorized"},
        {"code over another size", edited([](auto& r) { r.size = 4; }), {}, "unauthorized"},
        {"unknown identity", edited([](auto& r) { r.identity = "trx1-00000000000000000000"; }), {}, "unauthorized"},
        {"replayed request", [this](const std::string&) {
             // The code is correct for a nonce of r's, which is not the one this connection was
             // given, as with a request recorded from another connection.
             return lanFrame(request(std::string(lanNonceLength, 'r'), "x.pdf", 3).encode());
         }, {}, "unauthorized"},
        {"leading slash", valid("/x.pdf", 3), {}, "path"},
        {"dot dot", valid("a/../x.pdf", 3), {}, "path"},
        {"dot", valid("./x.pdf", 3), {}, "path"},
        {"hidden folder", valid("a/.b/x.pdf", 3), {}, "path"},
        {"hidden name", valid(".x.pdf", 3), {}, "path"},
        {"colon", valid("a:b.pdf", 3), {}, "path"},
        {"empty", valid("", 3), {}, "path"},
        {"slashes only", valid("///", 3), {}, "path"},
        {"a name longer than the file system holds", valid(std::string(252, 'n') + ".pdf", 3), {}, "path"},
        {"a folder name longer than the file system holds", valid(std::string(256, 'f') + "/x.pdf", 3), {}, "path"},
        // Taken, and no numbered name fits: refused before any byte is sent.
        {"a taken name without a numbered one", valid("t." + std::string(252, 'e'), 3), {}, "path"},
        {"exactly the reserve free", valid("x.pdf", 3), 3 + reserve, "disk full"},
        {"size beyond 2^63", valid("x.pdf", std::uint64_t(1) << 63), {}, "disk full"},
        {"frame of 0 bytes", [](const std::string&) { return std::string(4, '\0'); }, {}, {}},
        {"frame of 65537 bytes", [](const std::string&) { return lanFrame(std::string(65'537, ' ')); }, {}, {}},
        {"no JSON", [](const std::string&) { return lanFrame("{\"version\":1"); }, {}, {}},
        {"negative size", [this](const std::string&) {
             // The code "AAAA" is valid base64, which leaves the negative size as the reason for
             // the drop.
             return lanFrame("{\"version\":1,\"identity\":\"" + identity +
                             "\",\"size\":-1,\"path\":\"x\",\"code\":\"AAAA\"}");
         }, {}, {}},
        {"code no base64", [this](const std::string&) {
             // Here the size is fine and the code is what fails to decode.
             return lanFrame("{\"version\":1,\"identity\":\"" + identity +
                             "\",\"size\":1,\"path\":\"x\",\"code\":\"%%%\"}");
         }, {}, {}},
        {"through a link to a folder outside", valid("link/x.pdf", 3), {}, {}},
    };
    // This name has 254 bytes. A number would make it "t 1." and 252 e's, 256 bytes, and the
    // one-letter stem cannot be cut further, so no free name is left. The file has to exist before
    // the listing is taken.
    std::ofstream(shared / ("t." + std::string(252, 'e'))) << "mine";
    const auto before = lanTreeOf(shared);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The lock ends with this block. The receiver's freeSpace callback takes the same
            // mutex, so holding it while waiting for the answer would block the session that has
            // to give it.
            std::lock_guard lock(mutex);
            freeSpace = c.freeSpace;
        }
        auto client = connected();
        const auto nonce = client->read(lanNonceLength).value();
        client->write(c.frame(nonce));
        const auto answer = response(*client);
        if (c.reason) {
            ASSERT_TRUE(answer);
            EXPECT_EQ(*answer, LanTransferResponse::rejected(*c.reason));
            EXPECT_TRUE(logged("[LAN] rejected: " + *c.reason));
        } else {
            EXPECT_FALSE(answer);
        }
        EXPECT_TRUE(client->closedByPeer());
        // Cleanup may still run after the client sees the close, so the folders are compared once
        // the session is gone.
        waitForNoSessions();
        EXPECT_EQ(lanTreeOf(shared), before);
        // The listing does not follow the link, so a file written through it would show here and
        // not in the comparison above.
        EXPECT_TRUE(fs::is_empty(outside));
    }
    EXPECT_TRUE(logged("[LAN] transfer failed: "));
    std::lock_guard lock(mutex);
    EXPECT_TRUE(received.empty());
}

TEST_F(LanTransferReceiverTest, OneByteMoreThanTheReserveIsEnough) {
    // The free space must exceed size plus reserve. This is the smallest value that passes, one
    // byte above the refused case in the table.
    freeSpace = 3 + LanTransferReceiver::freeSpaceReserve + 1;
    const auto done = upload("x.pdf", "abc");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, LanTransferResponse::Status::done);
}

TEST_F(LanTransferReceiverTest, AnUnknownKeyFailsTheHandshake) {
    PskTlsClient wrongIdentity(port());
    // First an unknown identity with a real key, then the known identity with a wrong key. Both
    // end in the handshake and count as failed, so the client gets no different answer for a wrong
    // identity.
    EXPECT_FALSE(wrongIdentity.handshake(lanFolderIdentity("999"), key));
    PskTlsClient wrongKey(port());
    EXPECT_FALSE(wrongKey.handshake(identity, lanFolderKey("another token")));
    waitForNoSessions();
    EXPECT_EQ(receiver->unprovenCounts().failed, 2u);
}

TEST_F(LanTransferReceiverTest, APeerClosingMidFileLeavesNothing) {
    auto client = connected();
    const auto nonce = client->read(lanNonceLength).value();
    client->write(lanFrame(request(nonce, "Scans/part.pdf", 1000).encode()));
    ASSERT_EQ(response(*client), LanTransferResponse::ready());
    // Half of the announced 1000 bytes arrive before the connection breaks, so the receiver
    // already holds content that it has to discard.
    client->write(std::string(500, 'x'));
    client->abort();
    waitForNoSessions();
    EXPECT_TRUE(logged("[LAN] transfer failed: "));
    // The folder made for the transfer stays, while neither part.pdf nor a hidden staging file
    // does.
    EXPECT_EQ(lanTreeOf(shared), std::set<std::string>{"Scans"});
    std::lock_guard lock(mutex);
    EXPECT_TRUE(received.empty());
}

TEST_F(LanTransferReceiverTest, ASharedFolderALinkTookThePlaceOfReceivesNothing) {
    // The receiver was given this path while it was a real folder. Now the same path is a link to
    // Outside, and the receiver must notice that when it opens the folder, not when the folder was
    // registered.
    fs::rename(shared, home.scratch() / "Shared.moved");
    fs::create_directory_symlink(outside, shared);
    const auto answer = upload("Scans/x.pdf", "abc");
    // The client may get a refusal or just a closed connection; what matters is that it is not
    // told the file was stored.
    EXPECT_FALSE(answer && answer->status == LanTransferResponse::Status::done);
    waitForNoSessions();
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(logged("[LAN] transfer failed: shared folder cannot be opened"));
}

TEST_F(LanTransferReceiverTest, WatchdogClosesASilentPeerAfterSixtySeconds) {
    auto client = connected();
    client->read(lanNonceLength).value(); // the watchdog runs once the challenge is out
    // Sixty seconds of silence do not yet close the connection; by 75 seconds a check of the
    // watchdog has. The log is read straight after each step, without waiting, because the clock
    // runs what is due within advance().
    time.advance(60);
    EXPECT_FALSE(logged("[LAN] closing idle connection"));
    EXPECT_EQ(receiver->sessionCount(), 1u);
    time.advance(15);
    EXPECT_TRUE(logged("[LAN] closing idle connection"));
    EXPECT_TRUE(client->closedByPeer());
    waitForNoSessions();
    EXPECT_TRUE(logged("[LAN] transfer failed: "));
}

TEST_F(LanTransferReceiverTest, WatchdogClosesATransferThatStalls) {
    auto client = connected();
    const auto nonce = client->read(lanNonceLength).value();
    client->write(lanFrame(request(nonce, "stalled.pdf", 10).encode()));
    ASSERT_EQ(response(*client), LanTransferResponse::ready());
    // Five of ten bytes: the session is now waiting for content, a later stage than in the test
    // above, where it waits for the request.
    client->write("12345");
    // The piece counts as activity whenever the session reads it; the
    // connection still goes once a minute passes without another.
    for (int tick = 0; tick < 12 && !logged("[LAN] closing idle connection"); ++tick)
        time.advance(LanTransferReceiver::watchdogInterval);
    EXPECT_TRUE(client->closedByPeer());
    waitForNoSessions();
    EXPECT_TRUE(logged("[LAN] closing idle connection"));
    // is_empty counts hidden entries too, so this also shows that the staging file is gone.
    EXPECT_TRUE(fs::is_empty(shared));
}

TEST_F(LanTransferReceiverTest, AConnectionWithoutHandshakeTimesOut) {
    // Opens the TCP connection and sends nothing on it.
    PskTlsClient silent(port());
    // The time-out must be scheduled before the clock moves. A step taken earlier would pass
    // without effect, and the connection would then stay open on a clock that stands still.
    ASSERT_TRUE(testsupport::eventually([this] { return time.scheduler.pending() == 1; }));
    time.advance(LanTransferReceiver::handshakeTimeout);
    waitForNoSessions();
    EXPECT_EQ(receiver->unprovenCounts().timedOut, 1u);
}

TEST_F(LanTransferReceiverTest, IdleConnectionsHoldBackOnlyTheirAddressAndOnlyUntilTheirTimeAndBackOffEnd) {
    const std::size_t idlePerAddress = LanTransferReceiver::maxHandshakesPerPeer;
    std::vector<std::unique_ptr<PskTlsClient>> idle;
    for (std::size_t i = 0; i < idlePerAddress; ++i) idle.push_back(std::make_unique<PskTlsClient>(port(), "127.0.0.2"));
    ASSERT_TRUE(testsupport::eventually([&] { return receiver->sessionCount() == idlePerAddress; }));
    const auto other = upload("other-address.pdf", "from elsewhere");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, LanTransferResponse::Status::done) << "another address is not held back at all";

    for (std::size_t i = 0; i < idlePerAddress; ++i) idle.push_back(std::make_unique<PskTlsClient>(port()));
    ASSERT_TRUE(testsupport::eventually([&] { return receiver->sessionCount() == 2 * idlePerAddress; }));
    constexpr int sends = 20;
    std::vector<std::future<std::optional<LanTransferResponse>>> parallel;
    // Each upload needs its own thread, since it blocks until its handshake gets a slot, and that
    // takes the clock step further down.
    for (int i = 0; i < sends; ++i)
        parallel.push_back(std::async(std::launch::async, [this, i] {
            return upload("parallel/" + std::to_string(i) + ".pdf", "bytes of " + std::to_string(i));
        }));
    // Their handshakes wait behind this address's idle ones, which go when
    // their time is up; those failures may slow the address down until one
    // of its handshakes proves the key.
    ASSERT_TRUE(testsupport::eventually([&] { return receiver->waitingCount() == sends; }));
    time.advance(LanTransferReceiver::handshakeTimeout);
    // Two outcomes end this wait: nothing runs any more while sends still wait for a back-off, or
    // nothing waits because the remaining sends have got their slots. Which one comes depends on
    // how the time-outs and the new handshakes interleave.
    ASSERT_TRUE(testsupport::eventually([&] {
        return receiver->unprovenCounts().timedOut == 2 * idlePerAddress &&
               (receiver->sessionCount() == 0 || receiver->waitingCount() == 0);
    }));
    // Sends still waiting with nothing running wait out a back-off (no
    // handshake runs whose time the step could cut short).
    if (receiver->waitingCount() > 0) time.advance(LanTransferReceiver::maxHandshakeBackoff);
    for (int i = 0; i < sends; ++i) {
        const auto done = parallel[i].get();
        ASSERT_TRUE(done) << i;
        EXPECT_EQ(*done, LanTransferResponse::done("parallel/" + std::to_string(i) + ".pdf",
                                                   testsupport::sha256Hex("bytes of " + std::to_string(i)),
                                                   std::string("bytes of " + std::to_string(i)).size()));
    }
    // The count has not grown, so no upload lost its handshake to the clock steps, and none was
    // turned away.
    EXPECT_EQ(receiver->unprovenCounts().timedOut, 2 * idlePerAddress);
    EXPECT_EQ(receiver->unprovenCounts().refused, 0u);
}

TEST_F(LanTransferReceiverTest, SessionsPastTheHandshakeAreNotLimited) {
    std::vector<std::unique_ptr<PskTlsClient>> held;
    // The twelve have proved their key and wait at the request stage. They no longer take up
    // handshake slots, so a thirteenth connection from the same address is served at once.
    for (std::size_t i = 0; i < 12; ++i) held.push_back(connected());
    const auto done = upload("beside-twelve.pdf", "ok");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, LanTransferResponse::Status::done);
}

TEST_F(LanTransferReceiverTest, AtTheLimitTheAddressHoldingMostGivesWayAndThePhoneGetsTheNextSlot) {
    // Eight other addresses hold every place with connections that never
    // start a handshake, and every handshake slot but those kept for
    // addresses that proved a key.
    constexpr std::size_t addresses = 8;
    std::vector<std::unique_ptr<PskTlsClient>> idle;
    for (std::size_t i = 0; i < LanTransferReceiver::maxConnections; ++i)
        idle.push_back(std::make_unique<PskTlsClient>(port(), "127.0.1." + std::to_string(1 + i % addresses)));
    // A connection is either running or waiting for a slot, so the two counts together show when
    // the limit is reached.
    ASSERT_TRUE(testsupport::eventually([&] {
        return receiver->sessionCount() + receiver->waitingCount() == LanTransferReceiver::maxConnections;
    }));
    // No address has proved a key yet in this test, so the kept slots stay free and the rest are
    // taken.
    const std::size_t openSlots = LanTransferReceiver::maxHandshakes - LanTransferReceiver::trustedHandshakeSlots;
    EXPECT_EQ(receiver->sessionCount(), openSlots);

    // One more from an address that holds most is the one closed ...
    PskTlsClient more(port(), "127.0.1.1");
    EXPECT_FALSE(more.handshake(identity, key));
    EXPECT_EQ(receiver->unprovenCounts().refused, 1u);
    // ... the phone's takes the place of the newest of such an address, and
    // the first slot that frees, before every connection that waited longer.
    const std::size_t waitsBefore = receiver->unprovenCounts().waited;
    // Runs beside the test, because the upload cannot finish before the clock step below frees a
    // slot.
    auto send = std::async(std::launch::async, [this] { return upload("through.pdf", "past the flood"); });
    ASSERT_TRUE(testsupport::eventually([&] { return receiver->unprovenCounts().waited == waitsBefore + 1; }));
    EXPECT_EQ(receiver->unprovenCounts().madeRoom, 1u);
    // Making room closes one connection for the one let in, so the total stays at the limit.
    EXPECT_EQ(receiver->sessionCount() + receiver->waitingCount(), LanTransferReceiver::maxConnections);
    // The handshakes that hold the open slots run out of time here, and the upload gets one of the
    // slots this frees.
    time.advance(LanTransferReceiver::handshakeTimeout);
    const auto done = send.get();
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, LanTransferResponse::done("through.pdf", testsupport::sha256Hex("past the flood"), 14));

    // The others take the open slots again; the phone, which proved its key,
    // takes a kept one at once.
    ASSERT_TRUE(testsupport::eventually([&] { return receiver->sessionCount() == openSlots; }));
    // No clock step follows, so this upload would hang if it had to wait for an idle handshake to
    // time out.
    const auto atOnce = upload("at-once.pdf", "kept slot");
    ASSERT_TRUE(atOnce);
    EXPECT_EQ(atOnce->status, LanTransferResponse::Status::done);
}

TEST_F(LanTransferReceiverTest, AnAddressWhoseHandshakesFailIsSlowedUntilItProvesTheKeyAndNoOtherIs) {
    const std::string from = "127.0.2.1";
    const auto wrongKey = lanFolderKey("another token");
    const auto failRepeatedly = [&] {
        // The <= makes one failure more than is allowed free of charge, and that last one starts
        // the back-off.
        for (unsigned i = 0; i <= LanTransferReceiver::handshakeFailuresAllowed; ++i) {
            PskTlsClient client(port(), from);
            EXPECT_FALSE(client.handshake(identity, wrongKey));
        }
    };
    const auto slowed = [&] { return receiver->unprovenCounts().slowed; };
    failRepeatedly();
    ASSERT_TRUE(testsupport::eventually([&] { return slowed() == 1; }));

    // Its next handshake waits out the back-off, while another address's goes at once.
    auto later = std::async(std::launch::async, [&] {
        PskTlsClient client(port(), from);
        return client.handshake(identity, key);
    });
    ASSERT_TRUE(testsupport::eventually([&] { return receiver->waitingCount() == 1; }));
    const auto done = upload("meanwhile.pdf", "not slowed");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, LanTransferResponse::Status::done);
    // The other address's upload has come and gone and this one still waits, so it is held by its
    // back-off and not by a lack of slots.
    EXPECT_EQ(receiver->waitingCount(), 1u);
    time.advance(LanTransferReceiver::firstHandshakeBackoff);
    EXPECT_TRUE(later.get());

    // Proving the key cleared its failures: a few more are free again.
    ASSERT_TRUE(testsupport::eventually([&] { return receiver->sessionCount() == 0; }));
    // Had the earlier failures still counted, these handshakes would be held back by a clock that
    // nobody moves. That they run, and that the address is slowed a second time after as many
    // failures as before, shows a count started afresh.
    failRepeatedly();
    EXPECT_TRUE(testsupport::eventually([&] { return slowed() == 2; }));
}

// Wrong keys from as many addresses as clients: each address fails once, and
// all of them together fail the budget's burst at once, then
// handshakeFailuresPerSecond, while the rest wait; a phone that proved its
// key meanwhile gets through at once.
TEST_F(LanTransferReceiverTest, WrongKeysFromManyAddressesFailOnlyTheSharedBudgetWhileThePhoneGetsThrough) {
    // Proves the key for the default address before the flood, which is what lets the second
    // upload pass while the budget is used up.
    const auto proved = upload("proved.pdf", "first");
    ASSERT_TRUE(proved);
    std::vector<std::string> addresses;
    for (int i = 0; i < 200; ++i) addresses.push_back("127.3." + std::to_string(i / 100) + "." + std::to_string(1 + i % 100));
    auto clients = wrongKeysFrom(addresses, port());
    const std::size_t burst = LanTransferReceiver::handshakeFailureBurst;
    // Failed and waiting together make up all 200 clients, so no handshake is still running when
    // the upload starts.
    ASSERT_TRUE(testsupport::eventually([&] {
        return receiver->unprovenCounts().failed == burst && receiver->waitingCount() == addresses.size() - burst;
    }));
    const auto phone = upload("through.pdf", "meanwhile");
    ASSERT_TRUE(phone);
    EXPECT_EQ(phone->status, LanTransferResponse::Status::done);

    // One second adds handshakeFailuresPerSecond to the budget: that many more clients fail, and
    // the others go on waiting.
    time.advance(1);
    const std::size_t more = static_cast<std::size_t>(LanTransferReceiver::handshakeFailuresPerSecond);
    EXPECT_TRUE(testsupport::eventually([&] {
        return receiver->unprovenCounts().failed == burst + more &&
               receiver->waitingCount() == addresses.size() - burst - more;
    }));
    receiver.reset(); // closes those that wait
    // The waiting clients return once the receiver has closed them, so asking for their results
    // before the reset would block.
    for (auto& client : clients) EXPECT_FALSE(client.get());
}

// Wrong keys from many addresses of one IPv6 /64 count as one peer: it fails
// as many handshakes as run at once from one peer and those that start while
// its failures are free, then its back-off holds the rest. (In a network
// namespace of the test's own, whose loopback carries the /64.)
TEST_F(LanTransferReceiverTest, WrongKeysFromManyAddressesOfOneIpv6Slash64CountAsOnePeer) {
    if (!testsupport::canHaveNetworkOfItsOwn())
        GTEST_SKIP() << "no network namespace of the test's own (root and iproute2) for many IPv6 peers";
    // Ends the fixture's receiver before the fork. A forked child keeps just the thread that
    // called fork, so a running receiver would be copied without its threads; the child builds its
    // own, with its own clock.
    receiver.reset();
    testsupport::runInForkedChild([&] {
        ASSERT_TRUE(testsupport::enterNetworkOfItsOwn("fd00:117::/64"));
        testsupport::ManualTime childTime;
        LanTransferReceiver::Environment environment;
        environment.scheduler = &childTime.scheduler;
        environment.log = [](const std::string&) {};
        auto inChild = std::make_unique<LanTransferReceiver>(std::move(environment));
        inChild->updateFolders({{shared, lanTestFolderId, lanTestFolderToken}});
        inChild->waitUntilIdle();
        std::vector<std::string> addresses;
        // The digits are read as hexadecimal groups, but the 64 addresses stay distinct. They
        // differ in the last two groups, so their first 64 bits are the same.
        for (int i = 1; i <= 64; ++i) addresses.push_back("fd00:117::" + std::to_string(i) + ":" + std::to_string(i));
        auto clients = wrongKeysFrom(addresses, inChild->readyPort().value());
        // As many as may run at once from one peer, and those that start
        // while its failures are free: at most so many fail; then none runs.
        const std::size_t most = LanTransferReceiver::maxHandshakesPerPeer + LanTransferReceiver::handshakeFailuresAllowed;
        EXPECT_TRUE(testsupport::eventually([&] {
            return inChild->sessionCount() == 0 &&
                   inChild->unprovenCounts().failed + inChild->waitingCount() == addresses.size();
        })) << inChild->unprovenCounts().failed << " failed, " << inChild->waitingCount() << " wait";
        const std::size_t failed = inChild->unprovenCounts().failed;
        EXPECT_LE(failed, most);
        // One peer slowed once, although the failures came from different addresses.
        EXPECT_EQ(inChild->unprovenCounts().slowed, 1u);
        // Its back-off lets one more run once it ended (at most the longest;
        // stepped over at once, its handshake may also run out of time).
        childTime.advance(LanTransferReceiver::maxHandshakeBackoff);
        // Counts both ways a handshake can end here, because the large clock step may time out the
        // one that starts instead of letting its key fail.
        const auto ended = [&] { return inChild->unprovenCounts().failed + inChild->unprovenCounts().timedOut; };
        EXPECT_TRUE(testsupport::eventually([&] { return inChild->sessionCount() == 0 && ended() == failed + 1; }))
            << failed << " then " << ended() << " ended, " << inChild->waitingCount() << " wait";
        inChild.reset(); // closes those that wait
        for (auto& client : clients) EXPECT_FALSE(client.get());
    });
}

// At the limit, each connection accepted is refused or closes another: after
// maxCrowdedAccepts of them in a window the rest wait in the listen queue
// until the window ends, however fast they come.
TEST_F(LanTransferReceiverTest, AtTheLimitOnlySoManyConnectionsAWindowAreAcceptedToBeRefused) {
    std::vector<std::unique_ptr<PskTlsClient>> held;
    // The connections come from a single address, so a newcomer from it belongs to the address
    // that holds most and is refused itself; nothing is closed to make room for it.
    for (std::size_t i = 0; i < LanTransferReceiver::maxConnections; ++i)
        held.push_back(std::make_unique<PskTlsClient>(port(), "127.0.4.1"));
    ASSERT_TRUE(testsupport::eventually([&] {
        return receiver->sessionCount() + receiver->waitingCount() == LanTransferReceiver::maxConnections;
    }));
    const std::size_t extra = LanTransferReceiver::maxCrowdedAccepts + 50;
    // The kernel completes these TCP connections in the listen queue, so the clients can be
    // created even while the receiver is not accepting.
    for (std::size_t i = 0; i < extra; ++i) held.push_back(std::make_unique<PskTlsClient>(port(), "127.0.4.1"));
    ASSERT_TRUE(testsupport::eventually(
        [&] { return receiver->unprovenCounts().refused == LanTransferReceiver::maxCrowdedAccepts; }));
    // Gives the receiver several chances to go on accepting; the count must still stand at the
    // limit of the window afterwards.
    for (int round = 0; round < 3; ++round) receiver->waitUntilIdle();
    EXPECT_EQ(receiver->unprovenCounts().refused, LanTransferReceiver::maxCrowdedAccepts);
    // A new window opens and the remaining 50 are accepted and refused, so the pause delayed them
    // and lost none.
    time.advance(LanTransferReceiver::crowdedAcceptWindow);
    EXPECT_TRUE(testsupport::eventually([&] { return receiver->unprovenCounts().refused == extra; }));
}

// One transfer, then connections that prove no key: they write nothing to
// the log one by one, so the transfer's lines stay in it; one line at the
// end of the interval says what became of them, and an interval without
// any says nothing.
TEST_F(LanTransferReceiverTest, ConnectionsThatProveNoKeyAreSummarisedOncePerIntervalNotLoggedOneByOne) {
    const auto kept = upload("kept.pdf", "in the log");
    ASSERT_TRUE(kept);
    waitForNoSessions();
    // Copies the log under the lock as the state to compare with. The waiting above lets the
    // upload's session end first, so that its own lines are in the copy.
    const auto before = [&] {
        std::lock_guard lock(mutex);
        return lines;
    }();
    ASSERT_NE(std::find(before.begin(), before.end(), "[LAN] received kept.pdf (10 bytes)"), before.end());
    // One connection line for the one upload, whose handshake proved the key; the wrong keys and
    // idle clients below add none.
    EXPECT_EQ(std::count_if(before.begin(), before.end(),
                            [](const std::string& line) { return line.rfind("[LAN] connection from 127.0.0.1:", 0) == 0; }),
              1);

    std::vector<std::string> wrong;
    // One attempt per address keeps every address below its own failure limit, which is why the
    // summary can expect 0 addresses slowed down.
    for (int i = 1; i <= 20; ++i) wrong.push_back("127.0.5." + std::to_string(i));
    for (auto& client : wrongKeysFrom(wrong, port())) EXPECT_FALSE(client.get());
    ASSERT_TRUE(testsupport::eventually([&] { return receiver->unprovenCounts().failed == 20; }));
    std::vector<std::unique_ptr<PskTlsClient>> idle;
    // Again one connection per address, so none has to wait for a slot of its peer and the summary
    // expects 0 waited.
    for (int i = 1; i <= 12; ++i) idle.push_back(std::make_unique<PskTlsClient>(port(), "127.0.6." + std::to_string(i)));
    ASSERT_TRUE(testsupport::eventually([&] { return receiver->sessionCount() == 12; }));
    time.advance(LanTransferReceiver::handshakeTimeout);
    waitForNoSessions();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(lines, before) << "nothing logged one by one";
    }
    // The clock has already moved by handshakeTimeout, so this step ends exactly at the interval:
    // with the 60 s and 5 s of the summary line, 55 s remain.
    time.advance(LanTransferReceiver::summaryInterval - LanTransferReceiver::handshakeTimeout);
    const auto after = [&] {
        std::lock_guard lock(mutex);
        return lines;
    }();
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after.back(), "[LAN] connections without a proven key in the last 60 s: 20 failed their handshake, "
                            "12 did not finish it within 5 s, 0 closed to make room, 0 refused at the limit; 0 waited "
                            "for a handshake slot, 0 addresses slowed down");
    // Nothing connected in this interval, and the log must not grow.
    time.advance(LanTransferReceiver::summaryInterval);
    std::lock_guard lock(mutex);
    EXPECT_EQ(lines.size(), after.size());
}

TEST_F(LanTransferReceiverTest, UpdateFoldersRestartsOnlyOnAChangedSet) {
    const fs::path other = home.scratch() / "Other";
    fs::create_directories(other);
    const SharedFolderSnapshot a{shared, lanTestFolderId, lanTestFolderToken};
    const SharedFolderSnapshot b{other, "815", "second token"};
    struct Step {
        std::vector<SharedFolderSnapshot> folders;
        // Starts from the one line that the fixture's own updateFolders wrote, so the first
        // changed set brings it to 2.
        std::size_t listeningLines; ///< "[LAN] listening" lines so far
        bool listening;
    };
    // The variants change one field each and keep the folder's id: a new token means another key,
    // a new root another place to store. Either must restart the listener.
    SharedFolderSnapshot newToken = a;
    newToken.encryptionKey = "renewed token";
    SharedFolderSnapshot moved = a;
    moved.rootFolder = other / "moved";
    // The count rises when the set differs from the one before: the same folders in another order,
    // or the same set again, leave it. An empty set stops listening without a new line, and the
    // last step starts again from nothing.
    const std::vector<Step> steps = {
        {{a, b}, 2, true},         {{b, a}, 2, true},     {{b, newToken}, 3, true}, {{b, newToken}, 3, true},
        {{b, moved}, 4, true},     {{}, 4, false},        {{}, 4, false},           {{moved, b}, 5, true},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        receiver->updateFolders(steps[i].folders);
        receiver->waitUntilIdle();
        EXPECT_EQ(count("[LAN] listening on port "), steps[i].listeningLines);
        EXPECT_EQ(receiver->readyPort().has_value(), steps[i].listening);
    }
    EXPECT_TRUE(logged("[LAN] listening on port " + std::to_string(port()) + " for 2 folders"));
    // The renewed token's key is the one the new listener holds.
    receiver->updateFolders({newToken});
    receiver->waitUntilIdle();
    PskTlsClient old(port());
    EXPECT_FALSE(old.handshake(identity, key));
    PskTlsClient renewed(port());
    EXPECT_TRUE(renewed.handshake(identity, lanFolderKey("renewed token")));
}

TEST_F(LanTransferReceiverTest, ARunningSessionOutlivesItsListener) {
    // The handshake and the nonce come before the folders are taken away; the request comes after.
    auto client = connected();
    const auto nonce = client->read(lanNonceLength).value();
    receiver->updateFolders({});
    receiver->waitUntilIdle();
    // New connections have no port to reach now, yet the session keeps what it needs to check the
    // code and store the file.
    EXPECT_FALSE(receiver->readyPort());
    client->write(lanFrame(request(nonce, "late.txt", 4).encode()));
    ASSERT_EQ(response(*client), LanTransferResponse::ready());
    client->write("late");
    EXPECT_EQ(response(*client), LanTransferResponse::done("late.txt", testsupport::sha256Hex("late"), 4));
    EXPECT_EQ(lanContentOf(shared / "late.txt"), "late");
}

TEST_F(LanTransferReceiverTest, TheFirstOfTwoFoldersWithOneIdentityReceives) {
    const fs::path other = home.scratch() / "Other";
    fs::create_directories(other);
    // Same id, so the same identity twice, but with different tokens and thus different keys.
    receiver->updateFolders({{shared, lanTestFolderId, lanTestFolderToken}, {other, lanTestFolderId, "other token"}});
    receiver->waitUntilIdle();
    // The client uses the first folder's key, so a completed handshake already shows that the
    // second entry did not replace it.
    ASSERT_TRUE(upload("first.txt", "1"));
    EXPECT_TRUE(fs::exists(shared / "first.txt"));
    EXPECT_TRUE(fs::is_empty(other));
}

TEST_F(LanTransferReceiverTest, AListenerThatCouldNotBeCreatedIsRetriedWithTheSameFolders) {
    // A port that another socket holds.
    const int blocker = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // With IPV6_V6ONLY off the socket takes the port for IPv4 as well, so a listener of either
    // family finds it in use.
    const int dualStack = 0;
    ::setsockopt(blocker, IPPROTO_IPV6, IPV6_V6ONLY, &dualStack, sizeof dualStack);
    // The port stays 0, so the kernel picks a free one in bind; getsockname reads it back below.
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
    const auto taken = ntohs(address.sin6_port);

    LanTransferReceiver::Environment environment;
    environment.port = taken;
    environment.scheduler = &time.scheduler;
    environment.log = [this](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    };
    // A second receiver beside the fixture's, with a fixed port. It writes to the same log, where
    // the failure line can come from this one.
    LanTransferReceiver fixed(std::move(environment));
    fixed.updateFolders({{shared, lanTestFolderId, lanTestFolderToken}});
    fixed.waitUntilIdle();
    EXPECT_FALSE(fixed.readyPort());
    EXPECT_TRUE(logged("[LAN] listener could not be created: "));

    ::close(blocker);
    // The same set again, which a running listener would ignore. As the first attempt failed, it
    // has to be tried once more now that the port is free.
    fixed.updateFolders({{shared, lanTestFolderId, lanTestFolderToken}});
    fixed.waitUntilIdle();
    EXPECT_EQ(fixed.readyPort(), taken);
}

} // namespace
} // namespace trovix::mobile::testing
