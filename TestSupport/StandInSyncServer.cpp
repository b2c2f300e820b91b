/*
 * Runs a small HTTP/1.1 server on the loopback address, with one thread that accepts connections
 * and one thread per connection that reads requests in a loop. A request is parsed, unpacked and
 * recorded before it may be held back, and is then answered from a scripted queue, a standing
 * answer, a redirect, a download or a built-in sync route, in that order. A GET of a folder's
 * events turns its connection into a long-lived stream fed by pushes instead. The public methods
 * change or copy the state the connection threads use, under one mutex, and one condition variable
 * wakes the waiting threads. Destruction raises a stop flag, unblocks the sockets and joins the
 * threads before the state goes away.
 */
#include "TestSupport/StandInSyncServer.hpp"

#include <asio.hpp>
#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>

namespace testsupport {
namespace {

using SyncJson = nlohmann::json;

// Taking the character as unsigned char matters: std::tolower is undefined for negative values,
// which a plain char above 127 can have.
std::string syncStandInLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Walks from delimiter to delimiter and returns the parts in body order. The boundary must be
// unquoted and the last parameter, because the rest of the header value is taken as it is. Content
// that isn't multipart gives an empty list, and a part that is cut off is dropped while the
// complete ones before it stay.
std::vector<StandInMultipartPart> splitMultipart(const std::string& contentType, const std::string& body) {
    std::vector<StandInMultipartPart> parts;
    const auto at = contentType.find("boundary=");
    if (contentType.rfind("multipart/", 0) != 0 || at == std::string::npos) return parts;
    // The 9 skips "boundary=". For "multipart/form-data; boundary=abc" the delimiter becomes
    // "--abc".
    const std::string delimiter = "--" + contentType.substr(at + 9);
    std::size_t pos = body.find(delimiter);
    while (pos != std::string::npos) {
        pos += delimiter.size();
        // The closing delimiter has two more dashes ("--abc--"), so nothing after it is read as a
        // part.
        if (body.compare(pos, 2, "--") == 0) break;
        pos += 2; // CRLF
        const auto headEnd = body.find("\r\n\r\n", pos);
        if (headEnd == std::string::npos) break;
        StandInMultipartPart part;
        std::size_t line = pos;
        while (line < headEnd) {
            // The last header line ends exactly at headEnd, as the blank line's "\r\n\r\n" starts
            // there; the loop then steps past headEnd and stops.
            const auto end = body.find("\r\n", line);
            const std::string header = body.substr(line, std::min(end, headEnd) - line);
            const auto colon = header.find(':');
            if (colon != std::string::npos) {
                const std::string name = syncStandInLower(header.substr(0, colon));
                std::string value = header.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                if (name == "content-disposition") part.disposition = value;
                if (name == "content-type") part.contentType = value;
            }
            line = std::min(end, headEnd) + 2;
        }
        // The line break before a delimiter belongs to the delimiter, not to the content.
        // Searching for both together keeps line breaks inside the content, and an empty content
        // gives next == headEnd + 4 and so zero bytes.
        const auto next = body.find("\r\n" + delimiter, headEnd + 4);
        if (next == std::string::npos) break;
        part.bytes = body.substr(headEnd + 4, next - headEnd - 4);
        parts.push_back(std::move(part));
        // Skips only the line break, so pos is on the delimiter again, as the top of the loop
        // expects.
        pos = next + 2;
    }
    return parts;
}

StandInResponse jsonAnswer(int status, const SyncJson& body) {
    return {status, {{"Content-Type", "application/json"}}, body.dump()};
}

} // namespace

// Writes two lower-case digits per byte, high half first: 0xA7 becomes "a7", and the result has 64
// characters.
std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Inflates through a fixed buffer until the input is used up. Throws when the data is empty,
// damaged or cut off, because then the last return code isn't Z_STREAM_END.
std::string gunzip(const std::string& data) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of the zlib
    // format.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2 failed");
    std::string out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    char buffer[65536];
    int rc = Z_OK;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        rc = inflate(&stream, Z_NO_FLUSH);
        // avail_out is what remained free, so the difference is what this round produced: 65000
        // left of 65536 means 536 new bytes.
        out.append(buffer, sizeof buffer - stream.avail_out);
        // A gzip file may consist of several members in a row. The reset keeps the input position,
        // so the next member is appended to the same output; without it the result would end after
        // the first.
        if (rc == Z_STREAM_END && stream.avail_in > 0) rc = inflateReset(&stream);
    } while (rc == Z_OK);
    inflateEnd(&stream);
    if (rc != Z_STREAM_END) throw std::runtime_error("not a complete gzip stream");
    return out;
}

