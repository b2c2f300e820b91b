// Page pictures drawn on demand, kept on disk — see PagePictureDiskCache.hpp.
#include "Trovix/processing/PagePictureDiskCache.hpp"

#include "Platform/Paths.hpp"
#include "Trovix/processing/internal/MagickImages.hpp"
#include "Trovix/processing/internal/PngCodec.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

namespace trovix::processing {
namespace {

// Fast compression: the cache trades a little disk for pictures that are
// written without holding up the next one.
constexpr int pagePictureCacheZlibLevel = 1;

} // namespace

// Keeps drawn pictures as PNG files and tracks them in memory by a list in order of use, an index
// by file name and a byte total, which change together under the mutex. The first operation that
// needs the list fills it from the folder; after that the list, not the disk, decides what is a
// hit and what is evicted. Decoding and encoding happen outside the mutex, so a slow picture
// doesn't hold up other lookups.
PagePictureDiskCache& PagePictureDiskCache::shared() {
    static std::mutex made;
    // One cache a folder, living for the rest of the process.
    static auto* caches = new std::map<std::filesystem::path, std::unique_ptr<PagePictureDiskCache>>();
    const auto folder = platform::paths::cachesDir() / "pages";
    std::lock_guard lock(made);
    auto& cache = (*caches)[folder];
    if (!cache) cache = std::make_unique<PagePictureDiskCache>(folder);
    return *cache;
}

PagePictureDiskCache::PagePictureDiskCache(std::filesystem::path folder, std::uintmax_t byteLimit)
    : directory(std::move(folder)), limit(byteLimit) {}

PagePictureDiskCache::~PagePictureDiskCache() = default;

// The name is 16 and 8 hex digits plus ".png", 28 characters in all with a 64-bit size_t. After a
// change to this pattern, old files would no longer be found but would still count towards the
// limit until evicted.
std::string PagePictureDiskCache::fileName(const std::string& key) {
    char name[64];
    std::snprintf(name, sizeof name, "%016zx%08x.png", std::hash<std::string>{}(key),
                  static_cast<unsigned>(ula::fnv1aHash(key)));
    return name;
}

std::optional<std::string> PagePictureDiskCache::fileKey(const std::string& pictureKey,
                                                         const std::filesystem::path& drawnFile) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(drawnFile, ec);
    if (ec) return std::nullopt;
    const auto modified = std::filesystem::last_write_time(drawnFile, ec);
    if (ec) return std::nullopt;
    // A 2048-byte file gives "key|2048|" and its time count. When either changes, the old picture
    // is simply not asked for again and ages out.
    return pictureKey + "|" + std::to_string(size) + "|" + std::to_string(modified.time_since_epoch().count());
}

void PagePictureDiskCache::loadLocked() {
    if (loaded) return;
    // Set before the listing, so a folder that can't be read counts as empty and isn't listed
    // again.
    loaded = true;
    struct Found {
        std::string name;
        std::uintmax_t bytes;
        std::filesystem::file_time_type used;
    };
    std::vector<Found> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fileError;
        if (!it->is_regular_file(fileError) || it->path().extension() != ".png") continue;
        const auto bytes = it->file_size(fileError);
        // The time is asked for only when the size was read; a successful second call would clear
        // the first error.
        const auto used = fileError ? std::filesystem::file_time_type{} : it->last_write_time(fileError);
        if (!fileError) found.push_back({it->path().filename().string(), bytes, used});
    }
    // Newest first, so the back of the list is the next to be evicted. Nothing is evicted here,
    // even above the limit; that waits for the next store().
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.used > b.used; });
    for (auto& file : found) {
        entries.push_back({std::move(file.name), file.bytes});
        byName.emplace(entries.back().name, std::prev(entries.end()));
        heldBytes += file.bytes;
    }
}

void PagePictureDiskCache::touchLocked(const std::string& name) {
    const auto found = byName.find(name);
    if (found == byName.end()) return;
    entries.splice(entries.begin(), entries, found->second);
    std::error_code ec;
    // If the time can't be set, the new order holds for this process only.
    std::filesystem::last_write_time(directory / name, std::filesystem::file_time_type::clock::now(), ec);
}

void PagePictureDiskCache::forgetLocked(const std::string& name) {
    const auto found = byName.find(name);
    if (found == byName.end()) return;
    std::error_code ec;
    std::filesystem::remove(directory / name, ec); // before the entry goes: `name` may be its own
    heldBytes -= found->second->bytes;
    entries.erase(found->second);
    byName.erase(found);
}

std::optional<Bitmap> PagePictureDiskCache::picture(const std::string& key) {
    const auto name = fileName(key);
    {
        std::lock_guard lock(mutex);
        loadLocked();
        if (!byName.contains(name)) return std::nullopt;
        touchLocked(name);
    }
    auto read = internal::readPngFile((directory / name).string());
    // The file may have been evicted or damaged since the lookup. Forgetting it turns later
    // lookups into plain misses until it is stored again, and does nothing if the name is already
    // gone.
    if (!read) {
        std::lock_guard lock(mutex);
        forgetLocked(name);
    }
    return read;
}

void PagePictureDiskCache::store(const std::string& key, const Bitmap& picture) {
    const auto png = internal::encodePng(picture, pagePictureCacheZlibLevel);
    if (!png || png->size() > limit) return;
    const auto name = fileName(key);
    std::lock_guard lock(mutex);
    // Must come before the write: a first listing made afterwards would find the new file and
    // count it twice.
    loadLocked();
    // Takes the old picture's bytes off the total; if the write below then fails, the key has no
    // picture.
    forgetLocked(name);
    if (!platform::paths::ensureDirectory(directory, 0700)) return;
    try {
        ula::replaceFile(directory / name, *png);
    } catch (const std::exception&) {
        return; // a picture not kept is drawn again next time
    }
    entries.push_front({name, png->size()});
    byName.emplace(name, entries.begin());
    // With limit 100 and 90 held, storing 30 makes 120, and files leave from the back until at
    // most 100 remain. The new entry is at the front and passed the size check above, so it is
    // kept.
    heldBytes += png->size();
    while (heldBytes > limit && entries.size() > 1) forgetLocked(entries.back().name);
}

void PagePictureDiskCache::storeLater(std::string key, std::shared_ptr<const Bitmap> picture) {
    if (!picture) return;
    // The captured shared pointer keeps the picture alive until it has been written.
    writes.enqueue([this, key = std::move(key), picture = std::move(picture)] { store(key, *picture); });
}

void PagePictureDiskCache::drain() {
    writes.drain();
}

std::uintmax_t PagePictureDiskCache::totalBytes() {
    std::lock_guard lock(mutex);
    loadLocked();
    return heldBytes;
}

} // namespace trovix::processing
