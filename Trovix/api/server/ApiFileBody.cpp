/*
 * Serves an open file in chunks and refuses as soon as fstat reports another size or modification
 * time than at construction.
 */
#include "Trovix/api/server/ApiFileBody.hpp"

#include <algorithm>
#include <cerrno>
#include <unistd.h>
#include <utility>

namespace trovix::api {

ApiFileBody::ApiFileBody(platform::UniqueFd file, const struct stat& status)
    : file(std::move(file)), bytes(static_cast<std::uint64_t>(status.st_size)), modified(status.st_mtim) {}

bool ApiFileBody::unchanged() const {
    struct stat now {};
    return ::fstat(file.get(), &now) == 0 && static_cast<std::uint64_t>(now.st_size) == bytes &&
           now.st_mtim.tv_sec == modified.tv_sec && now.st_mtim.tv_nsec == modified.tv_nsec;
}

std::optional<std::string> ApiFileBody::read(std::uint64_t offset, std::size_t limit) const {
    if (offset >= bytes || !unchanged()) return std::nullopt;
    // With 10 bytes in the file, offset 8 and limit 4 give min(4, 2) = 2 bytes; the check above
    // keeps `bytes - offset` from wrapping.
    std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(limit, bytes - offset)), '\0');
    std::size_t got = 0;
    while (got < chunk.size()) {
        const ssize_t n = ::pread(file.get(), chunk.data() + got, chunk.size() - got,
                                  static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        // 0 means the file ended early: the partly filled chunk is dropped, never returned short.
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return chunk;
}

} // namespace trovix::api
