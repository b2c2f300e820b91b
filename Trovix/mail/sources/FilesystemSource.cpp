// The source of the user's files — see FilesystemSource.hpp.
#include "Trovix/mail/sources/FilesystemSource.hpp"

#include "UlaTools/UrlHelpers.hpp"

#include <cctype>
#include <filesystem>

namespace trovix::mail {

bool hasUrlScheme(std::string_view text) {
    // The first character must be a letter, so an absolute path such as "/home/a:b" is turned down
    // here, as is an empty text.
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == ':') return true;
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

IndexableItemStream FilesystemSource::items() {
    return IndexableItemStream::finished();
}

bool FilesystemSource::open(const std::string& externalId) {
    if (externalId.empty()) return false;
    // The scheme test comes first because absolute() would turn "https:" text into a path below
    // the current directory.
    if (hasUrlScheme(externalId)) return ula::openWithDefaultApplication(externalId);
    std::error_code error;
    // The overload with an error code reports failure without throwing, so it ends as false.
    const auto path = std::filesystem::absolute(externalId, error);
    return !error && ula::openWithDefaultApplication(path.string());
}

} // namespace trovix::mail
