/*
 * Speaks HTTP over blocking loopback sockets for tests: request bytes go out untouched, and what
 * comes back is appended to one buffer per connection. The two waiting methods turn their deadline
 * into a fixed point in time and repeat readSome() until it returns false or the wanted text is
 * there. That buffer is not trimmed, so a later read also returns the earlier bytes.
 * rawHttpExchange() joins the pieces: connect, send, read to the end, parse.
 */
#include "TestSupport/RawHttpClient.hpp"

#include "TestSupport/AsciiText.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {
namespace {

/// A new TCP socket and the address 127.0.0.1:`port`.
int loopbackSocket(std::uint16_t port, sockaddr_in& address) {
    // SOCK_CLOEXEC keeps the descriptor out of programs the test process starts, which could
    // otherwise hold the connection or port open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd;
}

} // namespace

// Each round looks at one response head; an interim one moves `bytes` past itself and the loop
// starts again. A "100 Continue" head followed by "HTTP/1.1 200 OK" and the body "hi" gives status
// 200 and "hi".
std::optional<RawHttpResponse> parseRawHttpResponse(std::string_view bytes) {
    for (;;) {
        const auto headEnd = bytes.find("\r\n\r\n");
        if (headEnd == std::string_view::npos) return std::nullopt;
        const std::string_view head = bytes.substr(0, headEnd);
        const std::string_view rest = bytes.substr(headEnd + 4);
        const auto lineEnd = head.find("\r\n");
        const std::string_view statusLine = head.substr(0, lineEnd);
        // "HTTP/1.1 200 OK"
        const auto firstSpace = statusLine.find(' ');
        if (firstSpace == std::string_view::npos) return std::nullopt;
        const auto secondSpace = statusLine.find(' ', firstSpace + 1);
        RawHttpResponse response;
        // In "HTTP/1.1 200 OK" the spaces are at 8 and 12, so this takes 3 characters from 9.
        // Without a second space the count wraps to a huge value and substr() stops at the end of
        // the line.
        response.status = std::stoi(std::string(statusLine.substr(firstSpace + 1, secondSpace - firstSpace - 1)));
        if (secondSpace != std::string_view::npos) response.reason = std::string(statusLine.substr(secondSpace + 1));
        if (response.status >= 100 && response.status < 200) {
            bytes = rest;
            continue;
        }
        // A head that is only a status line holds no CRLF; starting at its end skips the header
        // loop.
        std::size_t start = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
        while (start < head.size()) {
            auto end = head.find("\r\n", start);
            if (end == std::string_view::npos) end = head.size();
            const std::string_view line = head.substr(start, end - start);
            const auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string value(line.substr(colon + 1));
                // For an empty or all-space value the search gives npos, and erase() then clears
                // the string.
                value.erase(0, value.find_first_not_of(' '));
                // A repeated header replaces the earlier value.
                response.headers[asciiLower(std::string(line.substr(0, colon)))] = value;
            }
            start = end + 2;
        }
        // Without Content-Length the body is everything that arrived. With it, bytes of a
        // following response are cut off, and a body that broke off early is returned as far as it
        // came.
        std::size_t length = rest.size();
        if (auto it = response.headers.find("content-length"); it != response.headers.end())
            length = std::min<std::size_t>(std::stoul(it->second), rest.size());
        response.body = std::string(rest.substr(0, length));
        return response;
    }
}

RawHttpConnection::RawHttpConnection(std::uint16_t port) {
    sockaddr_in address;
    fd = loopbackSocket(port, address);
    // The destructor doesn't run when a constructor throws, so the socket is closed here.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + " failed");
    }
}

RawHttpConnection::~RawHttpConnection() {
    if (fd >= 0) ::close(fd);
}

bool RawHttpConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
        // to a closed connection into an error instead of a SIGPIPE that would end the test
        // process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A passed deadline leaves `peerClosed` unset, so a later call can go on reading; end of stream or
// a receive error sets it for good.
bool RawHttpConnection::readSome(std::chrono::steady_clock::time_point until) {
    if (peerClosed) return false;
    for (;;) {
        // Computed anew each round, so that interrupted polls don't stretch the deadline. Less
        // than a millisecond left counts as passed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            peerClosed = true;
            return false;
        }
        received.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
}

std::string RawHttpConnection::readUntil(std::string_view text, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    // The search covers the whole buffer, so text split over two reads is found, and text that
    // came earlier returns at once.
    while (received.find(text) == std::string::npos && readSome(until)) {
    }
    return received;
}

std::string RawHttpConnection::readToEnd(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (readSome(until)) {
    }
    return received;
}

LoopbackListener::LoopbackListener(std::uint16_t port) {
    sockaddr_in address;
    fd = loopbackSocket(port, address);
    socklen_t length = sizeof address;
    // getsockname() writes the bound address back, which turns a requested port 0 into the port
    // the kernel chose.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    boundPort = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { ::close(fd); }

bool isListening(std::uint16_t port) {
    try {
        RawHttpConnection connection(port);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// The temporary listener is destroyed as this returns, so the port is open to other processes
// again.
std::uint16_t freeLoopbackPort() { return LoopbackListener().port(); }

// The server has to close the connection after its answer; otherwise readToEnd() waits out the
// default 30 seconds before the bytes are parsed.
RawHttpResponse rawHttpExchange(std::uint16_t port, std::string_view request) {
    RawHttpConnection connection(port);
    connection.send(request);
    const std::string bytes = connection.readToEnd();
    auto response = parseRawHttpResponse(bytes);
    if (!response) throw std::runtime_error("no HTTP response: '" + bytes + "'");
    return *response;
}

} // namespace testsupport
