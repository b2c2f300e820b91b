/*
 * Starts several SingleInstance objects on one runtime folder within a single process and checks
 * the role that comes back. The running object takes the folder and serves a local socket named
 * instance from the main thread's event loop. Later starts that need its reply therefore run on a
 * worker thread while the main thread pumps events. Each test makes its TempHome first, so the
 * folder lies in a temporary tree.
 */
#include "Trovix/app/SingleInstance.hpp"

#include "TestSupport/TempHome.hpp"
#include "Trovix/state/tests/ShellTestSupport.hpp"

#include <QLocalSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sys/stat.h>

namespace fs = std::filesystem;
using trovix::app::SingleInstance;
using trovix::state::testing::pumpUntil;

namespace {

/// Runs `work` on a thread of its own while the main thread serves the running
/// instance's socket; returns its result.
template <class Work> auto whilePumping(Work work) {
    auto result = std::async(std::launch::async, work);
    // A wait of zero seconds polls the future without blocking, which leaves the main thread free
    // to serve the socket between two looks.
    EXPECT_TRUE(pumpUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return result.get();
}

SingleInstance::Role laterStart(const fs::path& folder, const QStringList& arguments) {
    // The temporary instance is made, started and destroyed on the worker thread. The wait of 10
    // is generous, since a reply is expected here; the last test passes 0.2.
    return whilePumping([&] { return SingleInstance(folder).start(arguments, 10); });
}

} // namespace

TEST(SingleInstanceTest, ALaterStartHandsItsArgumentsToTheRunningInstance) {
    testsupport::TempHome home;
    trovix::state::testing::application();
    const fs::path folder = SingleInstance::runtimeDirectory();
    EXPECT_EQ(folder, home.root() / "runtime" / "trovix");

    SingleInstance running(folder);
    std::vector<QStringList> received;
    QObject::connect(&running, &SingleInstance::argumentsReceived,
                     [&](const QStringList& a) { received.push_back(a); });
    // Two steps in this order: start takes the primary role, listen opens the socket for later
    // starts. The last test stops between them.
    ASSERT_EQ(running.start({}), SingleInstance::Role::primary);
    ASSERT_TRUE(running.listen());
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode; 0700 leaves the folder to its owner.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Called without whilePumping, so the role is found while nobody serves the socket. It hands
    // over no arguments either: the two messages counted below come from the two starts that
    // follow.
    EXPECT_EQ(SingleInstance(folder).startAlone(), SingleInstance::Role::alreadyRunning);
    EXPECT_EQ(laterStart(folder, {"trovix://settings/mcp"}), SingleInstance::Role::handedOver);
    EXPECT_EQ(laterStart(folder, {}), SingleInstance::Role::handedOver);
    ASSERT_TRUE(pumpUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0], QStringList{"trovix://settings/mcp"});
    // A start without arguments still raises the signal, with an empty list.
    EXPECT_EQ(received[1], QStringList{});
}

TEST(SingleInstanceTest, MessagesThatAreNotAnArgumentListAreDroppedAndTheInstanceKeepsServing) {
    testsupport::TempHome home;
    trovix::state::testing::application();
    const fs::path folder = SingleInstance::runtimeDirectory();
    SingleInstance running(folder);
    int received = 0;
    QObject::connect(&running, &SingleInstance::argumentsReceived, [&](const QStringList&) { ++received; });
    ASSERT_EQ(running.start({}), SingleInstance::Role::primary);
    ASSERT_TRUE(running.listen());

    // A well-formed list of one string, 70 × 1024 = 71680 letters plus five bytes around them, so
    // its length is what gets it dropped.
    const QByteArray oversized = "[\"" + QByteArray(70 * 1024, 'a') + "\"]\n";
    for (const QByteArray& message :
         {QByteArray("not json\n"), QByteArray("{\"a\":1}\n"), QByteArray("[1,2]\n"), oversized}) {
        const QByteArray answer = whilePumping([&] {
            QLocalSocket socket;
            socket.connectToServer(QString::fromStdString((folder / "instance").string()));
            if (!socket.waitForConnected(10000)) return QByteArray("no connection");
            socket.write(message);
            socket.waitForBytesWritten(10000);
            QByteArray reply;
            // Reads until the other side closes the connection or ten seconds pass without data.
            // The readAll after the loop collects bytes that came in together with the close.
            while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(10000))
                reply += socket.readAll();
            return reply + socket.readAll();
        });
        EXPECT_EQ(answer, QByteArray()) << message.left(20).toStdString();
    }
    EXPECT_EQ(laterStart(folder, {"--x"}), SingleInstance::Role::handedOver);
    // A count of one shows that the four dropped messages raised no signal.
    ASSERT_TRUE(pumpUntil([&] { return received == 1; }));
}

TEST(SingleInstanceTest, ARuntimeFolderOthersCanEnterIsNotUsed) {
    testsupport::TempHome home;
    trovix::state::testing::application();
    const fs::path folder = home.root() / "runtime" / "trovix";
    fs::create_directories(folder);
    // Mode 0755: group and others may list and enter the folder.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    SingleInstance first(folder);
    EXPECT_EQ(first.start({}), SingleInstance::Role::standalone);
    // A standalone start leaves no socket behind in the folder it declined.
    EXPECT_FALSE(fs::exists(folder / "instance"));
}

TEST(SingleInstanceTest, AnInstanceThatHoldsTheLockButNeverListensIsUnreachable) {
    testsupport::TempHome home;
    trovix::state::testing::application();
    const fs::path folder = SingleInstance::runtimeDirectory();
    SingleInstance silent(folder);
    ASSERT_EQ(silent.start({}), SingleInstance::Role::primary);
    // A short wait of the later start: this one never answers.
    EXPECT_EQ(SingleInstance(folder).start({"trovix://settings/search"}, 0.2), SingleInstance::Role::unreachable);
}
