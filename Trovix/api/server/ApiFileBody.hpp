#pragma once
// ApiFileBody — the body of an answer read from an open file while the answer
// is written (downloads), so that a large file is never held in memory whole
// and a client that reads slowly costs no more than one chunk.
//
// The file must stay as it was when the answer was made: read() refuses once
// its size or modification time differ from what fstat reported then, and the
// server then ends the connection before the announced length, so a client
// never takes a changed file for the one the answer's headers describe.
//
// Any thread; read() may be called from several at once (pread).

#include "Platform/DirectoryHandles.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace trovix::api {

class ApiFileBody {
public:
    /// Takes `file`, an open regular file, and `status`, its fstat.
    ApiFileBody(platform::UniqueFd file, const struct stat& status);

    std::uint64_t size() const { return bytes; }
    int descriptor() const { return file.get(); }
    /// Up to `limit` bytes from `offset`; nothing when the file is no longer
    /// as it was, can't be read, or ends before its size.
    std::optional<std::string> read(std::uint64_t offset, std::size_t limit) const;
    /// True while size and modification time are those of the start.
    bool unchanged() const;

private:
    platform::UniqueFd file;
    std::uint64_t bytes;
    struct timespec modified;
};

} // namespace trovix::api