struct StandInSyncServer::Impl {
    // Lives on the stack of serveEventStream and is reachable through the streams list only while
    // that call runs. Its outbox and closed flag are shared with pushing threads and need the Impl
    // mutex.
    struct EventStream {
        std::string folderId;
        std::string outbox;
        bool closed = false;
    };

    // Only blocking calls are made on the sockets, so nothing has to run this context. It must be
    // declared before the acceptor, which is built from it.
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    std::uint16_t boundPort = 0;
    std::thread acceptThread;

    mutable std::mutex mutex;
    // Shared by threads waiting for different things (a release, an event, the stop), so notifiers
    // use notify_all and each waiter checks its own condition again.
    std::condition_variable wake;
    bool stopping = false;                                       // guarded by mutex
    // Threads of finished connections stay here until the destructor joins them.
    std::list<std::thread> connections;                          // guarded by mutex
    // Borrowed pointers: the connection's thread owns the socket and takes the pointer out under
    // the mutex before destroying it, so the destructor can use whatever it finds here.
    std::list<asio::ip::tcp::socket*> openSockets;               // guarded by mutex
    std::map<std::string, std::deque<StandInResponse>> scripted; // guarded by mutex
    std::map<std::string, StandInResponse> standing;             // guarded by mutex
    // The answer to a cache plan request of whichever folder; at first there is nothing to cache
    // and the quota is 1073741824 bytes.
    SyncJson plan = SyncJson{{"files_to_cache", SyncJson::array()},
                     {"total_bytes", 0},
                     {"already_cached_bytes", 0},
                     {"quota_bytes", 1 << 30}};                   // guarded by mutex
    std::map<std::string, std::string> downloads;                 // guarded by mutex: path -> bytes
    std::map<std::string, std::size_t> stalls;                    // guarded by mutex: path -> bytes before the stall
    std::size_t stalled = 0;                                      // guarded by mutex
    std::map<std::string, std::pair<int, std::string>> redirects; // guarded by mutex
    std::list<EventStream*> streams;                              // guarded by mutex
    // Text pushed while no stream of the folder was open; the next stream of that folder takes it
    // over.
    std::map<std::string, std::string> backlog;                   // guarded by mutex: folder -> text
    std::vector<StandInSyncRequest> received;                     // guarded by mutex
    std::map<std::int64_t, std::string> uploads;                  // guarded by mutex
    std::uint64_t bodyLimit = UINT64_MAX;                         // guarded by mutex
    std::set<std::string> held;                                   // guarded by mutex: "METHOD target"
    const std::string sessionId = "session-1";

    void acceptLoop() {
        for (;;) {
            auto socket = std::make_unique<asio::ip::tcp::socket>(io);
            asio::error_code ec;
            acceptor.accept(*socket, ec);
            if (ec) return;
            std::lock_guard lock(mutex);
            // Checked under the same lock that adds the thread. Once the destructor has set the
            // flag, no further thread can be added behind its back.
            if (stopping) return;
            // The raw pointer passes ownership into the thread, which wraps it again at once. The
            // locals are destroyed in reverse order, so the lock is released and the pointer is
            // off the list before the socket goes.
            connections.emplace_back([this, s = socket.release()] {
                std::unique_ptr<asio::ip::tcp::socket> owned(s);
                serveConnection(*owned);
                std::lock_guard lock(mutex);
                openSockets.remove(owned.get());
            });
        }
    }

