#include "Trovix/app/SingleInstance.hpp"

#include "Trovix/app/LaunchArguments.hpp"
#include "UlaTools/Log.hpp"

#include <QLocalSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace trovix::app {

namespace {

// Arguments of a start are a few URLs; anything longer is not one.
constexpr qint64 maxMessageBytes = 64 * 1024;
constexpr int silentPeerMilliseconds = 5000;

// Creates the folder 0700 when missing; true only for a folder (not a link)
// owned by this user that nobody else may enter.
bool isPrivateFolder(const fs::path& folder) {
    ::mkdir(folder.c_str(), 0700);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

using Deadline = std::chrono::steady_clock::time_point;

int millisecondsLeft(Deadline deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

// The later start's side of the hand-over, in plain sockets: it runs before
// the toolkit (and so before any display) is needed.

/// A connected socket to the running instance, or -1 while nobody listens.
int connectToInstance(const fs::path& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return -1;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return socket;
    ::close(socket);
    return -1;
}

bool sendAll(int socket, const QByteArray& bytes, Deadline deadline) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        pollfd ready{socket, POLLOUT, 0};
        if (::poll(&ready, 1, millisecondsLeft(deadline)) <= 0) return false;
        const auto written =
            ::send(socket, bytes.constData() + sent, static_cast<std::size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        sent += written;
    }
    return true;
}

/// The answer up to and with its line feed; what came when the peer closed,
/// the deadline passed or the answer grew past any answer of ours.
QByteArray readLine(int socket, Deadline deadline) {
    QByteArray answer;
    char chunk[64];
    while (!answer.contains('\n') && answer.size() < 256) {
        pollfd ready{socket, POLLIN, 0};
        if (::poll(&ready, 1, millisecondsLeft(deadline)) <= 0) break;
        const auto got = ::recv(socket, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        answer.append(chunk, got);
    }
    return answer;
}

} // namespace

fs::path SingleInstance::runtimeDirectory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        return fs::path(runtime) / "trovix";
    return fs::path("/tmp") / ("trovix-" + std::to_string(::getuid()));
}

SingleInstance::SingleInstance(fs::path runtimeDirectory, QObject* parent)
    : QObject(parent), folder(std::move(runtimeDirectory)) {}

SingleInstance::~SingleInstance() {
    if (server) server->close();
    if (lockHandle >= 0) ::close(lockHandle); // releases the lock
}

std::optional<SingleInstance::Role> SingleInstance::takeLock() {
    if (!isPrivateFolder(folder)) {
        ula::logMessage("[Instance] " + folder.string() + " is not a private folder of this user; no instance check");
        return Role::standalone;
    }
    lockHandle = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockHandle < 0) return Role::standalone;
    if (::flock(lockHandle, LOCK_EX | LOCK_NB) == 0) return Role::primary;
    ::close(lockHandle);
    lockHandle = -1;
    return std::nullopt;
}

bool SingleInstance::listen() {
    if (lockHandle < 0) return false;
    const QString socketPath = QString::fromStdString((folder / "instance").string());
    server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server.get(), &QLocalServer::newConnection, this, &SingleInstance::accept);
    QLocalServer::removeServer(socketPath); // left by an instance that crashed
    if (server->listen(socketPath)) return true;
    ula::logMessage("[Instance] cannot listen: " + server->errorString().toStdString());
    return false;
}

SingleInstance::Role SingleInstance::startAlone() {
    return takeLock().value_or(Role::alreadyRunning);
}

SingleInstance::Role SingleInstance::start(const QStringList& arguments, double handOverSeconds) {
    if (const auto role = takeLock()) return *role;

    const QByteArray message = handOverLine(arguments);
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(handOverSeconds));
    // The running instance may still be starting: try until it listens.
    while (std::chrono::steady_clock::now() < deadline) {
        const int socket = connectToInstance(folder / "instance");
        if (socket < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // it has the lock but no socket yet
            continue;
        }
        const bool answered = sendAll(socket, message, deadline) && readLine(socket, deadline) == "ok\n";
        ::close(socket);
        return answered ? Role::handedOver : Role::unreachable;
    }
    return Role::unreachable;
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto* timeout = new QTimer(socket);
        timeout->setSingleShot(true);
        connect(timeout, &QTimer::timeout, socket, &QLocalSocket::abort);
        timeout->start(silentPeerMilliseconds);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() > maxMessageBytes || !socket->canReadLine()) {
                if (socket->bytesAvailable() > maxMessageBytes) socket->abort();
                return;
            }
            const auto arguments = handedOverArguments(socket->readLine(maxMessageBytes + 1).trimmed());
            if (!arguments) {
                socket->abort();
                return;
            }
            socket->write("ok\n");
            socket->disconnectFromServer();
            Q_EMIT argumentsReceived(*arguments);
        });
    }
}

} // namespace trovix::app
