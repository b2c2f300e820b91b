// emlxHeaderFields for a file. The file is read, not mapped: a message file
// that Mail (or a network mount) truncates while it is mapped would end the
// process with SIGBUS.
#include "Trovix/mail/EmlxParser.hpp"

#include "UlaTools/FileHelpers.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace trovix::mail {

std::vector<MailHeaderField> emlxHeaderFields(const std::filesystem::path& path) {
    struct Descriptor {
        int fd;
        ~Descriptor() {
            if (fd >= 0) ::close(fd);
        }
    } const file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) throw ula::posixError(errno);
    std::string data;
    char buffer[65536];
    for (;;) {
        const auto got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw ula::posixError(errno);
        if (got == 0) break;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    return emlxHeaderFields(std::string_view(data));
}

} // namespace trovix::mail
