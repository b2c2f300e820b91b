// Finding message files below the Mail root — see EmlxLocator.hpp.
#include "Trovix/mail/EmlxLocator.hpp"

#include "Trovix/mail/internal/MailText.hpp"

#include "Platform/Scheduler.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/Utf8.hpp"

namespace trovix::mail {

namespace fs = std::filesystem;

namespace {

// The error_code overload does not throw: a path that can't be examined counts as absent.
bool existsAt(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// A message file itself: a regular file, not a link that could lead out of the Mail folder.
bool isMessageFileAt(const fs::path& path) {
    // A failed status lookup yields a type other than regular, so an unreadable or missing path
    // gives false without an exception.
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(path, error));
}

// The text with its %XX escapes decoded; nothing when an escape is broken or
// the result is not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both hex digits must lie inside the text: "%4" has size 2, so 0 + 2 >= 2 rejects it,
        // while "%41" has size 3 and passes.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = internal::hexValue(static_cast<unsigned char>(text[i + 1]));
        const int low = internal::hexValue(static_cast<unsigned char>(text[i + 2]));
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Checked once at the end because one character may span several escapes: "%C3%BC" is valid
    // only as a pair.
    if (!ula::isValidUtf8(out)) return std::nullopt;
    return out;
}

// A path piece that names one folder inside its parent.
bool isFolderName(const std::string& piece) {
    // Applied to decoded text, since an escape such as "%2F" or "%2E%2E" turns into a separator or
    // a parent step only after decoding.
    return !piece.empty() && piece != "." && piece != ".." && piece.find('/') == std::string::npos &&
           piece.find('\0') == std::string::npos;
}

// Miss times and walk times are both taken from the scheduler's clock, so their differences stay
// comparable and follow a replaced clock.
platform::Instant now() {
    return platform::Scheduler::shared().clock().now();
}

} // namespace

EmlxLocator::EmlxLocator(fs::path mailRoot, Walk walkFunction, double interval)
    : root(std::move(mailRoot)), walk(std::move(walkFunction)), refreshInterval(interval) {}

// The thousands of the rowid, digit by digit from the last to the first, name the nested folders:
// 1234567 gives 1234 and so 4/3/2/1/Messages. Below 1000 there is just Messages.
std::vector<std::string> EmlxLocator::messagesSubpath(std::int64_t rowid) {
    std::vector<std::string> components;
    if (rowid >= 1000) {
        const auto digits = std::to_string(rowid / 1000);
        for (auto it = digits.rbegin(); it != digits.rend(); ++it) components.emplace_back(1, *it);
    }
    components.emplace_back("Messages");
    return components;
}

// Builds the one folder where the rowid can lie and tests two names there, so no directory is
// listed. The complete message is tried before the partial one.
std::optional<fs::path> EmlxLocator::candidateFile(const fs::path& dataDir, std::int64_t rowid) const {
    auto folder = dataDir;
    for (const auto& component : messagesSubpath(rowid)) folder /= component;
    const auto number = std::to_string(rowid);
    for (const auto* suffix : {".emlx", ".partial.emlx"}) {
        auto file = folder / (number + suffix);
        if (isMessageFileAt(file)) return file;
    }
    return std::nullopt;
}

// Stores the folder as an index into knownDataDirs. Folders are only appended here, so indexes
// held by other entries stay valid; comparing normalized paths keeps one folder from being added
// under two spellings. Takes the lock itself, so callers must not hold it.
void EmlxLocator::remember(std::int64_t rowid, const fs::path& dataDir) {
    const auto normal = dataDir.lexically_normal();
    std::lock_guard guard(lock);
    fallbackMisses.erase(rowid);
    for (std::size_t i = 0; i < knownDataDirs.size(); ++i) {
        if (knownDataDirs[i].lexically_normal() == normal) {
            entries[rowid] = static_cast<std::int32_t>(i);
            return;
        }
    }
    knownDataDirs.push_back(dataDir);
    entries[rowid] = static_cast<std::int32_t>(knownDataDirs.size() - 1);
}

