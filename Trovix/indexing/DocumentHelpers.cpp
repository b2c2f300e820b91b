/*
 * Builds list entries from file-system paths and orders them for display. Both item factories
 * bring the path into NFC form first and derive the id from it, so a path gives the same id
 * however its accents were encoded. Name comparisons go through a collator kept per thread;
 * dateOrder() combines a caller's key function, such as addedDateKey(), with a caller's tie-break,
 * such as nameAscending().
 */
#include "Trovix/indexing/DocumentHelpers.hpp"

#include "Trovix/indexing/internal/Shared.hpp"
#include "Trovix/processing/PimItemsProcessingCloud.hpp"
#include "UlaTools/FileHelpers.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>
#include <mutex>

namespace fs = std::filesystem;

namespace trovix::indexing {
using internal::epoch;

namespace {

// One collator per thread: ICU collators are not safe for concurrent use.
const icu::Collator& nameCollator() {
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        // Without LANG, ICU's default is en_US_POSIX, which orders by code
        // point (all capitals first); the file manager's order is the root one.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !c) {
            // ICU functions return at once when handed a failed status, so it is cleared before
            // the second attempt with the root locale.
            status = U_ZERO_ERROR;
            c.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        }
        if (c) {
            c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
            // At tertiary strength case decides only between names that are otherwise equal: in
            // the root order a sorts before A, and both before b.
            c->setStrength(icu::Collator::TERTIARY);
        }
        return c;
    }();
    return *collator;
}

bool namesInOrder(const std::string& a, const std::string& b) {
    UErrorCode status = U_ZERO_ERROR;
    auto result = nameCollator().compareUTF8(a, b, status);
    if (U_FAILURE(status)) return a < b;
    return result == UCOL_LESS;
}

} // namespace

bool isCloudFailure(PimItemProcessingStates state) {
    return state == PimItemProcessingStates::cloudFailed || state == PimItemProcessingStates::cloudRejected;
}

fs::path cloudWorkDirectory(const PimItem& item) { return processing::PimItemsProcessingCloud::cloudWorkDirectory(item); }

std::string displayName(const fs::path& url) {
    auto name = ula::nfcPath(url).filename().string();
    // A path such as / has no last component, so the whole path is shown.
    if (name.empty()) name = url.string();
    return name;
}

PimItem pimItemForFileSystemUrl(const fs::path& url, const fs::path& rootFolderUrl, bool isFolder) {
    const std::string path = ula::nfcPath(url).string();
    WallTime modified = epoch;
    std::uint32_t hash = 0;
    if (!isFolder) {
        // The disk is read through the path as given: a file system that compares names byte by
        // byte would not find a decomposed name under its NFC spelling. An unreadable date becomes
        // epoch, which then also enters the hash.
        modified = ula::fileModificationDate(url).value_or(epoch);
        hash = combinedHash(url, modified);
    }
    return PimItem(stableUuid(path), path, displayName(url), hash, 0, 0, modified, epoch, epoch,
                   isFolder ? PimItemTypes::folder : PimItemTypes::file, SearchResultTypes::normal,
                   PimItemProcessingStates::complete, rootFolderUrl, std::nullopt, std::nullopt);
}

PimItem parentFolderItem(const fs::path& folderUrl, const fs::path& rootFolderUrl) {
    const std::string path = ula::nfcPath(folderUrl).string();
    return PimItem(stableUuid("parent:" + path), path, displayName(folderUrl), 0, 0, 0, epoch, epoch, epoch,
                   PimItemTypes::folderBackNavigationItem, SearchResultTypes::normal, PimItemProcessingStates::complete,
                   rootFolderUrl, std::nullopt, std::nullopt);
}

bool nameAscending(const PimItem& a, const PimItem& b) { return namesInOrder(a.fileName(), b.fileName()); }
// Swaps the arguments instead of negating nameAscending(), which would put equal names before each
// other and break the strict ordering that std::sort requires.
bool nameDescending(const PimItem& a, const PimItem& b) { return namesInOrder(b.fileName(), a.fileName()); }

WallTime modifiedDateKey(const PimItem& item) { return item.fileModifiedDate(); }

WallTime addedDateKey(const PimItem& item) {
    if (!item.indexedDate() && item.processingState() == PimItemProcessingStates::readyForProcessing)
        return WallTime::max();
    if (item.indexedDate()) return *item.indexedDate();
    // A file modified on 3 May but created here on 7 May, as a copy can be, sorts under 7 May.
    return std::max(item.fileModifiedDate(), item.fileCreatedDate());
}

bool dateOrder(const PimItem& a, const PimItem& b, const ItemComparator& tieBreak, const DateKey& key,
               bool descending) {
    const bool aFile = a.type() == PimItemTypes::file;
    const bool bFile = b.type() == PimItemTypes::file;
    if (aFile != bFile) return !aFile;
    // Non-file rows ignore both the date key and the direction, so descending does not reverse
    // them.
    if (!aFile) return tieBreak(a, b);
    const auto ka = key(a);
    const auto kb = key(b);
    if (ka == kb) return tieBreak(a, b);
    return descending ? ka > kb : ka < kb;
}

} // namespace trovix::indexing
