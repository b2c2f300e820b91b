/*
 * Carries SIGTERM and SIGINT from the handler to the event loop through a pipe. The handler writes
 * the number as one byte, the notifier wakes on the read end, and drain emits once per byte read.
 * The write end is a process-wide atomic because a handler has no object to reach it through.
 */
#include "Trovix/app/TerminationSignals.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace trovix::app {

namespace {

std::atomic<int> writeEnd{-1};

void onSignal(int number) {
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    if (const int fd = writeEnd.load(); fd >= 0) {
        const ssize_t written = ::write(fd, &byte, 1); // a full pipe already holds a pending signal
        (void)written;
    }
    errno = saved;
}

void install(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    int fds[2];
    // Non-blocking on both ends: the handler can't hang on a full pipe, and drain's loop ends when
    // the pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create the signal pipe");
    readEnd = fds[0];
    writeEnd.store(fds[1]);
    notifier = std::make_unique<QSocketNotifier>(readEnd, QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::drain);
    install(onSignal);
}

TerminationSignals::~TerminationSignals() {
    // Comes before the pipe is closed, so a signal from here on gets the default action.
    install(SIG_DFL);
    notifier.reset();
    const int fd = writeEnd.exchange(-1);
    ::close(fd);
    ::close(readEnd);
}

void TerminationSignals::drain() {
    unsigned char byte;
    while (::read(readEnd, &byte, 1) == 1) Q_EMIT received(byte);
}

} // namespace trovix::app
