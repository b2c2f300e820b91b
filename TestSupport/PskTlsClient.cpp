/*
 * Connects to a port on the loopback interface from a chosen source address and speaks TLS 1.2
 * over it with a pre-shared key. The constructor makes only the TCP connection; handshake() has to
 * follow before anything is read or written, since it creates the SSL object those calls use. The
 * socket, the OpenSSL objects, the identity and the key share one heap object, which OpenSSL's key
 * callback also reaches. Calls block, and failures after connecting come back as false or an empty
 * optional.
 */
#include "TestSupport/PskTlsClient.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace testsupport {

struct PskTlsClient::Native {
    int fd = -1;
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    std::string identity;
    std::array<unsigned char, 32> key{};
};

namespace {

// OpenSSL calls this during SSL_connect to ask for the identity and key. Returning 0 means no key
// and fails the handshake; the extra byte in the size check is for the identity's terminating NUL.
unsigned int pskClientCallback(SSL* ssl, const char*, char* identity, unsigned int maxIdentity, unsigned char* psk,
                               unsigned int maxPsk) {
    const auto* native = static_cast<const PskTlsClient::Native*>(SSL_get_app_data(ssl));
    if (native->identity.size() + 1 > maxIdentity || native->key.size() > maxPsk) return 0;
    std::memcpy(identity, native->identity.c_str(), native->identity.size() + 1);
    std::memcpy(psk, native->key.data(), native->key.size());
    return static_cast<unsigned int>(native->key.size());
}

} // namespace

PskTlsClient::PskTlsClient(std::uint16_t port, const std::string& from) : native(new Native) {
    // OpenSSL writes to the socket with write(2): a server that has closed
    // must fail the write, not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    native->fd = connectFrom(port, from);
    if (native->fd < 0) {
        // Saved first, because freeing memory and building the message may change errno.
        const int error = errno;
        delete native;
        throw std::runtime_error("cannot connect to port " + std::to_string(port) + " from " + from + ": " +
                                 std::strerror(error));
    }
}

// A colon in the source address selects IPv6. The source port stays zero, so the kernel picks a
// free one. Returns -1 with errno set by the failing call.
int PskTlsClient::connectFrom(std::uint16_t port, const std::string& from) {
    const bool v6 = from.find(':') != std::string::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    bool connected = false;
    if (v6) {
        // An address of a prefix routed to this host ("local" route) that no
        // interface carries: bound without being configured.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_FREEBIND, &on, sizeof on);
        sockaddr_in6 source{};
        source.sin6_family = AF_INET6;
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        connected = ::inet_pton(AF_INET6, from.c_str(), &source.sin6_addr) == 1 &&
                    ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0 &&
                    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    } else {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::inet_pton(AF_INET, from.c_str(), &source.sin_addr) == 1 &&
                    ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0 &&
                    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    if (!connected) {
        const int error = errno;
        ::close(fd);
        // close() may overwrite errno, which the constructor reports.
        errno = error;
        return -1;
    }
    return fd;
}

PskTlsClient::~PskTlsClient() {
    if (native->ssl) SSL_free(native->ssl);
    if (native->context) SSL_CTX_free(native->context);
    if (native->fd >= 0) ::close(native->fd);
    delete native;
}

// The identity and key must be stored before SSL_connect, which runs the callback that reads them.
bool PskTlsClient::handshake(std::string identity, const std::array<unsigned char, 32>& key) {
    native->identity = std::move(identity);
    native->key = key;
    native->context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(native->context, TLS1_2_VERSION);
    // Both bounds are TLS 1.2 because the ECDHE-PSK suite set next does not exist in TLS 1.3.
    SSL_CTX_set_max_proto_version(native->context, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(native->context, "ECDHE-PSK-CHACHA20-POLY1305");
    SSL_CTX_set_psk_client_callback(native->context, pskClientCallback);
    native->ssl = SSL_new(native->context);
    SSL_set_app_data(native->ssl, native);
    SSL_set_fd(native->ssl, native->fd);
    const bool ok = SSL_connect(native->ssl) == 1;
    // OpenSSL's error queue belongs to the thread; entries left in it could mislead a later call
    // on another connection.
    ERR_clear_error();
    return ok;
}

// Gives exactly n bytes or nothing: SSL_read may return fewer, so it loops, and a close midway
// drops what had arrived.
std::optional<std::string> PskTlsClient::read(std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        const int r = SSL_read(native->ssl, out.data() + got, static_cast<int>(n - got));
        if (r <= 0) {
            ERR_clear_error();
            return std::nullopt;
        }
        got += static_cast<std::size_t>(r);
    }
    return out;
}

std::optional<std::string> PskTlsClient::readFrame() {
    const auto prefix = read(4);
    if (!prefix) return std::nullopt;
    std::uint32_t length = 0;
    // The length is big-endian: bytes 0, 0, 1, 2 give 258. The unsigned char keeps bytes above 127
    // from being sign-extended.
    for (const unsigned char c : *prefix) length = (length << 8) | c;
    return read(length);
}

bool PskTlsClient::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // Capped at 1 MiB a call, so the size fits the int that SSL_write takes.
        const int w = SSL_write(native->ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
        if (w <= 0) {
            ERR_clear_error();
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
}

// Discards data still arriving and returns once a read fails, so it waits as long as the peer
// keeps the connection open.
bool PskTlsClient::closedByPeer() {
    char byte;
    while (true) {
        const int r = SSL_read(native->ssl, &byte, 1);
        if (r <= 0) {
            ERR_clear_error();
            return true;
        }
    }
}

// Ends both directions without a TLS close message; the descriptor stays owned until the
// destructor closes it.
void PskTlsClient::abort() {
    ::shutdown(native->fd, SHUT_RDWR);
}

} // namespace testsupport
