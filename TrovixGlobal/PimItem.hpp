#pragma once
// PimItem: the record of one row the system lists, indexes or shows (above all
// one indexed document file), and the document identity every store keys on:
//
//   combinedHash   32-bit djb2 over the NFC file-URL text of the path, then the
//                  modification time in whole seconds added after one more * 33
//   balancerId     the shard number, combinedHash % 20
//   stableUuid     MD5 of a text with the version-3 and variant bits set; the
//                  record's id (documents: of the path; mail: of "mail:" + id)
//
// A PimItem is an immutable value: changing a document means building a new
// record. Equality and hashing look only at `id` and `urlString`, so records
// that differ in state, dates or hashes meet in the same set or map slot.
// Copies share their texts (path, name, root folder, mailbox): a folder's maps
// hold each document several times, and a folder may hold 100,000 documents.
// A new version of a record shares them too when it is built from the old one
// with the same texts, and the records naming one root folder share one copy
// of its path.

#include "Platform/Clock.hpp"
#include "UlaTools/Uuid.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace trovix {

using platform::WallTime;

/// Number of shard databases per store kind and folder.
inline constexpr std::uint32_t loadBalancerCount = 20;

/// Kind of row. Never persisted.
enum class PimItemTypes {
    file,
    folder,
    search,
    folderBackNavigationItem,
    sidebarScannerItem,
    scannerDateHeader,
    emailMessage,
};

/// How a search found an item.
enum class SearchResultTypes { normal, fuzzy };

/// Where a document stands in text extraction. The raw values are persisted by
/// the item store; 2 and 12 are unused and, like every other integer, invalid.
enum class PimItemProcessingStates : std::int64_t {
    complete = 1,
    notProcessed = 3,
    textFileProcessing = 4,
    cloudProcessing = 5,
    imageReady = 6,
    notSupported = 7,
    pdfLocked = 8,
    uploaded = 9,
    readyForProcessing = 10,
    error = 11,
    downloaded = 13,
    cloudFailed = 14,
    cloudRejected = 15,
};

/// The state for a persisted raw value; nothing for an invalid one.
std::optional<PimItemProcessingStates> pimItemProcessingStatesFromRawValue(std::int64_t raw);
constexpr std::int64_t rawValue(PimItemProcessingStates s) { return static_cast<std::int64_t>(s); }
/// True for states after which nothing changes any more (watchers stop polling):
/// complete, notSupported, pdfLocked, error, cloudFailed, cloudRejected.
bool isTerminal(PimItemProcessingStates s);

class PimItem {
public:
    /// Stores every value unchanged except `fileName`, which is stored in
    /// Unicode composed form (NFC) when it holds any non-ASCII character.
    PimItem(ula::Uuid id, std::string urlString, std::string fileName, std::uint32_t combinedHash,
            std::uint32_t contentHash, std::int64_t totalPageCount, WallTime fileModifiedDate, WallTime fileCreatedDate,
            WallTime fileContentCreatedDate, PimItemTypes type, SearchResultTypes searchResultType,
            PimItemProcessingStates processingState, const std::filesystem::path& rootFolderUrl,
            std::optional<std::string> mailbox, std::optional<WallTime> indexedDate);
    /// The same record, built as a new version of `previous`: texts equal to
    /// those of `previous` (the name as stored there) are shared with it
    /// instead of copied.
    PimItem(const PimItem& previous, ula::Uuid id, const std::string& urlString, const std::string& fileName,
            std::uint32_t combinedHash, std::uint32_t contentHash, std::int64_t totalPageCount,
            WallTime fileModifiedDate, WallTime fileCreatedDate, WallTime fileContentCreatedDate, PimItemTypes type,
            SearchResultTypes searchResultType, PimItemProcessingStates processingState,
            const std::filesystem::path& rootFolderUrl, const std::optional<std::string>& mailbox,
            std::optional<WallTime> indexedDate);
    // A moved-from record stays whole: moving shares the texts like copying.
    PimItem(const PimItem&) = default;
    PimItem(PimItem&& other) noexcept : PimItem(static_cast<const PimItem&>(other)) {}
    PimItem& operator=(const PimItem&) = default;
    PimItem& operator=(PimItem&& other) noexcept { return *this = static_cast<const PimItem&>(other); }

