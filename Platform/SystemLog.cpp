// The system log, written without waiting — see SystemLog.hpp.
#include "Platform/SystemLog.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace platform {
namespace {

constexpr int userFacility = 1 << 3;

// Facility and severity are combined into one number: notice gives 8 | 5 = 13, debug gives 8 | 7 =
// 15.
int priorityOf(SystemLog::Severity severity) {
    switch (severity) {
    case SystemLog::Severity::notice:
        return userFacility | 5;
    case SystemLog::Severity::debug:
        return userFacility | 7;
    }
    std::abort();
}

/// "<13>Dec 28 10:05:21 ident[4711]: " for now.
std::string lineStart(int priority, const std::string& ident) {
    // A fixed table keeps the month names English; strftime would follow the locale.
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char start[64];
    std::snprintf(start, sizeof start, "<%d>%s %2d %02d:%02d:%02d ", priority, months[parts.tm_mon % 12], parts.tm_mday,
                  parts.tm_hour, parts.tm_min, parts.tm_sec);
    return start + ident + "[" + std::to_string(::getpid()) + "]: ";
}

} // namespace

SystemLog::SystemLog(std::string ident, std::filesystem::path socket)
    : ident(std::move(ident)), socketPath(std::move(socket)) {}

SystemLog::~SystemLog() {
    if (descriptor >= 0) ::close(descriptor);
}

// The descriptor is stored only after connect succeeds, so a value of 0 or more means a usable
// socket and later calls return at once. The caller holds the mutex.
bool SystemLog::connectLocked() {
    if (descriptor >= 0) return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    // The closing zero is copied too, so a path that would fill sun_path completely is refused
    // instead of cut.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int made = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (made < 0) return false;
    if (::connect(made, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(made);
        return false;
    }
    descriptor = made;
    return true;
}

SystemLog::Sent SystemLog::sendLocked(const std::string& datagram) {
    // A logger that went away (restarted, say) is looked for once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!connectLocked()) return Sent::noLogger;
        ssize_t sent;
        do {
            sent = ::send(descriptor, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (sent == static_cast<ssize_t>(datagram.size())) return Sent::taken;
        // A full queue or an oversized datagram is no fault of the connection, so the socket is
        // kept and the line given up without waiting. Other errors close the socket, and the loop
        // connects once more.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EMSGSIZE))
            return Sent::notTaken;
        ::close(descriptor);
        descriptor = -1;
    }
    return Sent::noLogger;
}

void SystemLog::write(Severity severity, std::string_view text) {
    std::string datagram = lineStart(priorityOf(severity), ident);
    datagram += text;
    std::lock_guard lock(mutex);
    // The notice goes ahead of the new line, so the gap shows where it occurred. After three
    // refused lines it reports 3; if it isn't taken itself, `untold` keeps its count for the next
    // write.
    if (untold > 0 && sendLocked(lineStart(priorityOf(Severity::notice), ident) + std::to_string(untold) +
                                 " lines did not reach the system log: it did not take them") == Sent::taken)
        untold = 0;
    // Only refused lines are counted; with no logger to reach, the line is dropped uncounted.
    // `notTaken` is the running total, while `untold` returns to 0 once reported.
    if (sendLocked(datagram) == Sent::notTaken) {
        ++notTaken;
        ++untold;
    }
}

std::uint64_t SystemLog::linesNotTaken() const {
    std::lock_guard lock(mutex);
    return notTaken;
}

} // namespace platform
