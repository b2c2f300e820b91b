#pragma once
// Composing a draft. The system never sends mail: a draft is left for the
// user to finish in their own mail program.
//
// compose() checks the request (MailDraftRequest.hpp), prepares a reply when
// one is asked for (MailDraftReply.hpp) and takes one of two routes:
//
//   rich (format html)  the draft is written as "<draft id>.eml" into the
//                       drafts folder (MailDraftMessage.hpp) and, with
//                       `open`, handed to the mail program with xdg-open;
//                       `opened` says whether that worked (a failure to open
//                       is no error: the file stays)
//   plain (format plain) a mailto link (ula::mailtoUrl) opened with
//                       xdg-open; there is no draft id
//
// Replies get their recipients (replyRecipients), subject (replySubject)
// and References (replyReferences) computed on both routes, since no mail
// program chooses them for us; the rich route also writes In-Reply-To.
//
// Order: check, then (when something must be opened) whether a program
// handles message/rfc822 or mailto: links (mailNotInstalled), then the
// answered message, then — rich route — the named uploads are taken from the
// upload store (used up from here on, whatever follows), then the file. A
// failed draft leaves no file behind. Programs are started with an argument
// vector, never through a shell. Blocks its caller; any thread.

#include "Trovix/mail/drafts/MailDraftReply.hpp"
#include "Trovix/mail/drafts/MailDraftRequest.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace trovix::mail {

class EmlxLocator;
class MailFtsSqlite;

struct MailDraftEnvironment {
    std::filesystem::path draftsFolder;
    AnsweredMessageLookup answeredMessage;
    /// The Mail folder the answered message is read in.
    std::filesystem::path mailRoot;
    std::string localeName;
    std::string timeZoneId;
    /// The folders path attachments may come from (MailDraftRequest.hpp).
    std::vector<platform::AllowedRoot> attachmentFolders;

    /// "$XDG_DATA_HOME/trovix/MailDrafts", the answered message through the
    /// mail index and the Envelope Index of the Mail root as it is now (and
    /// read in it), the
    /// process's locale and time zone, attachments from the Mail root as it is
    /// now and the home folder (a caller that knows the registered folders
    /// adds them).
    static MailDraftEnvironment standard();
};

/// Throws MailDraftError only.
MailDraftResult compose(const MailDraftRequest& request, const MailDraftEnvironment& environment);

/// True when nothing was requested, else when the used sender contains the
/// requested text (letter case ignored).
bool accountMatches(const std::optional<std::string>& requested, const std::string& used);

/// The message file of a bare Message-ID: through the copies of the mail
/// index under every spelling, else through the Envelope Index rows of that
/// id (when the index file exists); nothing when neither knows it.
std::optional<std::filesystem::path> answeredMessageFile(const std::string& messageId, MailFtsSqlite& fts,
                                                         EmlxLocator& locator,
                                                         const std::filesystem::path& envelopeIndex);

/// True when xdg-open is on PATH and `xdg-mime query default <mimeType>`
/// names a program.
bool mailProgramAvailable(const std::string& mimeType);

} // namespace trovix::mail
