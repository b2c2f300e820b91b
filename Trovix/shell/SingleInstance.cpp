/*
 * Keeps one process per runtime folder as the primary and hands the arguments of later starts to
 * it. takeLock decides through a file lock, and the holder listens on a socket beside the lock
 * file. A start that finds the lock taken sends its arguments as one line of JSON; accept reads
 * the line in the primary, answers "ok" and emits the arguments. The system drops the lock when a
 * process ends, so a crash leaves only a socket file, which the next holder removes.
 */
#include "Trovix/shell/SingleInstance.hpp"

#include "UlaTools/Log.hpp"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace trovix::shell {

namespace {

// Arguments of a start are a few URLs; anything longer is not one.
constexpr qint64 maxMessageBytes = 64 * 1024;
// Counted from the accept and not restarted by incoming data, so it limits the whole exchange.
constexpr int silentPeerMilliseconds = 5000;

// Creates the folder 0700 when missing; true only for a folder (not a link)
// owned by this user that nobody else may enter.
bool isPrivateFolder(const fs::path& folder) {
    ::mkdir(folder.c_str(), 0700);
    struct stat st {};
    // The result of mkdir is not needed: whether the folder existed, was created or could not be
    // created shows here. lstat does not follow a link, so a link fails the directory test. As an
    // example of the mask, mode 0750 leaves 050 and is refused.
    if (::lstat(folder.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// An empty array is valid and gives an empty list; nullopt means that the line is not an array of
// strings.
std::optional<QStringList> decodeArguments(const QByteArray& line) {
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    QStringList arguments;
    for (const auto& value : document.array()) {
        if (!value.isString()) return std::nullopt;
        arguments << value.toString();
    }
    return arguments;
}

} // namespace

fs::path SingleInstance::runtimeDirectory() {
    // An unset, empty or relative value falls through to /tmp, which users share, hence the user
    // id in the name: user 1000 gets /tmp/trovix-1000.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        return fs::path(runtime) / "trovix";
    return fs::path("/tmp") / ("trovix-" + std::to_string(::getuid()));
}

SingleInstance::SingleInstance(fs::path runtimeDirectory, QObject* parent)
    : QObject(parent), folder(std::move(runtimeDirectory)) {
    // Has to be set before listen, which creates the socket with these access rights.
    server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() {
    // The socket goes while the lock is still held. In the other order a new primary could already
    // be listening at the same path when this one removes its socket file.
    server.close();
    if (lockHandle >= 0) ::close(lockHandle); // releases the lock
}

// Returns nullopt when the lock is taken, which leaves it to the caller to hand over or give up.
std::optional<SingleInstance::Role> SingleInstance::takeLock() {
    if (!isPrivateFolder(folder)) {
        ula::logMessage("[Instance] " + folder.string() + " is not a private folder of this user; no instance check");
        return Role::standalone;
    }
    const QString socketPath = QString::fromStdString((folder / "instance").string());
    // O_CLOEXEC keeps the descriptor out of programs started from here; an inherited copy would
    // hold the lock beyond the end of this process.
    lockHandle = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockHandle < 0) return Role::standalone;
    if (::flock(lockHandle, LOCK_EX | LOCK_NB) == 0) {
        // Done only with the lock held, since otherwise it would take the socket away from a
        // running instance.
        QLocalServer::removeServer(socketPath); // left by an instance that crashed
        if (!server.listen(socketPath)) {
            ula::logMessage("[Instance] cannot listen: " + server.errorString().toStdString());
            return Role::standalone;
        }
        return Role::primary;
    }
    ::close(lockHandle);
    // Keeps the destructor from closing the descriptor a second time.
    lockHandle = -1;
    return std::nullopt;
}

SingleInstance::Role SingleInstance::startAlone() {
    return takeLock().value_or(Role::alreadyRunning);
}

SingleInstance::Role SingleInstance::start(const QStringList& arguments, double handOverSeconds) {
    if (const auto role = takeLock()) return *role;

    // The running instance may still be starting: try until it listens.
    const QString socketPath = QString::fromStdString((folder / "instance").string());
    // JSON escapes line breaks inside strings, so the newline added here is the only one and marks
    // the end of the message.
    const QByteArray message =
        QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact) + '\n';
    QElapsedTimer waited;
    waited.start();
    const qint64 limit = static_cast<qint64>(handOverSeconds * 1000);
    while (waited.elapsed() < limit) {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        // The limit covers connecting and waiting for the answer together. At least 1 ms is
        // passed, because Qt takes -1 as waiting without end.
        if (!socket.waitForConnected(static_cast<int>(std::max<qint64>(1, limit - waited.elapsed())))) {
            QThread::msleep(50); // the other start has the lock but no socket yet
            continue;
        }
        socket.write(message);
        QByteArray answer;
        while (!answer.contains('\n') && waited.elapsed() < limit &&
               socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, limit - waited.elapsed()))))
            answer += socket.readAll();
        // The answer may come in pieces and is compared whole. A primary that aborts the
        // connection leaves it empty, which counts as unreachable; there is no second attempt
        // after a connection.
        return answer == "ok\n" ? Role::handedOver : Role::unreachable;
    }
    return Role::unreachable;
}

void SingleInstance::accept() {
    // One signal may stand for several waiting connections, so all of them are taken.
    while (QLocalSocket* socket = server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A child of the socket, so the timer is deleted with it.
        auto* timeout = new QTimer(socket);
        timeout->setSingleShot(true);
        connect(timeout, &QTimer::timeout, socket, &QLocalSocket::abort);
        timeout->start(silentPeerMilliseconds);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // The line may arrive in parts; until its newline is there, the data stays in the
            // socket's buffer and the next readyRead looks again.
            if (socket->bytesAvailable() > maxMessageBytes || !socket->canReadLine()) {
                if (socket->bytesAvailable() > maxMessageBytes) socket->abort();
                return;
            }
            const auto arguments = decodeArguments(socket->readLine(maxMessageBytes + 1).trimmed());
            if (!arguments) {
                socket->abort();
                return;
            }
            socket->write("ok\n");
            socket->disconnectFromServer();
            // The answer is written before the signal, so "ok" confirms that the arguments
            // arrived, not that they were acted on.
            Q_EMIT argumentsReceived(*arguments);
        });
    }
}

} // namespace trovix::shell
