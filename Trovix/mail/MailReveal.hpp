#pragma once
// Showing one indexed mail to the user.
//
// The message file of a mail: the preferred file of its copies (the first
// complete ".emlx", else the first ".partial.emlx"), found by the mail
// indexer's locator; when that finds none, a file named after the mail's
// recorded Envelope Index rowid anywhere below the Mail root.
//
// Revealing shows that file selected in the file manager (ula::revealInFinder).
// Opening hands the mail to the user's mail program: the RFC 822 message the
// file holds (without its byte-count line and property list) is written as
// "<random UUID>.eml", mode 0600, into the private temporary folder and
// opened with xdg-open (a Message-ID may hold "/" and never names a file).
// A mail without message file is neither revealed nor opened; one line is
// logged. Both run off the main thread: they read the mail database, may walk
// the Mail folder and wait for the helper programs.

#include "Trovix/mail/EmlxLocator.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace trovix::mail {

/// The message file of the mail (see above), or nothing.
std::optional<std::filesystem::path> mailMessageFile(const std::string& externalId, MailFtsSqlite& fts,
                                                     EmlxLocator& locator, const std::filesystem::path& mailRoot);

/// Reveals the message file in the file manager; false (logged) without one.
bool revealMail(const std::string& externalId, MailFtsSqlite& fts, EmlxLocator& locator,
                const std::filesystem::path& mailRoot);
/// Writes the mail's .eml copy and opens it; the copy, or nothing (logged)
/// when there is no message file, the copy can't be made or the mail
/// program doesn't take it.
std::optional<std::filesystem::path> openMail(const std::string& externalId, MailFtsSqlite& fts, EmlxLocator& locator,
                                              const std::filesystem::path& mailRoot);
/// Writes the .eml copy of a message file of the Mail folder `mailRoot`
/// (read only as openMailFolderFile allows) and opens it; the copy, or
/// nothing (logged) when the copy can't be made or the opener fails.
std::optional<std::filesystem::path> openMessageFile(const std::filesystem::path& file,
                                                     const std::filesystem::path& mailRoot);

/// revealMail on a background thread with the shared indexer's locator and
/// the Mail root as it is now; returns at once.
void revealMailInFinder(const std::string& externalId);
/// openMail the same way; returns at once.
void openMailInAppleMail(const std::string& externalId);

} // namespace trovix::mail
