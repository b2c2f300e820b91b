/*
 * Performs one HTTP request per send() call on a fresh libcurl handle, and adds a few URL helpers.
 * While the transfer runs, libcurl calls back into this code: onRead() pulls the request body from
 * a BodyReader, onHeader() and onBody() pass the response on through a Sink, and onProgress()
 * checks time and stop requests in a Watch. A callback that ends the transfer notes the reason in
 * its struct and returns an abort value. send() looks at those notes afterwards, before libcurl's
 * own result, and turns them into exceptions or an early return.
 */
#include "Platform/Http/HttpClient.hpp"

#include <curl/curl.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>

namespace platform::http {
namespace {

void globalInit() {
    static std::once_flag once;
    // libcurl's global setup must come before the first handle; call_once makes other threads wait
    // until it is done.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s) {
    // Taken as unsigned char because tolower() is undefined for negative values.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Streams the body segments one after another.
struct BodyReader {
    const std::vector<BodySegment>* segments = nullptr;
    std::size_t index = 0;
    std::size_t offset = 0;  // within an in-memory segment
    std::unique_ptr<std::ifstream> file;
    bool failed = false;
    std::string failure;

    // Gives bytes from one segment per call. A return of 0 tells libcurl that the body is over, so
    // empty segments are passed over in the loop and never returned as 0. With "abcde" and a
    // capacity of 3, the calls return 3, then 2, and then go on to the next segment.
    std::size_t read(char* out, std::size_t capacity) {
        while (index < segments->size()) {
            const auto& seg = (*segments)[index];
            if (const auto* bytes = std::get_if<std::string>(&seg)) {
                std::size_t n = std::min(capacity, bytes->size() - offset);
                std::copy_n(bytes->data() + offset, n, out);
                offset += n;
                if (offset == bytes->size()) {
                    ++index;
                    offset = 0;
                }
                if (n > 0) return n;
                continue;
            }
            const auto& path = std::get<std::filesystem::path>(seg);
            // Opened only when its turn comes, so at most one body file is open at a time.
            if (!file) {
                file = std::make_unique<std::ifstream>(path, std::ios::binary);
                if (!*file) {
                    failed = true;
                    failure = "cannot read " + path.string();
                    return CURL_READFUNC_ABORT;
                }
            }
            file->read(out, static_cast<std::streamsize>(capacity));
            // The last block of a file is usually short and sets the stream's fail state, yet
            // gcount() still counts its bytes. The next call then gets 0 and moves on to the next
            // segment.
            auto n = static_cast<std::size_t>(file->gcount());
            if (n > 0) return n;
            if (file->bad()) {
                failed = true;
                failure = "cannot read " + path.string();
                return CURL_READFUNC_ABORT;
            }
            file.reset();
            ++index;
        }
        return 0;
    }
};

// Where a response goes: to `receiver` if it is set, else to `file`, else to `memory`. send() must
// set one of them before the transfer starts.
struct Sink {
    std::string* memory = nullptr;
    std::FILE* file = nullptr;
    const BodyReceiver* receiver = nullptr;
    Response* head = nullptr;
    CURL* handle = nullptr;
    bool headDelivered = false;
    bool receiverEnded = false;
    std::uint64_t written = 0;
    std::uint64_t cap = 0;
    bool overCap = false;
    bool writeFailed = false;
};

// Hands the finished response head to a receiver once; false when it ends the transfer.
bool deliverHead(Sink& sink) {
    if (sink.headDelivered) return true;
    // Set before the call, so that a receiver that refuses the head isn't handed it again.
    sink.headDelivered = true;
    // send() fills in the status only after the transfer, which is too late for a receiver.
    curl_easy_getinfo(sink.handle, CURLINFO_RESPONSE_CODE, &sink.head->status);
    // The empty view marks this call as the one that brings the head alone.
    if ((*sink.receiver)(*sink.head, {})) return true;
    sink.receiverEnded = true;
    return false;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::size_t n = size * count;
    if (sink->receiver) {
        // Does nothing when onHeader() has already delivered the head.
        if (!deliverHead(*sink)) return 0;
        if (!(*sink->receiver)(*sink->head, std::string_view(data, n))) {
            sink->receiverEnded = true;
            return 0;  // aborts the transfer
        }
        sink->written += n;
        return n;
    }
    // Tested before anything is stored, so file and memory never hold more than the cap. With a
    // cap of 100 and 90 bytes written, a block of 16 ends the transfer with 90 kept. A receiver
    // gets its data above, without this limit.
    if (sink->written + n > sink->cap) {
        sink->overCap = true;
        return 0;  // aborts the transfer
    }
    if (sink->file) {
        if (std::fwrite(data, 1, n, sink->file) != n) {
            sink->writeFailed = true;
            return 0;
        }
    } else {
        sink->memory->append(data, n);
    }
    sink->written += n;
    return n;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    auto* headers = &sink->head->headers;
    std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) headers->clear();  // a new response (after 100 Continue)
    if (sink->receiver && (line == "\r\n" || line == "\n")) {
        // The end of a head: a receiver learns of the final one before any body byte.
        long status = 0;
        curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
        // Interim heads with a 1xx status are passed over. A return of 0 differs from the line's
        // length, which makes libcurl abort.
        if (status >= 200 && !deliverHead(*sink)) return 0;
    }
    auto colon = line.find(':');
    // Splits at the first colon and trims the value: "Content-Type: text/html" is stored as
    // "content-type" with "text/html". A repeated header keeps its last value, and a status line
    // without a colon is skipped.
    if (colon != std::string::npos) {
        auto name = lower(line.substr(0, colon));
        auto value = line.substr(colon + 1);
        auto b = value.find_first_not_of(" \t");
        auto e = value.find_last_not_of(" \t\r\n");
        (*headers)[name] = b == std::string::npos ? "" : value.substr(b, e - b + 1);
    }
    return size * count;
}

std::size_t onRead(char* out, std::size_t size, std::size_t count, void* user) {
    return static_cast<BodyReader*>(user)->read(out, size * count);
}

// The whole-transfer limit and the stop request, checked by libcurl's progress
// callback, which runs often while bytes move and about once a second when none do.
struct Watch {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double baseSeconds = 0;
    double bytesPerSecond = 0;
    const std::stop_token* stop = nullptr;
    // Kept outside onProgress() because send() names this limit in its error message.
    double allowedSeconds = 0;
    bool overTime = false;
    bool stopped = false;
};

int onProgress(void* user, curl_off_t downloadTotal, curl_off_t, curl_off_t uploadTotal, curl_off_t) {
    auto* watch = static_cast<Watch*>(user);
    if (watch->stop->stop_requested()) {
        watch->stopped = true;
        return 1;
    }
    // Worked out anew in each call, since the totals become known only during the transfer. With a
    // base of 30 s, 1000 bytes a second and 60,000 bytes in all, the limit is 90 s. A total
    // libcurl doesn't know counts as 0, which leaves the base.
    watch->allowedSeconds = watch->baseSeconds;
    if (watch->bytesPerSecond > 0)
        watch->allowedSeconds += static_cast<double>(downloadTotal + uploadTotal) / watch->bytesPerSecond;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - watch->start;
    if (elapsed.count() > watch->allowedSeconds) {
        watch->overTime = true;
        return 1;
    }
    return 0;
}

// Must equal what BodyReader will deliver, because libcurl announces this length to the server. A
// missing file is reported here, before anything is sent.
std::uint64_t bodyLength(const std::vector<BodySegment>& body) {
    std::uint64_t total = 0;
    for (const auto& seg : body) {
        if (const auto* bytes = std::get_if<std::string>(&seg)) {
            total += bytes->size();
        } else {
            std::error_code ec;
            auto size = std::filesystem::file_size(std::get<std::filesystem::path>(seg), ec);
            if (ec) throw TransportError("cannot read " + std::get<std::filesystem::path>(seg).string());
            total += size;
        }
    }
    return total;
}

} // namespace

std::optional<std::string> Response::header(const std::string& lowerCaseName) const {
    // The match is exact; onHeader() stores names in lower case, so the argument must be in lower
    // case too.
    auto it = headers.find(lowerCaseName);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

Response send(const Request& request) {
    globalInit();
    // The owner frees the handle on every way out, the exceptions below included.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw TransportError("cannot start an HTTP transfer");
    CURL* h = curl.get();

    Response response;
    Sink sink;
    sink.cap = request.receiveBody ? UINT64_MAX : request.maxBodyBytes;
    sink.head = &response;
    sink.handle = h;
    if (request.receiveBody) sink.receiver = &request.receiveBody;
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out(nullptr, std::fclose);
    // A receiver takes precedence: with one set, `downloadTo` is ignored and no file is opened.
    if (request.downloadTo && !request.receiveBody) {
        // Empties an existing file before the request is sent.
        out.reset(std::fopen(request.downloadTo->c_str(), "wb"));
        if (!out) throw TransportError("cannot write " + request.downloadTo->string());
        sink.file = out.get();
    } else if (!request.receiveBody) {
        sink.memory = &response.body;
    }

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect comes back to the caller as an ordinary 3xx response; resolveReference() can turn
    // its target into a full URL.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its timeouts, which doesn't go with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // 5 s becomes 5000 ms and 120 s becomes 30,000. The lower bound gives 1 ms, because 0 would
    // select libcurl's default time.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::clamp(request.timeoutSeconds, 0.001, 30.0) * 1000));
    if (request.idleTimeoutSeconds > 0) {
        // Less than one byte a second over the whole idle limit: nothing moves.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // Rounded up because 0 would switch the check off: 0.5 s becomes 1 s. The upper bound
        // keeps the value within the range of a long.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(std::ceil(std::min(request.idleTimeoutSeconds, 1e6))));
    }
    Watch watch;
    watch.baseSeconds = std::max(0.001, request.timeoutSeconds);
    watch.bytesPerSecond = request.minimumBytesPerSecond;
    watch.stop = &request.stop;
    watch.allowedSeconds = watch.baseSeconds;
    // libcurl doesn't call the progress function at all while this option is on, and both the time
    // limit and the stop request depend on it.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);

    BodyReader reader;
    reader.segments = &request.body;
    // An empty POST or PUT still goes through the upload path, so that a length of 0 is announced.
    const bool hasBody = !request.body.empty() || request.method == "POST" || request.method == "PUT";
    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        // Tells libcurl not to wait for a body, whatever length the response headers give.
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        // Changes only the method word; the upload option below is what sends a body, and by
        // itself it would send PUT.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (hasBody) {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(h, CURLOPT_READDATA, &reader);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bodyLength(request.body)));
    }

    struct curl_slist* headerList = nullptr;
    for (const auto& [name, value] : request.headers) {
        // libcurl drops a header written "Name:" with nothing after it; "Name;" sends it empty.
        auto line = value.empty() ? name + ";" : name + ": " + value;
        // A line break would end this header and begin another. The list is freed by hand because
        // its guard doesn't exist yet.
        if (line.find_first_of("\r\n") != std::string::npos) {
            curl_slist_free_all(headerList);
            throw TransportError("header " + name + " holds a line break");
        }
        headerList = curl_slist_append(headerList, line.c_str());
    }
    headerList = curl_slist_append(headerList, "Expect:");  // no 100-continue round trip
    // libcurl doesn't copy the list, so it has to stay alive until the transfer is over.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerGuard(headerList, curl_slist_free_all);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList);

    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    CURLcode rc = curl_easy_perform(h);
    if (out) {
        // Buffered bytes may fail to reach the file only now, for example on a full disk, and the
        // close below doesn't report its result.
        if (std::fflush(out.get()) != 0) sink.writeFailed = true;
        out.reset();
    }
    // These flags are tested before `rc`, which for an aborted transfer tells only that a callback
    // ended it. A receiver that had enough is no error: the response goes back without its
    // `bodyBytes` being set here.
    if (sink.receiverEnded) return response;
    if (watch.stopped) throw TransportError("transfer stopped");
    if (watch.overTime)
        throw TransportError("transfer took longer than " + std::to_string(std::lround(watch.allowedSeconds)) + " s");
    if (sink.overCap) {
        long status = 0;
        // `response.status` isn't filled in yet on this path, so the status is asked for
        // separately.
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        throw ResponseTooLarge(status, sink.cap);
    }
    if (sink.writeFailed) throw TransportError("cannot write " + request.downloadTo->string());
    if (reader.failed) throw TransportError(reader.failure);
    if (rc != CURLE_OK)
        throw TransportError(errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(rc)));
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.bodyBytes = sink.written;
    if (sink.receiver) deliverHead(sink);  // a head without a body still reaches the receiver
    return response;
}