    /// Identity: stableUuid of urlString for files and folders, of "mail:" + external id for mail.
    const ula::Uuid& id() const { return id_; }
    /// Absolute file-system path (NFC as the scanner stores it); external id for mail; empty for headers.
    const std::string& urlString() const { return texts_->urlString; }
    /// Display name: last path component, or the mail subject.
    const std::string& fileName() const { return texts_->fileName; }
    /// Document identity; 0 for rows that are not indexed documents.
    std::uint32_t combinedHash() const { return combinedHash_; }
    /// Hash of the extracted text; 0 until the text is known.
    std::uint32_t contentHash() const { return contentHash_; }
    /// Number of pages; -1 until counted, 0 for rows without pages.
    std::int64_t totalPageCount() const { return totalPageCount_; }
    WallTime fileModifiedDate() const { return fileModifiedDate_; }
    WallTime fileCreatedDate() const { return fileCreatedDate_; }
    /// When the content was made according to the document's own metadata.
    WallTime fileContentCreatedDate() const { return fileContentCreatedDate_; }
    PimItemTypes type() const { return type_; }
    SearchResultTypes searchResultType() const { return searchResultType_; }
    PimItemProcessingStates processingState() const { return processingState_; }
    /// The searchable root folder the item belongs to.
    const std::filesystem::path& rootFolderUrl() const { return *texts_->rootFolderUrl; }
    const std::optional<std::string>& mailbox() const { return texts_->mailbox; }
    const std::optional<WallTime>& indexedDate() const { return indexedDate_; }

    /// urlString taken as a file-system path.
    std::filesystem::path url() const { return std::filesystem::path(texts_->urlString); }
    /// indexedDate when present, else the later of the modification and creation dates.
    WallTime addedDate() const;

    friend bool operator==(const PimItem& a, const PimItem& b) {
        return a.id_ == b.id_ && a.urlString() == b.urlString();
    }

    /// Exchanges two records without touching the texts' use counts (a move
    /// copies), so a long list of records is reordered at the cost of its
    /// bytes alone. Both stay whole.
    friend void swap(PimItem& a, PimItem& b) noexcept;

private:
    struct Texts {
        std::string urlString;
        std::string fileName;
        std::shared_ptr<const std::filesystem::path> rootFolderUrl; // never null; one per root folder
        std::optional<std::string> mailbox;
    };
    PimItem(std::shared_ptr<const Texts> texts, ula::Uuid id, std::uint32_t combinedHash, std::uint32_t contentHash,
            std::int64_t totalPageCount, WallTime fileModifiedDate, WallTime fileCreatedDate,
            WallTime fileContentCreatedDate, PimItemTypes type, SearchResultTypes searchResultType,
            PimItemProcessingStates processingState, std::optional<WallTime> indexedDate);
    static std::shared_ptr<const Texts> makeTexts(std::string urlString, const std::string& fileName,
                                                  const std::filesystem::path& rootFolderUrl,
                                                  std::optional<std::string> mailbox);

    ula::Uuid id_;
    std::shared_ptr<const Texts> texts_; // never null
    std::uint32_t combinedHash_;
    std::uint32_t contentHash_;
    std::int64_t totalPageCount_;
    WallTime fileModifiedDate_;
    WallTime fileCreatedDate_;
    WallTime fileContentCreatedDate_;
    PimItemTypes type_;
    SearchResultTypes searchResultType_;
    PimItemProcessingStates processingState_;
    std::optional<WallTime> indexedDate_;

    /// Every member, for swap().
    auto fields() {
        return std::tie(id_, texts_, combinedHash_, contentHash_, totalPageCount_, fileModifiedDate_, fileCreatedDate_,
                        fileContentCreatedDate_, type_, searchResultType_, processingState_, indexedDate_);
    }
};

inline void swap(PimItem& a, PimItem& b) noexcept {
    auto left = a.fields(), right = b.fields();
    left.swap(right);
}

/// The combined hash of the file at `url`. With `modificationDate` absent the
/// file's modification date is read from the file system (0 when unreadable).
/// The path is composed to NFC before it is written as a file URL, so an NFD
/// spelling of a path has the identity of its NFC spelling. Times before 1970
/// count as 0 and times from 2106-02-07 06:28:16 UTC on as 2^32 - 1.
std::uint32_t combinedHash(const std::filesystem::path& url, std::optional<WallTime> modificationDate);

/// The shard number of the file at `url`: combinedHash(url, modificationDate) % 20.
std::uint32_t balancerId(const std::filesystem::path& url, WallTime modificationDate);

/// The shard number of a stored combined hash; agrees with balancerId().
constexpr std::uint32_t balancerIdForHash(std::uint32_t combinedHash) { return combinedHash % loadBalancerCount; }

/// The core of combinedHash: djb2 over the bytes of an absolute URL text
/// (taken as it is), then * 33 + the whole seconds of `time`.
std::uint32_t combinedHashOfUrlText(std::string_view urlText, WallTime time);

/// The whole seconds of `time` as the 32-bit time part of the combined hash:
/// truncated toward zero and clamped into 0 ... 2^32 - 1.
std::uint32_t combinedHashTimePart(WallTime time);

/// The deterministic UUID of a text: MD5 of its UTF-8 bytes (no namespace, no
/// normalisation) with byte 6 marked version 3 and byte 8 the RFC 4122 variant.
ula::Uuid stableUuid(std::string_view text);

} // namespace trovix

template <> struct std::hash<trovix::PimItem> {
    std::size_t operator()(const trovix::PimItem& item) const noexcept;
};
