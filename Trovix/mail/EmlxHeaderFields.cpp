// emlxHeaderFields for a file. The file is read, not mapped: a message file
// that Mail (or a network mount) truncates while it is mapped would end the
// process with SIGBUS.
#include "Trovix/mail/EmlxParser.hpp"

#include "Trovix/mail/MailFileScan.hpp"
#include "UlaTools/FileHelpers.hpp"

#include <cerrno>

namespace trovix::mail {

std::vector<MailHeaderField> emlxHeaderFields(const std::filesystem::path& path,
                                              const std::filesystem::path& mailRoot) {
    std::string data;
    if (!readMailFolderFile(path, mailRoot, data)) throw ula::posixError(errno);
    return emlxHeaderFields(std::string_view(data));
}

} // namespace trovix::mail