    // Serves requests on one connection until the client closes, an error occurs or the server
    // stops. The buffer outlives the single request because reading up to the blank line may
    // already fetch part of the body or of the next request.
    void serveConnection(asio::ip::tcp::socket& socket) {
        {
            // Checking the flag and registering the socket are one step: either the destructor
            // finds the socket and shuts it down, or this thread sees the flag. Apart, a thread
            // could block in a read that nobody ends.
            std::lock_guard lock(mutex);
            if (stopping) return;
            openSockets.push_back(&socket);
        }
        asio::streambuf buffer;
        for (;;) {
            asio::error_code ec;
            asio::read_until(socket, buffer, "\r\n\r\n", ec);
            if (ec) return;
            std::istream in(&buffer);
            StandInSyncRequest request;
            std::string line;
            std::getline(in, line);
            // "GET /a?b HTTP/1.1" has spaces at 3 and 8, which gives the method "GET", the target
            // "/a?b" and the path "/a".
            const auto sp1 = line.find(' ');
            const auto sp2 = line.find(' ', sp1 + 1);
            if (sp1 == std::string::npos || sp2 == std::string::npos) return;
            request.method = line.substr(0, sp1);
            request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
            request.path = request.target.substr(0, request.target.find('?'));
            // std::getline removes only the "\n", so the blank line that ends the head arrives as
            // "\r".
            while (std::getline(in, line) && line != "\r") {
                const auto colon = line.find(':');
                if (colon == std::string::npos) continue;
                std::string value = line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                if (!value.empty() && value.back() == '\r') value.pop_back();
                // Names are stored in lower case, so lookups must use lower case too; a repeated
                // header keeps its last value.
                request.headers[syncStandInLower(line.substr(0, colon))] = value;
            }
            std::size_t length = 0;
            if (auto it = request.headers.find("content-length"); it != request.headers.end())
                length = std::stoul(it->second);
            // The announced length, kept even when the body itself is thrown away below.
            request.bodyBytes = length;
            if (length > keptBodyLimit()) {
                // Counted, not kept: read through a small buffer.
                std::size_t left = length - std::min<std::size_t>(length, buffer.size());
                // The start of the body may already be buffered and counts towards the length.
                // With 100000 bytes announced and 1000 buffered, 99000 are left and are read as
                // 65536 and then 33464.
                buffer.consume(std::min<std::size_t>(length, buffer.size()));
                std::vector<char> chunk(65536);
                while (left > 0 && !ec)
                    left -= asio::read(socket, asio::buffer(chunk.data(), std::min(left, chunk.size())), ec);
                if (ec) return;
            } else {
                // Fetches only what is missing, for example 380 bytes when 120 of 500 are
                // buffered. Asking for the full length would block until the client sent more than
                // it announced.
                if (buffer.size() < length)
                    asio::read(socket, buffer, asio::transfer_exactly(length - buffer.size()), ec);
                if (ec) return;
                request.body.resize(length);
                in.read(request.body.data(), static_cast<std::streamsize>(length));
            }
            request.decodedBody = request.header("content-encoding") == "gzip" ? gunzip(request.body) : request.body;
            request.parts = splitMultipart(request.header("content-type"), request.decodedBody);
            {
                // Recorded before the hold, so a test can see in requests() that a held request
                // has arrived while its client still waits for the answer.
                std::unique_lock lock(mutex);
                received.push_back(request);
                wake.wait(lock, [&] { return stopping || !held.count(request.method + " " + request.target); });
                if (stopping) return;
            }
            // "/sync/folders/" has 14 characters and "/events" has 7, so a length above 21
            // guarantees a folder id: "/sync/folders/7/events" has 22 and yields "7". A scripted
            // or standing answer for the same target takes precedence over the stream.
            if (request.method == "GET" && request.path.rfind("/sync/folders/", 0) == 0 && request.path.size() > 21 &&
                request.path.compare(request.path.size() - 7, 7, "/events") == 0 && !hasScript(request)) {
                serveEventStream(socket, request.path.substr(14, request.path.size() - 21));
                return;
            }
            const StandInResponse response = respond(request);
            std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Stand-in\r\n";
            bool hasLength = false;
            // A Content-Length given with the answer is sent as it is, which lets a test announce
            // another length than the body has; otherwise the real size is added.
            for (const auto& [name, value] : response.headers) {
                head += name + ": " + value + "\r\n";
                hasLength = hasLength || syncStandInLower(name) == "content-length";
            }
            if (!hasLength) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
            head += "\r\n";
            asio::write(socket, asio::buffer(head), ec);
            if (ec) return;
            // The head is the same as for a body, including its length, but HTTP allows no body
            // after a HEAD.
            if (request.method == "HEAD") continue;
            // Sends the first bytes and then keeps the connection open without a word until the
            // server stops, so the client sees a transfer that hangs rather than one that breaks
            // off. The counter rises only after those bytes were written.
            if (const auto stall = stallFor(request)) {
                asio::write(socket, asio::buffer(response.body.data(), std::min(*stall, response.body.size())), ec);
                std::unique_lock lock(mutex);
                ++stalled;
                wake.wait(lock, [&] { return stopping; });
                return;
            }
            if (response.pauseBetweenBytes.count() == 0) {
                asio::write(socket, asio::buffer(response.body), ec);
            } else {
                for (std::size_t i = 0; i < response.body.size() && !ec; ++i) {
                    // The pause is a wait on the condition variable instead of a sleep, so
                    // stopping the server ends a slow answer at once.
                    if (i > 0) {
                        std::unique_lock lock(mutex);
                        if (wake.wait_for(lock, response.pauseBetweenBytes, [&] { return stopping; })) return;
                    }
                    asio::write(socket, asio::buffer(&response.body[i], 1), ec);
                }
            }
            if (ec) return;
        }
    }

