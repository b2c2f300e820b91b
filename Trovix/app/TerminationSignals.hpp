#pragma once
// SIGTERM and SIGINT as ordinary events of the main thread: the signal handler
// only writes the signal's number into a pipe (the one thing it may safely
// do); a socket notifier on the pipe's other end emits received() on the event
// loop, where the program starts its orderly quit (main.cpp: the delegate
// terminates at once).
//
// One instance per process (the handlers are process-wide). The destructor
// puts the default actions back.

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace trovix::app {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    /// Installs the handlers. Throws std::runtime_error when the pipe can't be made.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    void received(int signalNumber);

private:
    void drain();

    int readEnd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};

} // namespace trovix::app
