// Mail hits and mail rows — see MailHits.hpp.
#include "Trovix/search/MailHits.hpp"

#include "Platform/SettingsStore.hpp"
#include "Trovix/mail/MailFtsPool.hpp"
#include "Trovix/mail/sources/StartupSources.hpp"

#include <functional>
#include <optional>
#include <random>

namespace trovix::search {

namespace {

constexpr const char* noSubjectText = "(no subject)";
constexpr const char* appleMailText = "Apple Mail";

std::uint32_t processHash(const std::string& text) {
    // Initialised once, at the first call, even when several threads arrive together. Equal texts
    // therefore hash alike for as long as the process runs.
    static const std::size_t seed = std::random_device{}();
    return static_cast<std::uint32_t>(std::hash<std::string>{}(text) ^ seed);
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    // Text of blanks alone ends here; npos as a start would make substr throw.
    if (first == std::string_view::npos) return {};
    // Both ends are inclusive, hence the + 1: " a b " has first 1 and last 3, so 3 characters are
    // kept.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

platform::WallTime mailDistantPast() {
    // Rounded up, because the whole second below the minimum could lie outside the range of
    // WallTime.
    return std::chrono::ceil<std::chrono::seconds>(platform::WallTime::min());
}

PimItem mailItem(const mail::MailSearchHit& hit) {
    const auto modified = hit.dateReceived.value_or(hit.dateSent.value_or(mailDistantPast()));
    // Falls back to the date chosen above, so a mail with just a received date carries that date
    // throughout.
    const auto created = hit.dateSent.value_or(modified);
    const auto hash = processHash(hit.externalId);
    const std::string name = hit.subject && !hit.subject->empty() ? *hit.subject : noSubjectText;
    return PimItem(stableUuid("mail:" + hit.externalId), hit.externalId, name, hash, hash, 0, modified, created,
                   created, PimItemTypes::emailMessage, SearchResultTypes::normal, PimItemProcessingStates::complete,
                   std::filesystem::path(appleMailText), hit.mailbox, std::nullopt);
}

MailSearchResult searchMail(std::string_view searchText, const std::set<std::string>& rootFolderUrlStrings,
                            std::int64_t limit, const platform::SettingsStore& settings, mail::MailFtsSqlite* index) {
    if (!settings.boolValue(mail::mailSourceEnabledKey, false)) return {};
    if (!rootFolderUrlStrings.contains(std::string(appleMailSourceIdentifier))) return {};
    const auto text = trimmed(searchText);
    if (text.empty()) return {};
    // Without an index of the caller's, one kept between searches is borrowed:
    // opening one costs more than a typical search on it.
    std::optional<mail::MailFtsPool::Lease> lease;
    if (!index) {
        lease.emplace(mail::MailFtsPool::shared().take());
        // The pointer leads into the lease, which is declared outside this block so that the
        // connection stays borrowed until the function returns.
        index = &**lease;
    }
    MailSearchResult result;
    std::set<std::string> seen;
    // The first hit of an externalId is kept, in the order the index gave.
    for (const auto& hit : index->search(text, limit, false, false))
        if (seen.insert(hit.externalId).second) result.items.push_back(mailItem(hit));
    const auto items = static_cast<std::int64_t>(result.items.size());
    result.totalCount = items;
    // A list below the limit is taken as the whole result, which saves the second query.
    if (items < limit) return result;
    if (const auto count = index->count(text))
        result.totalCount = std::max(*count, items);
    else
        result.totalIsLowerBound = true;
    return result;
}

MailSearch appleMailSearch(const platform::SettingsStore& settings) {
    // The settings are read again at each call, so a changed setting applies from the next search.
    return [&settings](const SearchParameters& parameters, std::int64_t limit) {
        return searchMail(parameters.searchText, parameters.rootFolderUrlStrings, limit, settings, nullptr);
    };
}

std::vector<PimItem> makeMailRows() {
    const auto index = mail::MailFtsPool::shared().take();
    std::vector<PimItem> rows;
    for (const auto& hit : index->recent(mailRowLimit)) rows.push_back(mailItem(hit));
    return rows;
}

} // namespace trovix::search
