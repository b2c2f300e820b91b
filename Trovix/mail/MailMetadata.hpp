#pragma once
// What is known about one mail by its Message-ID, as one JSON object for the
// mail API and the MCP tools: the catalogue row's fields and every header
// field of its message file.
//
// Object (keys in this order; absent values as noted):
//   message_id     string   the Message-ID the row was found under
//   rowid          integer
//   subject, sender, sender_address, sender_name, mailbox_url,
//   date_sent, date_received   strings, "" when the row has none; sender is
//                  "Name <address>", the name or the address alone, or ""
//   mailbox_rowid  integer  only when the row has one
//   summary        string   only when the row has one
//   read           boolean  only when the row has a value
//   headers        array of {"name", "value"} in file order; [] when they
//                  couldn't be read
//   headers_unavailable  string, why the headers couldn't be read (only then)
//
// Only reads. Blocks on the database and the file system; any thread.

#include "Trovix/mail/EmlxLocator.hpp"
#include "Trovix/mail/EmlxParser.hpp"
#include "Trovix/mail/EnvelopeIndexReader.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace trovix::mail {

/// The spellings under which `messageId` may be stored: as given, in angle
/// brackets, bare, without repeats; empty when the id is empty once
/// normalised.
std::vector<std::string> messageIdCandidates(const std::string& messageId);

/// The header fields of the first message file of `records` that can be read
/// and has header lines, else the reason of the first failure, else the fixed
/// text for a mail without message file on disk.
std::variant<std::vector<MailHeaderField>, std::string> mailHeaders(const std::vector<MailRecord>& records,
                                                                     EmlxLocator& locator);

/// The object above for `messageId`, or nothing when neither the catalogue
/// nor the copies ledger of the mail full-text database (under any candidate
/// spelling; opened only when the catalogue doesn't know the id) knows the
/// mail. Throws the reader's EnvelopeIndexError.
std::optional<nlohmann::ordered_json> mailMetadata(const std::string& messageId, EnvelopeIndexReader& reader,
                                                   EmlxLocator& locator);

} // namespace trovix::mail
