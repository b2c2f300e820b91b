#pragma once
// SearchResultsModifiedManager — the transcript hits the user ticked as dealt
// with, per searchable folder: a set of hit texts kept in
// "<folder's data directory>/modified_search_results.json", a JSON array of
// strings in no particular order, written compactly and atomically.
//
//   (1) Texts are kept in composed form (NFC), so two spellings of the same
//       characters are one mark.
//   (2) The placeholder hit (the text shown when no page matches) is never
//       stored: adding it changes nothing and writes nothing.
//   (3) A folder's set, once loaded by add or remove, stays in memory for the
//       rest of the run and is the truth for that folder; every add and remove
//       rewrites the whole file.
//   (4) A missing, unreadable or malformed file reads as the empty set (a bad
//       one is reported on standard output); a failed write is reported there
//       too and the change stays in memory. Nothing throws.
//
// Actor: public methods lock `mutex`; file reads and writes happen under it, so
// an add and a remove for one folder never interleave. Any thread.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace trovix::models::transcript {

using MarkedTexts = std::set<std::string>;

class SearchResultsModifiedManager {
public:
    static constexpr const char* filename = "modified_search_results.json";

    /// `placeholderText`: the localised text of the placeholder hit (rule 2).
    explicit SearchResultsModifiedManager(std::string placeholderText);

    void add(const std::string& text, const std::filesystem::path& rootFolderUrl);
    void remove(const std::string& text, const std::filesystem::path& rootFolderUrl);
    /// The folder's marks: the set in memory, else the file's (not kept).
    MarkedTexts marks(const std::filesystem::path& rootFolderUrl);
    /// The file's set (rule 4); memory is not touched.
    MarkedTexts loadItems(const std::filesystem::path& rootFolderUrl);

private:
    void edit(const std::filesystem::path& rootFolderUrl, const std::function<void(MarkedTexts&)>& change);
    MarkedTexts loadLocked(const std::filesystem::path& rootFolderUrl);
    void saveLocked(const std::filesystem::path& rootFolderUrl);

    const std::string placeholder; // NFC
    std::mutex mutex;
    std::map<std::filesystem::path, MarkedTexts> itemsDict; // guarded by mutex
};

} // namespace trovix::models::transcript