    // Looks up by path, so a query added to the address doesn't prevent the stall; requests other
    // than GET never stall.
    std::optional<std::size_t> stallFor(const StandInSyncRequest& request) {
        std::lock_guard lock(mutex);
        const auto it = stalls.find(request.path);
        if (request.method != "GET" || it == stalls.end()) return std::nullopt;
        return it->second;
    }

    std::uint64_t keptBodyLimit() {
        std::lock_guard lock(mutex);
        return bodyLimit;
    }

    // Only looks, while respond() takes the answer. A queue that has been used up no longer
    // counts, so the event stream becomes reachable again after its scripted answers.
    bool hasScript(const StandInSyncRequest& request) {
        std::lock_guard lock(mutex);
        const std::string key = request.method + " " + request.target;
        const auto it = scripted.find(key);
        return (it != scripted.end() && !it->second.empty()) || standing.count(key);
    }

    // Sends what is pushed for the folder until the stream is closed, the server stops or a write
    // fails. A client that went away is noticed only at a later write, since nothing is read here.
    void serveEventStream(asio::ip::tcp::socket& socket, const std::string& folderId) {
        EventStream stream{folderId, {}, false};
        {
            // Taking the backlog and joining the list happen under one lock, so a push lands
            // either in the backlog taken here or in the outbox, and is neither lost nor sent
            // twice.
            std::lock_guard lock(mutex);
            stream.outbox = std::move(backlog[folderId]);
            backlog.erase(folderId);
            streams.push_back(&stream);
        }
        asio::error_code ec;
        // There is no Content-Length: the body ends when the connection does, which is why the
        // caller returns after this method.
        asio::write(socket,
                    asio::buffer(std::string("HTTP/1.1 200 Stand-in\r\nContent-Type: text/event-stream\r\n"
                                             "Cache-Control: no-cache\r\nConnection: close\r\n\r\n")),
                    ec);
        while (!ec) {
            std::string text;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || stream.closed || !stream.outbox.empty(); });
                // A closed stream still sends what is waiting in its outbox and ends on the next
                // round; a stopping server drops it.
                if (stopping || (stream.closed && stream.outbox.empty())) break;
                text = std::move(stream.outbox);
                // A moved-from string has an unspecified value, so it is emptied explicitly;
                // leftovers would be sent again.
                stream.outbox.clear();
            }
            // Written without the mutex, so a slow client doesn't block pushes or other
            // connections.
            asio::write(socket, asio::buffer(text), ec);
        }
        // The list must forget the stream before this stack frame ends, or a later push would
        // write to a dead object.
        std::lock_guard lock(mutex);
        streams.remove(&stream);
    }

    // Picks the answer while holding the mutex throughout. Scripted and standing answers match the
    // full target with its query, whereas redirects, downloads and the built-in routes match the
    // path alone.
    StandInResponse respond(const StandInSyncRequest& request) {
        std::lock_guard lock(mutex);
        const std::string key = request.method + " " + request.target;
        // Each scripted answer is used once; when the queue is empty, the lookup goes on to the
        // standing answer and the routes below.
        if (auto it = scripted.find(key); it != scripted.end() && !it->second.empty()) {
            auto response = it->second.front();
            it->second.pop_front();
            return response;
        }
        if (auto it = standing.find(key); it != standing.end()) return it->second;
        const std::string& path = request.path;
        auto endsWith = [&](const std::string& tail) {
            return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
        };
        if (request.method == "GET") {
            if (auto it = redirects.find(path); it != redirects.end())
                return {it->second.first, {{"Location", it->second.second}}, ""};
            if (auto it = downloads.find(path); it != downloads.end())
                return {200, {{"Content-Type", "application/octet-stream"}}, it->second};
        }
        if (path.rfind("/sync/folders/", 0) == 0 && request.method == "POST") {
            if (endsWith("/cache/acquire")) return jsonAnswer(200, {{"status", "granted"}, {"session_id", sessionId}});
            if (endsWith("/cache/plan")) return jsonAnswer(200, plan);
            if (endsWith("/cache/heartbeat")) return jsonAnswer(200, {{"status", "active"}});
            if (endsWith("/cache/release")) return jsonAnswer(200, {{"status", "released"}});
        }
        if (path.rfind("/sync/folders/", 0) == 0 && request.method == "PUT" && endsWith("/content")) {
            // Only uploads marked as cache uploads need the session id handed out by acquire;
            // others are accepted without it.
            const bool cache = request.target.find("upload_reason=cache") != std::string::npos;
            if (cache && request.header("x-cache-session") != sessionId)
                return jsonAnswer(409, {{"detail", "cache slot lost"}});
            // In "/sync/folders/5/files/42/content" filesAt is 15, so the folder is 1 character
            // from 14 ("5"). The file id starts at 22 and has 32 - 8 - 15 - 7 = 2 characters
            // ("42"), 8 being the length of "/content". Both ids must be decimal numbers.
            const auto filesAt = path.find("/files/");
            const std::string folder = path.substr(14, filesAt - 14);
            const std::string fileId = path.substr(filesAt + 7, path.size() - 8 - filesAt - 7);
            // Only the first part counts as the content; a body without parts is stored as empty.
            // Another upload of the same file id replaces the earlier bytes.
            const std::string bytes = request.parts.empty() ? std::string() : request.parts.front().bytes;
            uploads[std::stoll(fileId)] = bytes;
            return jsonAnswer(200, {{"id", std::stoll(fileId)},
                                    {"folder_id", std::stoll(folder)},
                                    {"s3_key", "cache/" + folder + "/" + fileId},
                                    {"sha256", sha256Hex(bytes)},
                                    {"size_bytes", bytes.size()},
                                    {"has_content", true}});
        }
        if (path == "/sync/pair/confirm" && request.method == "POST") return jsonAnswer(200, {{"status", "paired"}});
        return jsonAnswer(404, {{"detail", "Not found"}});
    }

    // Appends to each open stream of the folder, or to the backlog if there is none. Text in the
    // backlog goes to the first stream opened afterwards, not to later ones.
    void push(const std::string& folderId, const std::string& text) {
        std::lock_guard lock(mutex);
        bool delivered = false;
        for (auto* stream : streams)
            if (stream->folderId == folderId) {
                stream->outbox += text;
                delivered = true;
            }
        if (!delivered) backlog[folderId] += text;
        wake.notify_all();
    }
};

