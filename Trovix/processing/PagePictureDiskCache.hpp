#pragma once
// PagePictureDiskCache — the page pictures drawn on demand (pages of short
// texts and PDFs drawn for the detail pane, thumbnails of PDF pages for the
// page strip and the API), kept as PNG files in a folder of the cache
// directory ($XDG_CACHE_HOME/trovix/pages) so a page looked at again is read
// instead of drawn again.
//
// Bounded: the files together stay within `byteLimit`; when a new picture
// takes them over it, the least recently used files leave first. A picture
// read counts as used (its file's modification time is set to now, so the
// order survives a restart: the folder is listed once, at first use, oldest
// first). A picture larger than the limit is not kept.
//
// Keys are the caller's text (they must change when the picture would); a
// file is named after two hashes of its key. Files that can't be written or
// read are a miss, never an error. storeLater() encodes and writes on a
// thread of the cache, so the caller doesn't wait for the PNG encoder.
// Thread-safe: `mutex` guards the file list.

#include "Trovix/processing/Bitmap.hpp"
#include "Trovix/processing/BoundedSerialQueue.hpp"

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace trovix::processing {

class PagePictureDiskCache {
public:
    static constexpr std::uintmax_t defaultByteLimit = 256ull * 1024 * 1024;

    /// The process-wide cache of cachesDir()/pages (one for each folder the
    /// XDG variables named at a call).
    static PagePictureDiskCache& shared();

    PagePictureDiskCache(std::filesystem::path folder, std::uintmax_t byteLimit = defaultByteLimit);
    /// Waits for the pictures queued by storeLater().
    ~PagePictureDiskCache();
    PagePictureDiskCache(const PagePictureDiskCache&) = delete;
    PagePictureDiskCache& operator=(const PagePictureDiskCache&) = delete;

    /// The picture stored under `key`; nullopt when there is none.
    std::optional<Bitmap> picture(const std::string& key);
    /// Stores `picture` under `key`, replacing one stored before, then removes
    /// the least recently used files beyond the limit.
    void store(const std::string& key, const Bitmap& picture);
    /// store() on the cache's thread.
    void storeLater(std::string key, std::shared_ptr<const Bitmap> picture);
    /// Waits until the pictures queued by storeLater() are stored.
    void drain();

    /// The bytes of the files kept now.
    std::uintmax_t totalBytes();
    const std::filesystem::path& folder() const { return directory; }
    std::uintmax_t byteLimit() const { return limit; }

    /// The file name of `key`'s picture.
    static std::string fileName(const std::string& key);
    /// The key of a picture named `pictureKey` drawn from `drawnFile`: with
    /// the file's size and modification time, so an edited file is drawn
    /// anew. nullopt when the file can't be examined.
    static std::optional<std::string> fileKey(const std::string& pictureKey, const std::filesystem::path& drawnFile);

private:
    struct Entry {
        std::string name;
        std::uintmax_t bytes;
    };
    void loadLocked();
    void touchLocked(const std::string& name);
    void forgetLocked(const std::string& name);

    const std::filesystem::path directory;
    const std::uintmax_t limit;

    std::mutex mutex;
    bool loaded = false;                                                // guarded by mutex
    std::list<Entry> entries;                                           // guarded by mutex; most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> byName; // guarded by mutex
    std::uintmax_t heldBytes = 0;                                       // guarded by mutex
    // Last: its thread ends before the fields above go.
    BoundedSerialQueue writes{"trovix.page-picture-cache", 2};
};

} // namespace trovix::processing
