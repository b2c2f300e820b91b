/*
 * Tests one hit against the filter's criteria and reads the file facts this needs. passes() treats
 * the criteria as joined by "and", while within the chosen types, tags or folders one match is
 * enough. Size and tags come from the disk at the moment of the test and aren't kept, so the same
 * hit can pass once and fail later.
 */
#include "Trovix/search/SearchFilterState.hpp"

#include "UlaTools/FileExtendedAttributes.hpp"
#include "UlaTools/FileHelpers.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace trovix::search {

namespace {

// The freedesktop attribute of file tags (stored as "user.xdg.tags").
constexpr std::string_view tagsAttribute = "xdg.tags";

// The set is ordered by raw bytes, so a lookup would miss a name stored in another canonical form.
// Both sides are composed and compared one by one instead.
bool containsComposed(const std::set<std::string>& texts, const std::string& text) {
    const std::string wanted = ula::composedIfUtf8(text);
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return ula::composedIfUtf8(t) == wanted; });
}

} // namespace

int SearchFilterState::activeFilterCount() const {
    int count = 0;
    if (!selectedFileTypes.empty()) ++count;
    if (!selectedFinderTags.empty()) ++count;
    // Either bound switches the group on, so a minimum of 2 and a maximum of 10 add one, not two.
    if (fileSizeMin || fileSizeMax) ++count;
    if (dateRangeMin || dateRangeMax) ++count;
    if (pageCountMin || pageCountMax) ++count;
    if (!selectedRootFolders.empty()) ++count;
    if (minimumMatchCount > 0) ++count;
    return count;
}

bool SearchFilterState::passes(const PimItem& item, const MatchCounts& matchCounts) const {
    if (!selectedFileTypes.empty()) {
        // Once types are selected, a file name without a category fails.
        const auto found = category(item.fileName());
        if (!found || !selectedFileTypes.contains(*found)) return false;
    }
    const bool isFile = hasFile(item);
    if (!selectedFinderTags.empty()) {
        const auto tags = isFile ? finderTags(item.urlString()) : std::vector<std::string>{};
        // none_of is true for an empty list, so a hit without tags fails as soon as a tag is
        // selected.
        if (std::none_of(tags.begin(), tags.end(),
                         [&](const std::string& tag) { return containsComposed(selectedFinderTags, tag); }))
            return false;
    }
    // Called only when a bound is set, so a filter without size bounds costs no lstat here. With
    // both bounds set the size is read twice.
    const auto size = [&] { return isFile ? fileSize(item.urlString()) : 0; };
    if (fileSizeMin && size() < *fileSizeMin) return false;
    if (fileSizeMax && size() > *fileSizeMax) return false;
    if (dateRangeMin && item.fileModifiedDate() < *dateRangeMin) return false;
    if (dateRangeMax && item.fileModifiedDate() > *dateRangeMax) return false;
    if (pageCountMin && item.totalPageCount() < *pageCountMin) return false;
    if (pageCountMax && item.totalPageCount() > *pageCountMax) return false;
    if (!selectedRootFolders.empty() && !containsComposed(selectedRootFolders, item.rootFolderUrl().string()))
        return false;
    if (minimumMatchCount >= 1) {
        // A hit without an entry counts 0 and therefore fails any minimum of 1 or more.
        const auto found = matchCounts.find(item.combinedHash());
        if ((found == matchCounts.end() ? 0 : found->second) < minimumMatchCount) return false;
    }
    return true;
}

std::int64_t SearchFilterState::fileSize(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return 0;
    return static_cast<std::int64_t>(status.st_size);
}

std::vector<std::string> SearchFilterState::finderTags(const std::filesystem::path& path) {
    std::string stored;
    try {
        stored = ula::extendedAttribute(path, tagsAttribute);
    } catch (const ula::PosixError&) {
        return {}; // no tags, or none readable
    }
    std::vector<std::string> tags;
    std::size_t start = 0;
    // "a, b," gives "a", then " b" trimmed to "b", then an empty piece after the last comma, which
    // is dropped. `<=` lets that last piece be visited, and `end + 1` then passes the size and
    // ends the loop.
    while (start <= stored.size()) {
        auto end = stored.find(',', start);
        if (end == std::string::npos) end = stored.size();
        if (auto tag = ula::trimmingWhitespace(stored.substr(start, end - start)); !tag.empty())
            tags.push_back(std::move(tag));
        start = end + 1;
    }
    return tags;
}

} // namespace trovix::search
