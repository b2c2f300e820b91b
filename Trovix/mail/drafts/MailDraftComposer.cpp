// Composing a draft — see MailDraftComposer.hpp.
#include "Trovix/mail/drafts/MailDraftComposer.hpp"

#include "Platform/Paths.hpp"
#include "Trovix/mail/EmlxLocator.hpp"
#include "Trovix/mail/EnvelopeIndexReader.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/MailMetadata.hpp"
#include "Trovix/mail/MailRootBookmark.hpp"
#include "Trovix/mail/drafts/MailDraftError.hpp"
#include "Trovix/mail/drafts/MailDraftMessage.hpp"
#include "Trovix/mail/drafts/MailDraftUploadStore.hpp"
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"
#include "Trovix/mail/internal/MailText.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/MailtoUrl.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaTools/Uuid.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <system_error>

// POSIX leaves it to the program to declare environ. programOutput hands it to posix_spawnp, so
// the child runs with this process's environment.
extern char** environ;

namespace trovix::mail {

namespace fs = std::filesystem;

namespace {

// Walks the PATH entries from left to right and stops at the first folder that holds an executable
// `name`. Empty entries are skipped, so the current folder is not searched: for "/a::/b" only /a
// and /b are looked at. An unset PATH gives false.
bool programOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string_view rest(path);
    while (true) {
        const auto colon = rest.find(':');
        const auto folder = rest.substr(0, colon);
        if (!folder.empty() && ::access((fs::path(folder) / name).c_str(), X_OK) == 0) return true;
        // The last entry has no colon after it. The substr above then took the whole rest, so this
        // test has to come after the folder was tried, not before.
        if (colon == std::string_view::npos) return false;
        rest = rest.substr(colon + 1);
    }
}

/// The standard output of `argv` (no shell; input and errors on
/// /dev/null), at most 64 KiB; nothing when it can't be started or fails.
std::optional<std::string> programOutput(const std::vector<std::string>& argv) {
    // `argv` must name at least the program, since args[0] is what gets started. O_CLOEXEC keeps
    // both pipe ends out of this child and of programs started by other threads at the same time;
    // the copy that adddup2 puts on standard output does not carry the flag and so stays open in
    // the child.
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return std::nullopt;
    std::vector<char*> args;
    // The pointers lead into the strings of `argv`, which outlive the call. posix_spawnp takes
    // non-const pointers but does not change the text.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent also gives up its own write end before reading. While that stayed open, read
    // would never report the end of the output and the loop below would hang.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string output;
    if (rc == 0) {
        char buffer[4096];
        // The limit is tested before each read. The read end is closed before waitpid, so a
        // program with more to write is not left blocked on a full pipe while this process waits
        // for it.
        while (output.size() < 65536) {
            const auto n = ::read(pipeEnds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(pipeEnds[0]);
    // posix_spawnp returns its error number instead of setting errno. When it fails there is no
    // child, so waitpid must not be reached.
    if (rc != 0) return std::nullopt;
    int status = 0;
    // The child has to be waited for even when its output is already complete: this gives the exit
    // status and keeps it from staying behind as a zombie.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return std::nullopt;
    // A program killed by a signal or ending with a status other than 0 counts as failed, and what
    // it had written until then is dropped.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

// Compares bare addresses in lower case, so a Cc entry with a display name is still recognised as
// the plain To address. Entries that stay keep their spelling and order; duplicates within `cc`
// itself are not removed.
std::vector<std::string> withoutAddressesIn(const std::vector<std::string>& cc, const std::vector<std::string>& to) {
    std::set<std::string> taken;
    for (const auto& address : to) taken.insert(internal::lowercased(bareAddress(address)));
    std::vector<std::string> kept;
    for (const auto& address : cc)
        if (!taken.contains(internal::lowercased(bareAddress(address)))) kept.push_back(address);
    return kept;
}

/// The reply's To, Cc and subject where the request left them empty.
void applyReplyDefaults(MailDraftChecked& checked, const MailReplyOriginal& original) {
    // The answered mail's addresses pass the same rule as the caller's.
    const auto [to, cc] = replyRecipients(original, checked.replyAll);
    // To must be settled first, because the Cc filter below compares against the final list,
    // whether it came from the caller or from the answered mail. A Cc list given by the caller is
    // taken as it is and not filtered.
    if (checked.to.empty()) checked.to = checkedRecipients(to);
    if (checked.to.empty()) throw MailDraftError::missingRecipients();
    if (checked.cc.empty()) checked.cc = withoutAddressesIn(checkedRecipients(cc), checked.to);
    if (checked.subject.empty()) checked.subject = replySubject(original.subject);
    // Set on every reply, whatever the caller filled in. The dereference relies on compose()
    // calling this only when replyToMessageId holds a value.
    checked.references = replyReferences(original.headers, *checked.replyToMessageId);
}

// The link carries recipients, references, subject and body but no sender, so the result names no
// account and has no draft id. Unlike on the rich route, a failure to open is an error here: no
// file exists that the user could open later.
MailDraftResult composePlain(const MailDraftChecked& checked) {
    const auto link = ula::mailtoUrl(
        ula::MailtoDraft{checked.to, checked.cc, checked.bcc, checked.references, checked.subject, checked.body});
    if (!ula::openWithDefaultApplication(link))
        throw MailDraftError::mailNotReachable("xdg-open could not open the mailto link");
    MailDraftResult result;
    result.accountMatched = true;
    result.opened = true;
    result.format = MailDraftFormat::plain;
    return result;
}

// Builds the message from the checked request, writes it and only then opens it. After the uploads
// are taken, attachment contents come from `checked` alone; the store is not asked again.
MailDraftResult composeRich(const MailDraftChecked& checked, const MailDraftEnvironment& environment) {
    std::vector<std::string> uploadIds;
    for (const auto& attachment : checked.attachments)
        if (attachment.uploadId) uploadIds.push_back(*attachment.uploadId);
    // Used up from here on, also when the draft fails below.
    MailDraftUploadStore::shared().take(uploadIds);

    std::error_code error;
    // An existing folder is no error for create_directories. The is_directory test covers the case
    // where no error is reported and yet no folder is there, hence the "not a folder" text.
    fs::create_directories(environment.draftsFolder, error);
    if (error || !fs::is_directory(environment.draftsFolder))
        throw MailDraftError::tempDirectoryFailed(environment.draftsFolder.string() + ": " +
                                                  (error ? error.message() : "not a folder"));
    // Drafts hold private mail, so the folder is narrowed to its owner. The file gets mode 0600 of
    // its own in writeMailDraftMessage.
    fs::permissions(environment.draftsFolder, fs::perms::owner_all, error);

    // One id serves three purposes: the file name, the Message-ID (in lower case) and the draftId
    // given back to the caller.
    const auto draftId = ula::Uuid::random().toString();
    MailDraftMessage message;
    message.from = checked.account;
    message.to = checked.to;
    message.cc = checked.cc;
    message.bcc = checked.bcc;
    message.subject = checked.subject;
    message.body = checked.body;
    // The id is kept bare in the request, so the angle brackets of the header are added here.
    if (checked.replyToMessageId) {
        message.inReplyTo = "<" + *checked.replyToMessageId + ">";
        message.references = checked.references;
    }
    for (const auto& attachment : checked.attachments) {
        // A path attachment goes along with its already opened file, and that handle is what gets
        // read later; the path only supplies the name and the text of errors. Attachments without
        // a path carry their bytes and are called "attachment" when no name was given.
        if (attachment.existingPath)
            message.attachments.push_back({fs::path(*attachment.existingPath).filename().string(),
                                           fs::path(*attachment.existingPath), attachment.file, nullptr});
        else
            message.attachments.push_back(
                {attachment.inlineFilename.value_or("attachment"), std::nullopt, nullptr, attachment.inlineData});
    }
    message.messageId = "<" + internal::asciiLowercased(draftId) + "@trovix.draft>";
    message.date = std::chrono::system_clock::now();
    const auto file = environment.draftsFolder / (draftId + ".eml");
    // Throws when the file can't be completed, so nothing below reports or opens a draft that does
    // not exist.
    writeMailDraftMessage(message, file);

    MailDraftResult result;
    result.draftId = draftId;
    result.account = checked.account;
    result.accountRequested = checked.account;
    // The file carries the requested sender unchanged, so the used account is the requested one
    // and the comparison holds, also when none was given.
    result.accountMatched = accountMatches(checked.account, checked.account.value_or(""));
    for (const auto& attachment : checked.attachments) result.attachmentsAttached.push_back(attachment.displayName);
    result.format = MailDraftFormat::html;
    result.opened = false;
    if (checked.open) {
        result.opened = ula::openWithDefaultApplication(file.string());
        if (!result.opened) ula::logMessage("[Mail] the mail program did not open the draft " + file.string());
    }
    return result;
}

} // namespace

// An empty request counts as no request. Otherwise a part of the sender is enough: "sales" matches
// a sender whose display name is "Sales Desk".
bool accountMatches(const std::optional<std::string>& requested, const std::string& used) {
    if (!requested || requested->empty()) return true;
    return internal::lowercased(used).find(internal::lowercased(*requested)) != std::string::npos;
}

bool mailProgramAvailable(const std::string& mimeType) {
    if (!programOnPath("xdg-open")) return false;
    // xdg-mime exits normally with blank output when no default is set, so the answer has to hold
    // more than white space. If xdg-mime can't be started, programOutput gives nothing and the
    // result is false as well.
    const auto answer = programOutput({"xdg-mime", "query", "default", mimeType});
    return answer && !internal::trimmingWhitespaceAndNewlines(*answer).empty();
}

std::optional<fs::path> answeredMessageFile(const std::string& messageId, MailFtsSqlite& fts, EmlxLocator& locator,
                                            const fs::path& envelopeIndex) {
    // A spelling known to the index is not enough: its copies must also lead to a file. Otherwise
    // the next spelling is tried, and after the last one the Envelope Index.
    for (const auto& candidate : messageIdCandidates(messageId)) {
        if (const auto copies = fts.copies(candidate); !copies.empty())
            if (auto file = locator.preferredEmlx(copies)) return file;
    }
    std::error_code error;
    if (!fs::exists(envelopeIndex, error)) return std::nullopt;
    // Only the Envelope Index step is guarded. A failure there is logged and counts as not found,
    // while exceptions from the mail index or from the locator above reach the caller.
    try {
        EnvelopeIndexReader reader(envelopeIndex);
        for (const auto& row : reader.findAllByMessageId(messageId))
            if (auto file = locator.locate(row.rowid, row.mailboxUrl, true)) return file;
    } catch (const std::exception& failure) {
        ula::logMessage(std::string("[Mail] Envelope Index for a reply: ") + failure.what());
    }
    return std::nullopt;
}

MailDraftEnvironment MailDraftEnvironment::standard() {
    MailDraftEnvironment environment;
    environment.draftsFolder = platform::paths::applicationSupportDir() / "MailDrafts";
    // Runs at lookup time: the Mail root is asked for and the index opened anew for each answered
    // message. Exceptions from the lookup become "not found" after a log line.
    environment.answeredMessage = [](const std::string& messageId) -> std::optional<fs::path> {
        const auto mailRoot = MailRootBookmark::shared().mailRoot();
        try {
            MailFtsSqlite fts;
            const auto locator = AppleMailIndexer::shared().emlxLocator(mailRoot);
            return answeredMessageFile(messageId, fts, *locator, mailRoot / "V10" / "MailData" / "Envelope Index");
        } catch (const std::exception& failure) {
            ula::logMessage(std::string("[Mail] looking up the answered message failed: ") + failure.what());
            return std::nullopt;
        }
    };
    environment.mailRoot = MailRootBookmark::shared().mailRoot();
    environment.attachmentFolders = {MailRootBookmark::shared().allowedRoot(),
                                     platform::rootAtItsPath(platform::paths::home())};
    environment.localeName = icu::Locale::getDefault().getName();
    // createDefault hands over ownership of the zone, so the unique_ptr frees it.
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString zoneId;
    zone->getID(zoneId);
    environment.timeZoneId = internal::utf8(zoneId);
    return environment;
}

MailDraftResult compose(const MailDraftRequest& request, const MailDraftEnvironment& environment) {
    try {
        auto checked = check(request, environment.attachmentFolders);
        const bool plain = checked.format == MailDraftFormat::plain;
        // A rich draft that is only stored needs no mail program. The test comes before
        // composeRich takes the uploads, so a request refused here leaves them in the store.
        if ((plain || checked.open) && !mailProgramAvailable(plain ? "x-scheme-handler/mailto" : "message/rfc822"))
            throw MailDraftError::mailNotInstalled();

        bool quoteTruncated = false;
        if (checked.replyToMessageId) {
            std::vector<std::string> own;
            if (checked.account) own.push_back(*checked.account);
            const auto original =
                loadOriginal(*checked.replyToMessageId, environment.answeredMessage, environment.mailRoot,
                             checked.quoteOriginal, own);
            // The quote is added to the body before either route is composed, so both send the
            // same text. `truncated` is kept aside because the result object does not exist yet.
            if (checked.quoteOriginal) {
                auto [body, truncated] =
                    quotedReplyBody(checked.body, original, environment.localeName, environment.timeZoneId);
                checked.body = std::move(body);
                quoteTruncated = truncated;
            }
            applyReplyDefaults(checked, original);
        }

        auto result = plain ? composePlain(checked) : composeRich(checked, environment);
        result.formatRequested = checked.formatRequested;
        result.quoteTruncated = quoteTruncated;
        // Reported for replies only, since there these values may have been computed instead of
        // given by the caller.
        if (checked.replyToMessageId) {
            result.replyToMessageId = checked.replyToMessageId;
            result.subject = checked.subject;
            result.to = checked.to;
            result.cc = checked.cc;
        }
        return result;
    } catch (const MailDraftError&) {
        // This handler must stand before the one for std::exception, which MailDraftError derives
        // from. Otherwise each specific case would be turned into scriptFailed.
        throw;
    } catch (const std::exception& failure) {
        // Code 0 marks a failure that brought no script error number of its own.
        throw MailDraftError::scriptFailed(0, failure.what());
    }
}

} // namespace trovix::mail
