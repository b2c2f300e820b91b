/*
 * Reads, writes, removes and lists extended attributes through the Linux xattr calls. Names gain
 * the "user." prefix on the way in and lose it when listed, so callers never see it. Reading and
 * listing first ask for the size and then fetch, starting over if the buffer has become too small.
 * Failures leave as exceptions built from errno.
 */
#include "UlaTools/FileExtendedAttributes.hpp"

#include "UlaTools/FileHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <cerrno>
#include <iostream>
#include <sys/xattr.h>

namespace ula {
namespace {

constexpr std::string_view userNamespace = "user.";

std::string systemName(std::string_view name) { return std::string(userNamespace) + std::string(name); }

// Call it directly after the failing system call, since any call in between may change errno.
[[noreturn]] void throwErrno() { throw posixError(errno); }

} // namespace

std::string extendedAttribute(const std::filesystem::path& url, std::string_view name) {
    const std::string key = systemName(name);
    // The value may change between the two calls; retry while it grows.
    for (;;) {
        ssize_t size = ::getxattr(url.c_str(), key.c_str(), nullptr, 0);
        if (size < 0) throwErrno();
        std::string value(static_cast<std::size_t>(size), '\0');
        ssize_t got = ::getxattr(url.c_str(), key.c_str(), value.data(), value.size());
        if (got < 0) {
            // ERANGE means the value outgrew the buffer after it was measured, so the size is
            // asked for again.
            if (errno == ERANGE) continue;
            throwErrno();
        }
        // The value may also have shrunk in between; cutting to the bytes received drops the
        // unused zeros.
        value.resize(static_cast<std::size_t>(got));
        return value;
    }
}

void setExtendedAttribute(const std::filesystem::path& url, std::string_view value, std::string_view name) {
    const std::string key = systemName(name);
    // With flags 0 the call creates the attribute or replaces an existing one.
    if (::setxattr(url.c_str(), key.c_str(), value.data(), value.size(), 0) != 0) throwErrno();
}

void removeExtendedAttribute(const std::filesystem::path& url, std::string_view name) {
    const std::string key = systemName(name);
    // Removing an attribute that isn't there also fails and throws.
    if (::removexattr(url.c_str(), key.c_str()) != 0) throwErrno();
}

std::vector<std::string> extendedAttributeNames(const std::filesystem::path& url) {
    std::string buffer;
    for (;;) {
        ssize_t size = ::listxattr(url.c_str(), nullptr, 0);
        if (size < 0) throwErrno();
        buffer.assign(static_cast<std::size_t>(size), '\0');
        ssize_t got = ::listxattr(url.c_str(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == ERANGE) continue;
            throwErrno();
        }
        buffer.resize(static_cast<std::size_t>(got));
        break;
    }
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < buffer.size()) {
        // The kernel returns the names one after another, each ended by a NUL:
        // "user.a\0security.b\0user.c\0" yields "a" and "c".
        std::size_t end = buffer.find('\0', start);
        if (end == std::string::npos) end = buffer.size();
        std::string_view piece(buffer.data() + start, end - start);
        start = end + 1;
        if (!piece.starts_with(userNamespace)) continue;  // other namespaces are not ours to show
        piece.remove_prefix(userNamespace.size());
        if (piece.empty() || !isValidUtf8(piece)) continue;
        std::cout << piece << std::endl;
        // The piece only points into the buffer, so the list stores its own copy.
        names.emplace_back(piece);
    }
    return names;
}

} // namespace ula
