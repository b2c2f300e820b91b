/*
 * Runs a small HTTP/1.1 server on one background thread, one connection at a time, answering
 * requests on it until the client closes or an error ends it. Each complete request is recorded
 * before the handler is asked, so a test that has seen an answer also finds its request in the
 * log. One mutex guards the handler, the log, the pointer to the open socket and the stopping
 * flag. Shutdown sets the flag, cuts the open connection, wakes the accept and then joins the
 * thread.
 */
#include "TestSupport/StandInHttpServer.hpp"

#include <asio.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <sys/socket.h>
#include <thread>

namespace testsupport {

// The match is exact, and the server stores names in lower case, so `name` has to be lower case
// too.
std::string StandInRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

struct StandInHttpServer::Impl {
    // Declared before the acceptor, which is built on it.
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    mutable std::mutex mutex;
    Handler handler;                      // guarded by mutex
    std::vector<StandInRequest> received; // guarded by mutex
    asio::ip::tcp::socket* current = nullptr;  // guarded by mutex: the open connection
    bool stopping = false;                     // guarded by mutex
    std::condition_variable stopWake;          // signalled when `stopping` is set
    std::uint16_t boundPort = 0;
    std::thread thread;

    // A second client waits in the listen queue until the first connection ends.
    void serve() {
        for (;;) {
            asio::ip::tcp::socket socket(io);
            asio::error_code ec;
            acceptor.accept(socket, ec);
            if (ec) return;  // closed
            {
                // Testing the flag and publishing the socket under one lock leaves no gap: either
                // the destructor finds the socket in `current` and shuts it down, or this thread
                // sees `stopping`.
                std::lock_guard lock(mutex);
                if (stopping) return;
                current = &socket;
            }
            serveConnection(socket);
            // The pointer is cleared under the lock before the socket goes out of scope, so the
            // destructor can't reach a dead socket.
            std::lock_guard lock(mutex);
            current = nullptr;
        }
    }

    void serveConnection(asio::ip::tcp::socket& socket) {
        // Kept for the whole connection, because read_until() may take in more than the head: part
        // of the body, or the next pipelined request.
        asio::streambuf buffer;
        for (;;) {
            asio::error_code ec;
            asio::read_until(socket, buffer, "\r\n\r\n", ec);
            if (ec) return;
            std::istream in(&buffer);
            StandInRequest request;
            std::string line;
            std::getline(in, line);
            {
                auto sp1 = line.find(' ');
                auto sp2 = line.find(' ', sp1 + 1);
                if (sp1 == std::string::npos || sp2 == std::string::npos) return;
                request.method = line.substr(0, sp1);
                request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
            }
            // getline() removes only the LF, so the blank line that ends the head reads as "\r".
            while (std::getline(in, line) && line != "\r") {
                auto colon = line.find(':');
                if (colon == std::string::npos) continue;
                std::string name = line.substr(0, colon);
                std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
                std::string value = line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                if (!value.empty() && value.back() == '\r') value.pop_back();
                request.headers[name] = value;
            }
            std::size_t length = 0;
            if (auto it = request.headers.find("content-length"); it != request.headers.end())
                length = std::stoul(it->second);
            // The stream has consumed the head, so the buffer now holds only what follows it. With
            // a length of 10 and 4 bytes buffered, exactly 6 more are read.
            if (buffer.size() < length) asio::read(socket, buffer, asio::transfer_exactly(length - buffer.size()), ec);
            if (ec) return;
            request.body.resize(length);
            in.read(request.body.data(), static_cast<std::streamsize>(length));

            // The handler is copied under the lock and called without it, so it can itself call
            // requests() or setHandler() without a deadlock.
            Handler current;
            {
                std::lock_guard lock(mutex);
                received.push_back(request);
                current = handler;
            }
            StandInResponse response = current ? current(request) : StandInResponse{404, {}, "no handler"};
            std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Stand-in\r\n";
            bool hasLength = false;
            for (const auto& [name, value] : response.headers) {
                head += name + ": " + value + "\r\n";
                std::string lower = name;
                std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
                hasLength = hasLength || lower == "content-length";
            }
            // The connection stays open, so the client needs the length to find the end of the
            // body. A handler's own Content-Length is kept, even one that differs from the body.
            if (!hasLength) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
            head += "\r\n";
            asio::write(socket, asio::buffer(head), ec);
            if (!ec) writeBody(socket, response, ec);
            if (ec) return;
        }
    }

    void writeBody(asio::ip::tcp::socket& socket, const StandInResponse& response, asio::error_code& ec) {
        if (response.pauseBetweenBytes.count() == 0) {
            asio::write(socket, asio::buffer(response.body), ec);
            return;
        }
        for (std::size_t i = 0; i < response.body.size() && !ec; ++i) {
            if (i > 0) {
                // Waiting on the condition gives up the mutex, so requests() still works during a
                // slow answer, and the destructor ends the pause at once.
                std::unique_lock lock(mutex);
                if (stopWake.wait_for(lock, response.pauseBetweenBytes, [&] { return stopping; })) return;
            }
            asio::write(socket, asio::buffer(&response.body[i], 1), ec);
        }
    }
};

StandInHttpServer::StandInHttpServer(Handler handler) : impl(std::make_unique<Impl>()) {
    impl->handler = std::move(handler);
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl->acceptor.open(endpoint.protocol());
    impl->acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    // Port 0 lets the kernel choose a free port, read back below. The thread starts last, when
    // handler and port are set; clients can already queue once listen() has run.
    impl->acceptor.bind(endpoint);
    impl->acceptor.listen();
    impl->boundPort = impl->acceptor.local_endpoint().port();
    impl->thread = std::thread([this] { impl->serve(); });
}

StandInHttpServer::~StandInHttpServer() {
    {
        std::lock_guard lock(impl->mutex);
        impl->stopping = true;
        impl->stopWake.notify_all();
        // shutdown() ends a read or write blocked on the serving thread, while the descriptor
        // stays owned by that thread's socket, which closes it.
        if (impl->current) ::shutdown(impl->current->native_handle(), SHUT_RDWR);
    }
    // Wake a blocking accept by connecting once; the loop sees `stopping`.
    asio::error_code ec;
    {
        asio::io_context io;
        asio::ip::tcp::socket poke(io);
        poke.connect({asio::ip::make_address("127.0.0.1"), impl->boundPort}, ec);
    }
    // Joined before the acceptor is closed, so that two threads don't use the acceptor at once.
    if (impl->thread.joinable()) impl->thread.join();
    impl->acceptor.close(ec);
}

std::uint16_t StandInHttpServer::port() const { return impl->boundPort; }

std::string StandInHttpServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }

// Returns a copy, which later requests don't change.
std::vector<StandInRequest> StandInHttpServer::requests() const {
    std::lock_guard lock(impl->mutex);
    return impl->received;
}

// A request already being answered keeps its copy of the old handler; the next one gets the new.
void StandInHttpServer::setHandler(Handler handler) {
    std::lock_guard lock(impl->mutex);
    impl->handler = std::move(handler);
}

} // namespace testsupport
