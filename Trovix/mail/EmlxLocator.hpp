#pragma once
// EmlxLocator — finds the message file of a catalogue row below the Mail root.
//
// Folder layout relied on (components case-sensitive):
//   mailbox folder   <root>/V10/<p1>/<p2>.mbox/<p3>.mbox/...  where p1, p2, ...
//                    are the path pieces of the mailbox URL after "://",
//                    percent-decoded ("imap://ACC/INBOX/Sub%20Folder" gives
//                    V10/ACC/INBOX.mbox/Sub Folder.mbox)
//   store folder     a child of a mailbox folder whose extension is not "mbox"
//   Data folder      <store folder>/Data
//   Messages folder  <Data folder>/<digits>/Messages: the decimal digits of
//                    rowid / 1000, last digit first, one folder each (rowid
//                    999 in Data/Messages, 1000 in Data/1/Messages, 123456 in
//                    Data/3/2/1/Messages)
//   message file     <Messages folder>/<rowid>.emlx, else <rowid>.partial.emlx
//
// The index: one walk of the Mail root records, per rowid, an index into the
// list of known Data folders (files outside the layout by their own path);
// finds in a mailbox's folders extend it. A lookup tries the index (at most
// two existence checks), then the folders of the message's mailbox (listings
// cached per mailbox URL), and, when walking is allowed, every known Data
// folder; a search over all folders that failed is not repeated for 600 s per
// rowid. A rowid whose mailbox maps to no folder at all is noted unresolved;
// such rowids allow a new walk once the refresh interval has passed.
//
// A mailbox URL piece that decodes to "", ".", ".." or holds "/" maps the
// mailbox to no folder: catalogue data never leads a lookup out of the root.
//
// A message file is only ever a regular file, never a link; whether it lies
// inside the Mail folder by real path is judged when it is opened for reading
// (openMailFolderFile, MailFileScan.hpp).
//
// Reads names and existence only, never a file's content; never throws.
// Threading: any thread, several at once. `lock` guards the tables and is
// never held during a walk, a listing or an existence check; two walks may run
// at once and the later installation wins. Times come from the shared
// scheduler's clock.

#include "Trovix/mail/MailCopy.hpp"
#include "Trovix/mail/MailFileScan.hpp"

#include "Platform/Clock.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace trovix::mail {

class EmlxLocator {
public:
    using Walk = std::function<std::map<std::int64_t, std::filesystem::path>(const std::filesystem::path&)>;

    /// Seconds a failed search over all Data folders is not repeated for a rowid.
    static constexpr double missRetention = 600;
    /// Seconds between two walks caused by newly unresolved rowids.
    static constexpr double defaultRefreshInterval = 600;

    /// Does no input or output.
    explicit EmlxLocator(std::filesystem::path mailRoot, Walk walk = scanEmlxFiles,
                         double refreshInterval = defaultRefreshInterval);

    const std::filesystem::path& mailRoot() const { return root; }

    /// Walks the Mail root when it was never walked (or since invalidate()),
    /// or when `allowRefresh` is set, a rowid became unresolved since the last
    /// walk started and the refresh interval has passed since that walk.
    /// `onScanning` hears true before and false after a walk.
    void prepare(bool allowRefresh, const std::function<void(bool)>& onScanning = {});
    /// The message file of `rowid`, or nothing. Without `allowWalk` only the
    /// index and the mailbox's own folders are searched and nothing of a miss
    /// is recorded.
    std::optional<std::filesystem::path> locate(std::int64_t rowid, const std::optional<std::string>& mailboxUrl,
                                                bool allowWalk);
    /// The first complete file among the copies, else the first partial
    /// file, else nothing (each copy located with walking allowed).
    std::optional<std::filesystem::path> preferredEmlx(const std::vector<MailCopy>& copies);
    /// Forgets everything but the time of the last walk; the next prepare() walks.
    void invalidate();

    /// The digit folders and "Messages" below a Data folder for `rowid`.
    static std::vector<std::string> messagesSubpath(std::int64_t rowid);

private:
    std::optional<std::filesystem::path> candidateFile(const std::filesystem::path& dataDir, std::int64_t rowid) const;
    void remember(std::int64_t rowid, const std::filesystem::path& dataDir);
    std::vector<std::filesystem::path> dataDirs(const std::optional<std::string>& mailboxUrl, bool useCache);

    const std::filesystem::path root;
    const Walk walk;
    const double refreshInterval;

    mutable std::mutex lock;
    std::map<std::int64_t, std::int32_t> entries;                               // guarded by lock
    std::map<std::int64_t, std::filesystem::path> otherUrls;                    // guarded by lock
    std::vector<std::filesystem::path> knownDataDirs;                           // guarded by lock
    std::map<std::string, std::vector<std::filesystem::path>> dataDirsByMailbox; // guarded by lock
    std::map<std::int64_t, platform::Instant> fallbackMisses;                   // guarded by lock
    bool walked = false;                                                        // guarded by lock
    std::optional<platform::Instant> lastWalk;                                  // guarded by lock; never walked
    std::set<std::int64_t> unresolved;                                          // guarded by lock
    std::set<std::int64_t> unresolvedAtLastWalk;                                // guarded by lock
};

} // namespace trovix::mail