// Port 0 lets the system choose a free port, so the real number is read back after binding. The
// accept thread starts last, when the listener and the port are ready; a failure to open or bind
// throws before that.
StandInSyncServer::StandInSyncServer(std::uint16_t port) : impl(std::make_unique<Impl>()) {
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    impl->acceptor.open(endpoint.protocol());
    // Has to be set before bind to have an effect; it allows a fixed port to be bound again soon
    // after an earlier server used it.
    impl->acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    impl->acceptor.bind(endpoint);
    impl->acceptor.listen();
    impl->boundPort = impl->acceptor.local_endpoint().port();
    impl->acceptThread = std::thread([this] { impl->acceptLoop(); });
}

// The order matters: set the flag and unblock the connections, wake and join the accept thread,
// and only then join the connection threads, whose number can no longer grow.
StandInSyncServer::~StandInSyncServer() {
    {
        std::lock_guard lock(impl->mutex);
        impl->stopping = true;
        impl->wake.notify_all();
        // Shut down rather than closed: blocked reads and writes return, while the descriptor
        // stays valid for the thread that still owns it.
        for (auto* socket : impl->openSockets) ::shutdown(socket->native_handle(), SHUT_RDWR);
    }
    asio::error_code ec;
    {
        // A throwaway connection makes the blocking accept return, after which the loop sees the
        // flag. The error is ignored, since the loop may have ended already.
        asio::io_context io;
        asio::ip::tcp::socket poke(io);
        poke.connect({asio::ip::make_address("127.0.0.1"), impl->boundPort}, ec);
    }
    if (impl->acceptThread.joinable()) impl->acceptThread.join();
    std::list<std::thread> threads;
    {
        // The threads are moved out and joined without the mutex, because each takes it on its way
        // out; joining under the lock would deadlock.
        std::lock_guard lock(impl->mutex);
        threads.swap(impl->connections);
    }
    for (auto& thread : threads) thread.join();
    impl->acceptor.close(ec);
}

std::uint16_t StandInSyncServer::port() const {
    return impl->boundPort;
}

