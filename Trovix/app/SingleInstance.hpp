#pragma once
// One running Trovix per user. The first start holds a lock and listens on a
// local socket; a later start hands its arguments (URLs to open, or nothing,
// which brings the window forward) to it and ends. A start whose work must
// run in its own process (resetting the data) hands nothing over and learns
// that another instance runs (startAlone).
//
// start() and startAlone() need no application object and no display: a
// later start hands over and ends before anything of the toolkit runs, so it
// works without a display. The instance that took the lock listens once the
// application object exists (listen()).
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
// Threading: main thread (the socket runs on its event loop; the hand-over
// of a later start blocks it, at most handOverSeconds).

#include <QLocalServer>
#include <QObject>
#include <QStringList>

#include <filesystem>
#include <memory>
#include <optional>

namespace trovix::app {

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

    /// Takes the lock, or hands `arguments` to the instance that holds it
    /// (waiting at most `handOverSeconds` for it to listen and answer).
    Role start(const QStringList& arguments, double handOverSeconds = 10);
    /// Takes the lock; when another instance holds it, nothing is handed
    /// over: Role::alreadyRunning.
    Role startAlone();
    /// The primary instance listens for later starts; needs the application
    /// object. False (logged) when the socket can't be made; later starts then
    /// learn that Trovix runs but does not answer.
    bool listen();

Q_SIGNALS:
    /// A later start handed these arguments over.
    void argumentsReceived(const QStringList& arguments);

private:
    /// primary or standalone; nothing when another instance holds the lock.
    std::optional<Role> takeLock();
    void accept();

    std::filesystem::path folder;
    int lockHandle = -1;
    std::unique_ptr<QLocalServer> server; // made by listen()
};

} // namespace trovix::app
