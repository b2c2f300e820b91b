#pragma once
// Mail hits and mail rows: the mail full-text index as a source of the result
// list beside the searchable folders.
//
// A mail becomes a PimItem of type emailMessage: id = stableUuid("mail:" +
// externalId), urlString = externalId, file name = subject (else "(no
// subject)"), modification date = received, else sent, else mailDistantPast;
// creation and content dates = sent, else that date; root folder "Apple
// Mail"; both hashes the same 32-bit hash of the externalId with a seed
// drawn once per process (they serve only within the running process).
//
// searchMail takes part only while the setting "mailSourceEnabled" is on and
// the mail source is among the searched folders (the sidebar puts
// appleMailSourceIdentifier there); an empty query gives nothing. The total
// is asked of the index only when the hits fill the limit.
// Blocking (one query, at most two); any thread.

#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/search/HitMerge.hpp"
#include "Trovix/search/SearchRun.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class SettingsStore;
}

namespace trovix::search {

/// The date of a mail without any date: the earliest whole second a WallTime holds.
platform::WallTime mailDistantPast();

/// The row of one mail.
PimItem mailItem(const mail::MailSearchHit& hit);

/// The mail part of a search. `index` may be null: a connection kept between
/// searches is borrowed (MailFtsPool).
MailSearchResult searchMail(std::string_view searchText, const std::set<std::string>& rootFolderUrlStrings,
                            std::int64_t limit, const platform::SettingsStore& settings, mail::MailFtsSqlite* index);

/// searchMail over the process's kept connections, reading `settings`
/// (which must outlive the function): what ListSearchViewModel::setMailSearch takes.
MailSearch appleMailSearch(const platform::SettingsStore& settings);

/// Rows of the mail source's list: the newest mails of the index, at most this many.
inline constexpr std::int64_t mailRowLimit = 1000;
/// The newest mails, newest first, over a kept connection (MailFtsPool).
std::vector<PimItem> makeMailRows();

} // namespace trovix::search