std::vector<fs::path> EmlxLocator::dataDirs(const std::optional<std::string>& mailboxUrl, bool useCache) {
    if (!mailboxUrl) return {};
    if (useCache) {
        std::lock_guard guard(lock);
        if (const auto cached = dataDirsByMailbox.find(*mailboxUrl); cached != dataDirsByMailbox.end())
            return cached->second;
    }
    const auto schemeEnd = mailboxUrl->find("://");
    if (schemeEnd == std::string::npos) return {};
    std::vector<std::string> pieces;
    for (const auto piece : internal::splitKeepingEmpty(std::string_view(*mailboxUrl).substr(schemeEnd + 3), '/')) {
        if (piece.empty()) continue;
        // A piece whose escapes can't be decoded is used as written, so a folder name with a bare
        // percent sign can still match.
        auto decoded = percentDecoded(piece).value_or(std::string(piece));
        if (!isFolderName(decoded)) return {};
        pieces.push_back(std::move(decoded));
    }
    if (pieces.size() < 2) return {};
    auto folder = root / "V10" / pieces[0];
    for (std::size_t i = 1; i < pieces.size(); ++i) folder /= pieces[i] + ".mbox";

    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // These are child mailboxes with messages of their own, not stores of this one.
        if (it->path().extension() == ".mbox") continue;
        auto data = it->path() / "Data";
        if (existsAt(data)) found.push_back(std::move(data));
    }
    // An empty result is not cached, so a mailbox whose folders appear later is found by the next
    // call.
    if (!found.empty()) {
        std::lock_guard guard(lock);
        dataDirsByMailbox[*mailboxUrl] = found;
    }
    return found;
}

// Goes from cheap to costly: the index entry, the separately stored path, the mailbox's folders,
// and with allowWalk the other known Data folders. It does not walk the tree itself; a rowid that
// stays unresolved is noted for prepare() to act on. Each remembered location is checked on disk
// before it is returned.
std::optional<fs::path> EmlxLocator::locate(std::int64_t rowid, const std::optional<std::string>& mailboxUrl,
                                            bool allowWalk) {
    std::optional<fs::path> indexed;
    std::optional<fs::path> other;
    {
        // Copies what is needed and releases the lock, so the file checks below don't block other
        // threads and remember() can lock again.
        std::lock_guard guard(lock);
        if (const auto entry = entries.find(rowid);
            entry != entries.end() && static_cast<std::size_t>(entry->second) < knownDataDirs.size())
            indexed = knownDataDirs[static_cast<std::size_t>(entry->second)];
        if (const auto url = otherUrls.find(rowid); url != otherUrls.end()) other = url->second;
    }
    if (indexed)
        if (auto file = candidateFile(*indexed, rowid)) return file;
    if (other && isMessageFileAt(*other)) return other;

    std::set<fs::path> visited;
    bool mailboxHasFolders = false;
    // The second round reads the folders from disk again in case the cached list is outdated;
    // visited keeps folders already tried from being probed twice.
    for (const bool useCache : {true, false}) {
        const auto folders = dataDirs(mailboxUrl, useCache);
        mailboxHasFolders = mailboxHasFolders || !folders.empty();
        for (const auto& folder : folders) {
            if (!visited.insert(folder.lexically_normal()).second) continue;
            if (auto file = candidateFile(folder, rowid)) {
                remember(rowid, folder);
                return file;
            }
        }
    }
    if (!allowWalk) return std::nullopt;

    bool suppressed = false;
    std::vector<fs::path> known;
    {
        std::lock_guard guard(lock);
        // A recent miss spares the search through all known folders, which would otherwise repeat
        // for each request of a message that isn't there.
        if (const auto miss = fallbackMisses.find(rowid); miss != fallbackMisses.end())
            suppressed = now() - miss->second < platform::seconds(missRetention);
        known = knownDataDirs;
    }
    if (!suppressed) {
        for (const auto& folder : known) {
            if (!visited.insert(folder.lexically_normal()).second) continue;
            if (auto file = candidateFile(folder, rowid)) {
                remember(rowid, folder);
                return file;
            }
        }
        std::lock_guard guard(lock);
        fallbackMisses[rowid] = now();
    }
    std::lock_guard guard(lock);
    entries.erase(rowid);
    // Only rowids whose mailbox led to no folder count as a reason for a new walk. If folders
    // exist and the file is simply absent, walking again is not requested.
    if (!mailboxHasFolders) unresolved.insert(rowid);
    return std::nullopt;
}

