// The merged attachment list of one mail — see MailAttachmentItem.hpp.
#include "Trovix/mail/attachments/MailAttachmentItem.hpp"

#include "Trovix/mail/MailRootBookmark.hpp"
#include "Trovix/mail/attachments/MailAttachmentListing.hpp"
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"
#include "Trovix/mail/internal/MailText.hpp"
#include "UlaTools/Uuid.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

namespace trovix::mail {

namespace {

// The comparison is case-sensitive, so callers pass a lowercased name. The dot must stand right
// before the extension: "a.zip" has it at 5 - 3 - 1 = 1 and matches, while "myzip" and "zip" do
// not.
bool hasExtension(std::string_view name, std::initializer_list<std::string_view> extensions) {
    return std::any_of(extensions.begin(), extensions.end(), [&](std::string_view extension) {
        return name.size() > extension.size() && name.ends_with(extension) &&
               name[name.size() - extension.size() - 1] == '.';
    });
}

// Shared by both passes of the listing, so parts in the mail and parts known only to the ledger
// report their indexing progress alike.
void takeLedgerFields(MailAttachmentItem& item, const MailAttachmentRecord& row) {
    item.indexState = row.state;
    item.indexReason = row.reason;
    item.pagesDone = row.pagesDone;
    item.pagesTotal = row.pagesTotal;
}

} // namespace

// The first match wins, so the order matters: an image media type decides before the file name,
// and "scan.pdf" sent as image/png shows as a photo.
std::string MailAttachmentItem::symbolName() const {
    const auto type = internal::lowercased(contentType.value_or(""));
    const auto lowerName = internal::lowercased(name);
    if (type.starts_with("image/") ||
        hasExtension(lowerName, {"png", "jpg", "jpeg", "gif", "heic", "tiff", "bmp", "webp"}))
        return "photo";
    if (type.find("pdf") != std::string::npos || hasExtension(lowerName, {"pdf"})) return "doc.richtext";
    if (hasExtension(lowerName, {"zip", "gz", "tar", "7z", "rar"})) return "doc.zipper";
    if (hasExtension(lowerName, {"doc", "docx", "rtf", "txt", "pages"})) return "doc.text";
    if (hasExtension(lowerName, {"xls", "xlsx", "csv", "numbers"})) return "tablecells";
    return "doc";
}

std::string fallbackAttachmentName(const std::string& partId, std::string_view mimeType) {
    std::string_view last;
    // Walks the pieces between slashes and keeps the last one that is not empty. For
    // "application/pdf" it takes "application", then "pdf" from position 12; the missing next
    // slash is clamped to the length 15, so start becomes 16 and the loop ends.
    for (std::size_t start = 0; start <= mimeType.size();) {
        const auto slash = std::min(mimeType.find('/', start), mimeType.size());
        if (slash > start) last = mimeType.substr(start, slash - start);
        start = slash + 1;
    }
    if (last.empty() || last == "octet-stream") return partId;
    return partId + "." + std::string(last);
}

MailAttachmentList listMailAttachments(const std::string& externalId, MailFtsSqlite& fts, EmlxLocator& locator,
                                       bool loadInlineData) {
    // The id found here serves both the message files and the ledger rows below. It stays as given
    // when the mail has copies or no record is found.
    auto id = externalId;
    if (fts.copies(id).empty())
        if (const auto record = fts.find(id)) id = record->externalId;

    MailAttachmentList list;
    list.sources = MailAttachmentWorker::resolveSources(id, fts, locator);
    std::map<std::string, MailAttachmentRecord> rows;
    // try_emplace keeps the first row should a part id occur twice.
    for (auto& row : fts.attachments(id)) rows.try_emplace(row.partId, std::move(row));

    std::set<std::string> present;
    // First pass: the parts found in the message files. The ledger only fills gaps in their name
    // and size and adds the index state.
    for (const auto& ref : MailAttachmentWorker::sortedRefs(list.sources)) {
        MailAttachmentItem item;
        item.id = ula::Uuid::random().toString();
        item.partId = ref.partId;
        const auto row = rows.find(ref.partId);
        const MailAttachmentRecord* ledger = row == rows.end() ? nullptr : &row->second;
        // The message's own name wins, then the ledger's, then one made from the part id and media
        // type.
        item.name = ref.name ? *ref.name
                             : ledger && ledger->name ? *ledger->name : fallbackAttachmentName(ref.partId, ref.mimeType);
        item.sizeBytes = ref.sizeBytes ? *ref.sizeBytes : ledger && ledger->sizeBytes ? *ledger->sizeBytes : 0;
        item.contentType = ref.mimeType;
        item.location = ref.source;
        // at() throws for a missing key, so this relies on sortedRefs listing only parts that have
        // an entry in the sources it was given.
        if (loadInlineData && ref.source.kind == MailAttachmentRef::Source::Kind::inlineBody)
            item.inlineData = MailAttachmentWorker::sourceBytes(list.sources.sources.at(ref.partId));
        if (ledger) takeLedgerFields(item, *ledger);
        item.isInMail = true;
        present.insert(ref.partId);
        list.items.push_back(std::move(item));
    }
    // Second pass: ledger rows whose part was not seen above. isInMail keeps its default of false,
    // which fetch relies on to tell a removed attachment from one not downloaded.
    for (const auto& [partId, row] : rows) {
        if (present.contains(partId)) continue;
        MailAttachmentItem item;
        item.id = ula::Uuid::random().toString();
        item.partId = partId;
        // No media type is known here to derive an extension from, so the bare part id stands in
        // for a name.
        item.name = row.name.value_or(partId);
        item.sizeBytes = row.sizeBytes.value_or(0);
        item.location = MailAttachmentRef::Source::missing();
        takeLedgerFields(item, row);
        list.items.push_back(std::move(item));
    }
    // The second pass appended its items at the end; sorting puts them in place. Parts 1 and 3
    // from the mail and 2 from the ledger come out as 1, 2, 3.
    std::stable_sort(list.items.begin(), list.items.end(),
                     [](const auto& a, const auto& b) { return partIdPrecedes(a.partId, b.partId); });
    return list;
}

std::vector<MailAttachmentItem> listMailAttachments(const std::string& externalId, bool loadInlineData) {
    MailFtsSqlite fts;
    const auto locator = AppleMailIndexer::shared().emlxLocator(MailRootBookmark::shared().mailRoot());
    return listMailAttachments(externalId, fts, *locator, loadInlineData).items;
}

} // namespace trovix::mail
