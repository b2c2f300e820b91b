/*
 * Reduces the names mails give their attachments to plain file names and writes attachment bytes
 * to disk, as one temporary copy or as a batch saved into a folder. Both ways create files through
 * writeExclusive, which tries to remove its own file when it can't finish it. A batch save stages
 * the bytes under a random name in the destination folder, then renames that file to the first
 * candidate name that is free. Failures come back as an empty optional or a list of names, not as
 * an error text.
 */
#include "Trovix/models/mail/MailAttachmentFiles.hpp"

#include "Platform/DirectoryHandles.hpp"
#include "Platform/FreeName.hpp"
#include "Trovix/mail/MailFileScan.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaTools/Uuid.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trovix::models::mail {

namespace fs = std::filesystem;
using trovix::mail::MailAttachmentRef;

namespace {

// Writes `bytes` to a new file at `path` (never an existing one) with `mode`.
bool writeExclusive(const fs::path& path, std::string_view bytes, mode_t mode) {
    // O_EXCL fails on an existing path, even a symbolic link, so the unlink below can only hit a
    // file this call created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // A write may take fewer bytes than asked, so the loop goes on from the new offset.
        written += static_cast<std::size_t>(n);
    }
    // Syncing before reporting success means the later rename doesn't give a final name to data
    // that was never flushed.
    const bool ok = written == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) ::unlink(path.c_str());
    return ok;
}

} // namespace

std::string plainAttachmentName(std::string_view name) {
    if (const auto slash = name.find_last_of('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
    std::string plain;
    // Control characters go before the dots are counted, or one in front of a dot would shield it.
    // The cast keeps UTF-8 bytes from 0x80 up, which are negative where char is signed.
    for (const char c : name)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) plain += c;
    // A name of dots only, such as "..", has no visible part and ends as "attachment".
    const auto firstVisible = plain.find_first_not_of('.');
    plain = firstVisible == std::string::npos ? std::string() : plain.substr(firstVisible);
    return plain.empty() ? std::string("attachment") : plain;
}

std::string numberedAttachmentName(std::string_view name, unsigned attempt) {
    // Only the last extension is split off: attempt 1 turns "a.tar.gz" into "a.tar 2.gz".
    const fs::path plain = plainAttachmentName(name);
    if (attempt == 0) return plain.string();
    // "<base> 2.<ext>" first: the plain name counts as the first.
    return plain.stem().string() + " " + std::to_string(attempt + 1) + plain.extension().string();
}

std::optional<fs::path> writeNewAttachmentFile(const fs::path& folder, std::string_view name, std::string_view bytes) {
    // Staging in the destination folder keeps the rename within one directory.
    const auto staging = folder / (".trovix-save-" + ula::Uuid::random().toString());
    if (!writeExclusive(staging, bytes, 0644)) return std::nullopt;
    // The rename refuses a name someone else has taken, also since the last
    // look, and the next name is tried.
    const auto placed = platform::claimFreeName(
        [&](unsigned attempt) { return numberedAttachmentName(name, attempt); }, maxNamesPerAttachment,
        [&](const std::string& candidate) {
            return platform::renameWithoutReplacing(AT_FDCWD, staging.string(), (folder / candidate).string()) ? 0 : errno;
        });
    if (placed) return folder / placed.name;
    ::unlink(staging.c_str());
    return std::nullopt;
}

std::optional<fs::path> temporaryAttachmentFile(const trovix::mail::MailAttachmentItem& item) {
    if (!item.inlineData) return std::nullopt;
    // A new folder for each call lets the copy keep its plain name without meeting another
    // attachment's.
    const auto folder = ula::temporaryDirectory() / ("MailAttachments-" + ula::Uuid::random().toString());
    std::error_code error;
    fs::create_directories(folder, error);
    ::chmod(folder.c_str(), 0700);
    const auto file = folder / plainAttachmentName(item.name);
    if (!writeExclusive(file, *item.inlineData, 0600)) return std::nullopt;
    return file;
}

std::vector<std::string> saveAllAttachments(const std::vector<trovix::mail::MailAttachmentItem>& items,
                                            const fs::path& folder, const fs::path& mailRoot) {
    std::vector<std::string> failed;
    for (const auto& item : items) {
        std::optional<std::string> bytes;
        switch (item.location.kind) {
        case MailAttachmentRef::Source::Kind::missing:
            // This continues the for loop, so a skipped item never reaches the failure check
            // below.
            continue;
        case MailAttachmentRef::Source::Kind::inlineBody:
            if (!item.inlineData) continue;
            bytes = item.inlineData;
            break;
        case MailAttachmentRef::Source::Kind::external:
            if (std::string read; trovix::mail::readMailFolderFile(item.location.url, mailRoot, read))
                bytes = std::move(read);
            break;
        }
        // An empty optional means the read failed; an empty string is a valid attachment and gives
        // an empty file.
        if (!bytes || !writeNewAttachmentFile(folder, item.name, *bytes)) failed.push_back(item.name);
    }
    return failed;
}

} // namespace trovix::models::mail
