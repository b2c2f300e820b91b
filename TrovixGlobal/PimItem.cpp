/*
 * Builds the immutable item records and computes the numbers and ids that identify documents. The
 * two public constructors that take field values delegate to a private one, which receives a
 * finished block of texts, so records with different states can point to the same strings. Root
 * folder paths are shared a second time, across blocks, through a process-wide list of weak
 * references. The hash functions are layered: balancerId reduces combinedHash, which settles path
 * spelling and time before combinedHashOfUrlText does the arithmetic.
 */
#include "TrovixGlobal/PimItem.hpp"

#include "UlaTools/FileHelpers.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include "UlaTools/Utf8.hpp"

#include <openssl/evp.h>

#include <memory>
#include <mutex>
#include <vector>

namespace trovix {

// A new enumerator must be added to this list as well, or its stored value reads back as nullopt.
// The gaps 2 and 12 take the default branch.
std::optional<PimItemProcessingStates> pimItemProcessingStatesFromRawValue(std::int64_t raw) {
    switch (raw) {
    case 1: case 3: case 4: case 5: case 6: case 7: case 8:
    case 9: case 10: case 11: case 13: case 14: case 15:
        return static_cast<PimItemProcessingStates>(raw);
    default:
        return std::nullopt;
    }
}

// States not listed, such as uploaded and downloaded, count as still in progress, and so will a
// new state until it is added here.
bool isTerminal(PimItemProcessingStates s) {
    switch (s) {
    case PimItemProcessingStates::complete:
    case PimItemProcessingStates::notSupported:
    case PimItemProcessingStates::pdfLocked:
    case PimItemProcessingStates::error:
    case PimItemProcessingStates::cloudFailed:
    case PimItemProcessingStates::cloudRejected:
        return true;
    default:
        return false;
    }
}

namespace {

/// The one copy of the root folder path `root` that the records naming it
/// share. A thread builds record after record of one folder, so the copy it
/// used last is tried first; the process-wide list holds only roots some
/// record still names.
std::shared_ptr<const std::filesystem::path> sharedRootFolder(const std::filesystem::path& root) {
    // A strong reference, so this path stays alive until the thread asks for another root or ends.
    thread_local std::shared_ptr<const std::filesystem::path> last;
    // The common case returns before the lock is taken. native() compares the exact spelling,
    // whereas comparing the paths themselves would treat "a//b" and "a/b" as equal and could hand
    // back a spelling the caller didn't give.
    if (last && last->native() == root.native()) return last;
    static std::mutex mutex;
    static std::vector<std::weak_ptr<const std::filesystem::path>> roots; // guarded by mutex
    std::lock_guard lock(mutex);
    std::shared_ptr<const std::filesystem::path> found;
    // One pass drops expired entries and searches for root. It goes on after a match so that the
    // rest of the list is swept too, and locking each weak reference first keeps the path alive
    // while it is compared.
    std::erase_if(roots, [&](const std::weak_ptr<const std::filesystem::path>& known) {
        auto held = known.lock();
        if (!held) return true;
        if (!found && held->native() == root.native()) found = std::move(held);
        return false;
    });
    // Still under the mutex, so two threads that miss the same root at once can't both add it.
    if (!found) {
        found = std::make_shared<const std::filesystem::path>(root);
        roots.push_back(found);
    }
    last = found;
    return found;
}

} // namespace

std::shared_ptr<const PimItem::Texts> PimItem::makeTexts(std::string urlString, const std::string& fileName,
                                                         const std::filesystem::path& rootFolderUrl,
                                                         std::optional<std::string> mailbox) {
    // Only the file name is composed here; the URL text and the root path are stored as given.
    return std::make_shared<const Texts>(Texts{std::move(urlString), ula::composedIfUtf8(fileName),
                                               sharedRootFolder(rootFolderUrl), std::move(mailbox)});
}

PimItem::PimItem(std::shared_ptr<const Texts> texts, ula::Uuid id, std::uint32_t combinedHash,
                 std::uint32_t contentHash, std::int64_t totalPageCount, WallTime fileModifiedDate,
                 WallTime fileCreatedDate, WallTime fileContentCreatedDate, PimItemTypes type,
                 SearchResultTypes searchResultType, PimItemProcessingStates processingState,
                 std::optional<WallTime> indexedDate)
    : id_(id), texts_(std::move(texts)), combinedHash_(combinedHash), contentHash_(contentHash),
      totalPageCount_(totalPageCount), fileModifiedDate_(fileModifiedDate), fileCreatedDate_(fileCreatedDate),
      fileContentCreatedDate_(fileContentCreatedDate), type_(type), searchResultType_(searchResultType),
      processingState_(processingState), indexedDate_(indexedDate) {}

PimItem::PimItem(ula::Uuid id, std::string urlString, std::string fileName, std::uint32_t combinedHash,
                 std::uint32_t contentHash, std::int64_t totalPageCount, WallTime fileModifiedDate,
                 WallTime fileCreatedDate, WallTime fileContentCreatedDate, PimItemTypes type,
                 SearchResultTypes searchResultType, PimItemProcessingStates processingState,
                 const std::filesystem::path& rootFolderUrl, std::optional<std::string> mailbox,
                 std::optional<WallTime> indexedDate)
    : PimItem(makeTexts(std::move(urlString), fileName, rootFolderUrl, std::move(mailbox)), id, combinedHash,
              contentHash, totalPageCount, fileModifiedDate, fileCreatedDate, fileContentCreatedDate, type,
              searchResultType, processingState, indexedDate) {}

// The text block is shared whole or not at all, so all four texts must match: a changed mailbox
// alone builds a new block, though sharedRootFolder still finds the common root path. The name is
// compared with the composed one in previous, so a decomposed spelling of it also leads to a new
// block, with the same contents.
PimItem::PimItem(const PimItem& previous, ula::Uuid id, const std::string& urlString, const std::string& fileName,
                 std::uint32_t combinedHash, std::uint32_t contentHash, std::int64_t totalPageCount,
                 WallTime fileModifiedDate, WallTime fileCreatedDate, WallTime fileContentCreatedDate,
                 PimItemTypes type, SearchResultTypes searchResultType, PimItemProcessingStates processingState,
                 const std::filesystem::path& rootFolderUrl, const std::optional<std::string>& mailbox,
                 std::optional<WallTime> indexedDate)
    : PimItem(urlString == previous.urlString() && fileName == previous.fileName() &&
                      rootFolderUrl.native() == previous.rootFolderUrl().native() && mailbox == previous.mailbox()
                  ? previous.texts_
                  : makeTexts(urlString, fileName, rootFolderUrl, mailbox),
              id, combinedHash, contentHash, totalPageCount, fileModifiedDate, fileCreatedDate, fileContentCreatedDate,
              type, searchResultType, processingState, indexedDate) {}

WallTime PimItem::addedDate() const {
    if (indexedDate_) return *indexedDate_;
    return fileCreatedDate_ > fileModifiedDate_ ? fileCreatedDate_ : fileModifiedDate_;
}

std::uint32_t combinedHashTimePart(WallTime time) {
    // Whole seconds, truncated toward zero: 10.9 s counts as 10 and -0.5 s as 0.
    using namespace std::chrono;
    // duration_cast drops the fraction; floor would turn -0.5 s into -1.
    const auto wholeSeconds = duration_cast<seconds>(time.time_since_epoch()).count();
    // Clamped before the cast, because a cast alone would wrap: one second before 1970 would
    // become 4294967295.
    if (wholeSeconds <= 0) return 0;
    if (wholeSeconds > 0xFFFF'FFFFLL) return 0xFFFF'FFFFu;
    return static_cast<std::uint32_t>(wholeSeconds);
}

std::uint32_t combinedHashOfUrlText(std::string_view urlText, WallTime time) {
    std::uint32_t h = 5381;
    // Overflow wraps modulo 2^32, as unsigned arithmetic guarantees. Bytes are read as unsigned,
    // so those from 0x80 on add 128 to 255 on platforms with signed char too. For "a" at 10 s:
    // 5381 * 33 + 97 = 177670, then 177670 * 33 + 10 = 5863120, which belongs to shard 0.
    for (unsigned char b : urlText) h = h * 33u + b;
    return h * 33u + combinedHashTimePart(time);
}

std::uint32_t combinedHash(const std::filesystem::path& url, std::optional<WallTime> modificationDate) {
    WallTime time{};
    // A given date spares the file system access. If there is neither a given nor a readable date,
    // time stays at the epoch and adds 0.
    if (modificationDate) {
        time = *modificationDate;
    } else if (auto fromDisk = ula::fileModificationDate(url)) {
        time = *fromDisk;
    }
    // Composition has to come first, since the core hashes bytes as they are and would give two
    // spellings of one name different identities.
    return combinedHashOfUrlText(ula::fileUrlString(ula::nfcPath(url)), time);
}

std::uint32_t balancerId(const std::filesystem::path& url, WallTime modificationDate) {
    return balancerIdForHash(combinedHash(url, modificationDate));
}

ula::Uuid stableUuid(std::string_view text) {
    // The algorithm is looked up once and each thread keeps its context: a
    // start computes the id of each of a folder's documents twice (its stored
    // record and its walked file), and a one-shot digest looks the algorithm
    // up and makes a context every time, which cost more than the digest.
    static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    // Freed when the thread ends. Each call initialises the context again, so nothing of the
    // previous text carries over.
    thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                                       EVP_MD_CTX_free);
    ula::Uuid::Bytes bytes{};
    unsigned int length = 0;
    // If the lookup, the context or a digest step fails, the one-shot call starts over from the
    // whole text instead of continuing a half-finished digest.
    if (!md5 || !context || EVP_DigestInit_ex(context.get(), md5, nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), text.data(), text.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), bytes.data(), &length) != 1)
        EVP_Digest(text.data(), text.size(), bytes.data(), &length, EVP_md5(), nullptr);
    // Keeps the low four bits and sets the high four to 3: 0xAB becomes 0x3B.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x30);
    // Keeps the low six bits and sets the top two to binary 10: 0x12 becomes 0x92 and 0xFF becomes
    // 0xBF.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return ula::Uuid(bytes);
}

} // namespace trovix

std::size_t std::hash<trovix::PimItem>::operator()(const trovix::PimItem& item) const noexcept {
    // Uses just the two fields that equality compares; adding another, such as the state, would
    // let equal records hash differently.
    std::size_t h = std::hash<ula::Uuid>{}(item.id());
    return h ^ (std::hash<std::string>{}(item.urlString()) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}
