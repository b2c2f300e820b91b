// Revealing and opening one mail — see MailReveal.hpp.
#include "Trovix/mail/MailReveal.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Shutdown.hpp"
#include "Trovix/mail/EmlxParser.hpp"
#include "Trovix/mail/MailFileScan.hpp"
#include "Trovix/mail/MailRootBookmark.hpp"
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaTools/Uuid.hpp"

namespace trovix::mail {

namespace fs = std::filesystem;

namespace {

void logNoMessageFile(const std::string& externalId) {
    ula::logMessage("[Mail] no message file for " + externalId + ": nothing to show");
}

/// Runs `work` with a database connection of its own, the shared indexer's
/// locator and `mailRoot`, on a background thread.
void inBackground(const std::string& externalId,
                  std::function<void(const std::string&, MailFtsSqlite&, EmlxLocator&, const fs::path&)> work) {
    // The lambda owns copies of all it needs, because the caller has usually returned before the
    // thread gets to work. The database connection is opened inside the thread and so is never
    // shared with the caller.
    const auto mailRoot = MailRootBookmark::shared().mailRoot();
    platform::startProcessThread([externalId, mailRoot, work = std::move(work)] {
        MailFtsSqlite fts;
        const auto locator = AppleMailIndexer::shared().emlxLocator(MailRootBookmark::shared().mailRoot());
        work(externalId, fts, *locator, mailRoot);
    });
}

} // namespace

std::optional<fs::path> mailMessageFile(const std::string& externalId, MailFtsSqlite& fts, EmlxLocator& locator,
                                        const fs::path& mailRoot) {
    // The copies recorded for the mail come first. If there are none, or no file is found for
    // them, the single row id stored for the mail is tried by a search under `mailRoot`.
    if (const auto copies = fts.copies(externalId); !copies.empty())
        if (auto file = locator.preferredEmlx(copies)) return file;
    if (const auto rowid = fts.envelopeRowid(externalId)) return findEmlxFile(*rowid, mailRoot);
    return std::nullopt;
}

// True means that a file was found and handed to the Finder, not that the Finder showed it.
bool revealMail(const std::string& externalId, MailFtsSqlite& fts, EmlxLocator& locator, const fs::path& mailRoot) {
    const auto file = mailMessageFile(externalId, fts, locator, mailRoot);
    if (!file) {
        logNoMessageFile(externalId);
        return false;
    }
    ula::revealInFinder(*file);
    return true;
}

std::optional<fs::path> openMail(const std::string& externalId, MailFtsSqlite& fts, EmlxLocator& locator,
                                 const fs::path& mailRoot) {
    const auto file = mailMessageFile(externalId, fts, locator, mailRoot);
    if (!file) {
        logNoMessageFile(externalId);
        return std::nullopt;
    }
    return openMessageFile(*file, mailRoot);
}

// Writes the message inside the .emlx file to a temporary .eml file and opens that, so the program
// never gets the path of the file in the mail folder. Returns the copy's path, or nothing after
// any failure, which is logged here.
std::optional<fs::path> openMessageFile(const fs::path& file, const fs::path& mailRoot) {
    try {
        std::string bytes;
        // Thrown so that an unreadable file takes the same path as a failed write: one log line
        // and an empty result.
        if (!readMailFolderFile(file, mailRoot, bytes)) throw platform::FileError("the message file can't be read");
        // The random name keeps copies apart when the same mail is opened twice.
        const auto copy = platform::paths::privateTempDir() / (ula::Uuid::random().toString() + ".eml");
        // The copy must be complete before the program is told to open it. Mode 0600 lets only the
        // user read the mail's text.
        platform::writeFileAtomically(copy, emlxMessageData(bytes).message, 0600);
        // On success the copy stays on disk, since the program may read it after this call has
        // returned.
        if (ula::openWithDefaultApplication(copy.string())) return copy;
        ula::logMessage("[Mail] the mail program did not open " + copy.string());
        std::error_code error;
        // The overload with an error code keeps a failed removal from throwing into the handler
        // below, which would log a second and misleading message.
        fs::remove(copy, error); // no one reads it
        return std::nullopt;
    } catch (const std::exception& error) {
        ula::logMessage("[Mail] no copy of " + file.string() + " to open: " + error.what());
        return std::nullopt;
    }
}

// Returns at once and drops revealMail's result; a mail without a file shows up only in the log.
void revealMailInFinder(const std::string& externalId) {
    inBackground(externalId, [](const std::string& id, MailFtsSqlite& fts, EmlxLocator& locator,
                                const fs::path& mailRoot) { revealMail(id, fts, locator, mailRoot); });
}

// The copy goes to the default program for .eml files, whichever that is. Its path is dropped
// here, so nothing in this call removes the copy later.
void openMailInAppleMail(const std::string& externalId) {
    inBackground(externalId, [](const std::string& id, MailFtsSqlite& fts, EmlxLocator& locator,
                                const fs::path& mailRoot) { openMail(id, fts, locator, mailRoot); });
}

} // namespace trovix::mail