std::string StandInSyncServer::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port()) + "/";
}

// Adds to answers still queued for the same method and target instead of replacing them.
void StandInSyncServer::script(const std::string& method, const std::string& target,
                               std::vector<StandInResponse> answers) {
    std::lock_guard lock(impl->mutex);
    auto& queue = impl->scripted[method + " " + target];
    for (auto& answer : answers) queue.push_back(std::move(answer));
}

// Stays in force for repeated requests and is replaced by a second call, but scripted answers go
// first.
void StandInSyncServer::answer(const std::string& method, const std::string& target, StandInResponse response) {
    std::lock_guard lock(impl->mutex);
    impl->standing[method + " " + target] = std::move(response);
}

void StandInSyncServer::setCachePlan(nlohmann::json plan) {
    std::lock_guard lock(impl->mutex);
    impl->plan = std::move(plan);
}

// Holds requests until release() is called with the same method and target, query included.
// Holding twice still needs only one release.
void StandInSyncServer::hold(const std::string& method, const std::string& target) {
    std::lock_guard lock(impl->mutex);
    impl->held.insert(method + " " + target);
}

void StandInSyncServer::release(const std::string& method, const std::string& target) {
    std::lock_guard lock(impl->mutex);
    impl->held.erase(method + " " + target);
    impl->wake.notify_all();
}

void StandInSyncServer::keepBodiesUpTo(std::uint64_t bytes) {
    std::lock_guard lock(impl->mutex);
    impl->bodyLimit = bytes;
}

// Downloads are never removed, so the count gives a fresh number: "/downloads/1", then
// "/downloads/2".
std::string StandInSyncServer::addDownload(std::string bytes) {
    std::lock_guard lock(impl->mutex);
    const std::string path = "/downloads/" + std::to_string(impl->downloads.size() + 1);
    impl->downloads[path] = std::move(bytes);
    return "http://127.0.0.1:" + std::to_string(impl->boundPort) + path;
}

// The mutex isn't recursive, so it is locked only after addDownload has returned. The caller
// learns the address once the stall is set. With 0 only the head is sent; with more than the size
// the whole body goes out before the connection hangs.
std::string StandInSyncServer::addStallingDownload(std::string bytes, std::size_t sentBeforeStall) {
    const std::string address = addDownload(std::move(bytes));
    std::lock_guard lock(impl->mutex);
    impl->stalls[address.substr(address.find("/downloads/"))] = sentBeforeStall;
    return address;
}

std::size_t StandInSyncServer::stalledDownloads() const {
    std::lock_guard lock(impl->mutex);
    return impl->stalled;
}

// Applies to GET only and wins over a download at the same path.
void StandInSyncServer::addRedirect(const std::string& path, const std::string& location, int status) {
    std::lock_guard lock(impl->mutex);
    impl->redirects[path] = {status, location};
}

// Builds one server-sent event, for example "id: 7\nevent: changed\ndata: {}\n\n"; the blank line
// is what makes the client dispatch it. The data must be a single line, as a line break would
// start a new field.
void StandInSyncServer::pushEvent(const std::string& folderId, const std::string& event, const std::string& data,
                                  const std::string& id) {
    std::string text;
    if (!id.empty()) text += "id: " + id + "\n";
    text += "event: " + event + "\ndata: " + data + "\n\n";
    impl->push(folderId, text);
}

// Sends the text without framing, so a test can split an event over several pushes or send other
// stream lines.
void StandInSyncServer::pushRaw(const std::string& folderId, const std::string& text) {
    impl->push(folderId, text);
}

// Ends the streams open at this moment after their waiting text is sent; streams opened later
// aren't affected.
void StandInSyncServer::closeEventStreams() {
    std::lock_guard lock(impl->mutex);
    for (auto* stream : impl->streams) stream->closed = true;
    impl->wake.notify_all();
}

std::vector<StandInSyncRequest> StandInSyncServer::requests() const {
    std::lock_guard lock(impl->mutex);
    return impl->received;
}

// Works on the copy from requests(), which locks the mutex itself; locking here as well would
// deadlock.
std::vector<std::string> StandInSyncServer::requestLines() const {
    std::vector<std::string> lines;
    for (const auto& request : requests()) lines.push_back(request.method + " " + request.target);
    return lines;
}

std::map<std::int64_t, std::string> StandInSyncServer::uploadedContents() const {
    std::lock_guard lock(impl->mutex);
    return impl->uploads;
}

} // namespace testsupport