// The first call walks regardless of allowRefresh. Later ones need allowRefresh, a rowid that was
// not already unresolved at the last walk, and refreshInterval elapsed, so messages that stay
// missing can't cause one walk after another.
void EmlxLocator::prepare(bool allowRefresh, const std::function<void(bool)>& onScanning) {
    std::set<std::int64_t> unresolvedNow;
    {
        std::lock_guard guard(lock);
        bool newlyUnresolved = false;
        for (const auto rowid : unresolved)
            if (!unresolvedAtLastWalk.contains(rowid)) newlyUnresolved = true;
        const bool due = !lastWalk || now() - *lastWalk >= platform::seconds(refreshInterval);
        if (walked && !(allowRefresh && newlyUnresolved && due)) return;
        unresolvedNow = unresolved;
    }
    if (onScanning) onScanning(true);
    // Runs without the lock, so locate() keeps answering from the old index during a long walk.
    const auto files = walk(root);

    std::map<fs::path, std::int32_t> indexOfFolder;
    std::map<std::int64_t, std::int32_t> newEntries;
    std::vector<fs::path> newDataDirs;
    std::map<std::int64_t, fs::path> newOtherUrls;
    for (const auto& [rowid, file] : files) {
        auto folder = file.parent_path();
        const auto depth = messagesSubpath(rowid).size();
        // Climbs back over the subpath: for 12345 the file lies in Data/2/1/Messages, and three
        // steps up from Messages reach Data. A file that does not end up there is kept by its full
        // path instead.
        for (std::size_t i = 0; i < depth; ++i) folder = folder.parent_path();
        if (folder.filename() != "Data") {
            newOtherUrls[rowid] = file;
            continue;
        }
        // The first file of a folder fixes its index as the current size of newDataDirs; later
        // files of that folder reuse it.
        auto [slot, added] = indexOfFolder.try_emplace(folder, static_cast<std::int32_t>(newDataDirs.size()));
        if (added) newDataDirs.push_back(folder);
        newEntries[rowid] = slot->second;
    }
    const auto rowids = newEntries.size();
    const auto folders = newDataDirs.size();
    {
        // Entries are indexes into knownDataDirs, so both must be replaced under one lock; a
        // reader in between would pair an index with the wrong folder.
        std::lock_guard guard(lock);
        entries = std::move(newEntries);
        otherUrls = std::move(newOtherUrls);
        knownDataDirs = std::move(newDataDirs);
        dataDirsByMailbox.clear();
        fallbackMisses.clear();
        walked = true;
        lastWalk = now();
        unresolvedAtLastWalk = std::move(unresolvedNow);
        unresolved.clear();
    }
    if (onScanning) onScanning(false);
    ula::logMessage("EmlxLocator: " + std::to_string(rowids) + " .emlx in " + std::to_string(folders) +
                    " Mailbox-Speichern");
}

// Returns the first complete message in the order of the copies. A partial one is only held back,
// the first winning, and returned if no copy has a complete file.
std::optional<fs::path> EmlxLocator::preferredEmlx(const std::vector<MailCopy>& copies) {
    std::optional<fs::path> partial;
    for (const auto& copy : copies) {
        auto url = locate(copy.envelopeRowid, copy.mailbox, true);
        if (!url) continue;
        if (!url->filename().string().ends_with(".partial.emlx")) return url;
        if (!partial) partial = std::move(url);
    }
    return partial;
}

void EmlxLocator::invalidate() {
    std::lock_guard guard(lock);
    entries.clear();
    otherUrls.clear();
    knownDataDirs.clear();
    dataDirsByMailbox.clear();
    fallbackMisses.clear();
    unresolved.clear();
    unresolvedAtLastWalk.clear();
    // Makes the next prepare() walk at once, whatever allowRefresh and the time of the last walk
    // say.
    walked = false;
}

} // namespace trovix::mail