std::string encodePathSegment(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    // A segment of only one or two dots would be read as a step within the path, so "." becomes
    // "%2E", while "a.txt" keeps its dot.
    const bool onlyDots = text == "." || text == "..";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || (c == '.' && !onlyDots) || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high half of the byte comes first: a slash, 0x2F, gives 2 and 15 and so "%2F".
            // Text in UTF-8 is encoded byte by byte.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string quotedParameterText(const std::string& text) {
    std::string out;
    for (char c : text) {
        // A bare quote would end the quoted text early: a"b becomes a%22b. A percent sign stays as
        // it is, so the result can't always be turned back.
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out;
}

std::optional<std::string> resolveReference(const std::string& base, const std::string& reference) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    // Setting a URL on a handle that already holds one resolves it against that one. With a base
    // path of /a/b, "c" gives /a/c and "/d" gives /d.
    if (curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
    std::string out(text);
    // libcurl allocated the text, so it is copied first and then given back to libcurl.
    curl_free(text);
    return out;
}

bool isSecureOrLoopback(const std::string& url) {
    auto l = lower(url);
    if (l.rfind("https://", 0) == 0) return true;
    if (l.rfind("http://", 0) != 0) return false;
    auto rest = l.substr(7);
    auto end = rest.find_first_of("/?#");
    // With no separator `end` is npos, and the whole rest is taken.
    auto authority = rest.substr(0, end);
    // What stands before an "@" is user information: in "localhost@other" the host is "other".
    if (authority.find('@') != std::string::npos) return false;
    std::string host = authority;
    if (!host.empty() && host[0] == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos) return false;
        in6_addr v6{};
        // For "[::1]:8080" the text between the brackets is "::1"; the port after them isn't
        // looked at.
        return ::inet_pton(AF_INET6, host.substr(1, close - 1).c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
    }
    if (auto colon = host.rfind(':'); colon != std::string::npos) host = host.substr(0, colon);
    if (host == "localhost") return true;
    // Only a complete dotted address counts: "127.evil.example" is a name that
    // any resolver may point anywhere.
    in_addr v4{};
    return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

} // namespace platform::http
