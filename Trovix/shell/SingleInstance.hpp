#pragma once
// One running Trovix per user. The first start holds a lock and listens on a
// local socket; a later start hands its arguments (URLs to open, or nothing,
// which brings the window forward) to it and ends. A start whose work must
// run in its own process (resetting the data) hands nothing over and learns
// that another instance runs (startAlone).
//
// Files, in the runtime folder ($XDG_RUNTIME_DIR/trovix, else /tmp/trovix-<uid>),
// which must be a real folder of this user with mode 0700 (it is created so;
// any other folder is refused, and the start then runs on its own):
//   instance.lock   flock(2)ed by the running instance for its whole life, so
//                   of two starts at the same moment exactly one wins
//   instance        the local socket of the running instance
// Wire: the later start sends one JSON array of texts and a line feed; the
// running instance answers "ok\n" and closes. Messages over 64 KiB, anything
// but an array of texts, and connections that stay silent for 5 s are dropped.
//
// Threading: main thread (the socket runs on its event loop).

#include <QLocalServer>
#include <QObject>
#include <QStringList>

#include <filesystem>
#include <optional>

namespace trovix::shell {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        primary,        ///< this process is the running instance
        handedOver,     ///< the running instance took the arguments; end now
        unreachable,    ///< another instance holds the lock but took nothing
        alreadyRunning, ///< another instance holds the lock; nothing was handed over (startAlone)
        standalone,     ///< no usable runtime folder: runs without the check
    };

    /// The runtime folder for this user (see the file comment); not created.
    static std::filesystem::path runtimeDirectory();

    explicit SingleInstance(std::filesystem::path runtimeDirectory = SingleInstance::runtimeDirectory(),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    /// Takes the lock and listens, or hands `arguments` to the instance that
    /// holds it (waiting at most `handOverSeconds` for it to answer).
    Role start(const QStringList& arguments, double handOverSeconds = 10);
    /// Takes the lock and listens; when another instance holds it, nothing is
    /// handed over: Role::alreadyRunning.
    Role startAlone();

Q_SIGNALS:
    /// A later start handed these arguments over.
    void argumentsReceived(const QStringList& arguments);

private:
    /// primary or standalone; nothing when another instance holds the lock.
    std::optional<Role> takeLock();
    void accept();

    std::filesystem::path folder;
    int lockHandle = -1;
    QLocalServer server;
};

} // namespace trovix::shell
