/*
 * Decides from an item's type, state and names how its row looks, without keeping any state. The
 * table model takes row heights and selectability from here, and the cell delegate takes the row
 * kind, symbols and mailbox text. The switches over enums have no default label, so a compiler can
 * warn when a new value is not handled; the return after each switch covers values outside the
 * enum.
 */
#include "Trovix/ui/list/ResultRows.hpp"

#include "Trovix/metadata/ImageMetadata.hpp"
#include "TrovixGlobal/FileTypeIcon.hpp"

#include <QByteArray>
#include <QUrl>

#include <algorithm>
#include <array>
#include <functional>

namespace trovix::ui::list {

namespace {

// "Scan.PDF" gives "pdf". A name without a dot, one that ends in a dot, or one whose last dot lies
// in a folder part, such as "a.b/c", gives an empty string.
std::string lowerExtension(std::string_view fileName) {
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos || fileName.find('/', dot) != std::string_view::npos) return {};
    std::string extension(fileName.substr(dot + 1));
    // std::tolower is undefined for negative values, and bytes of UTF-8 names can be negative as
    // plain char, hence the unsigned char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

bool isOneOf(const std::string& extension, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), extension) != list.end();
}

// Mixes the seed into the step itself, so the order of the values counts: the same rows in another
// order normally give another hash.
void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace

ListRowKind rowKind(PimItemTypes type) {
    switch (type) {
    case PimItemTypes::folder:
    case PimItemTypes::folderBackNavigationItem: return ListRowKind::directory;
    case PimItemTypes::sidebarScannerItem: return ListRowKind::scanItem;
    case PimItemTypes::scannerDateHeader: return ListRowKind::dateHeader;
    case PimItemTypes::emailMessage: return ListRowKind::mail;
    case PimItemTypes::file:
    case PimItemTypes::search: return ListRowKind::file;
    }
    return ListRowKind::file;
}

const char* reuseIdentifier(ListRowKind kind) {
    switch (kind) {
    case ListRowKind::directory: return "DirCell";
    case ListRowKind::scanItem: return "ScanCell";
    case ListRowKind::dateHeader: return "HeaderCell";
    case ListRowKind::mail: return "MailCell";
    case ListRowKind::file: return "FileCell";
    }
    return "FileCell";
}

int rowHeight(ListRowKind kind, double listFontSize) {
    // Fractions are cut before multiplying, so rows are whole multiples: size 13.5 gives h = 24, a
    // mail row 54 and a scan row 72. The delegate divides these heights again when it lays out its
    // lines.
    const int h = static_cast<int>(listFontSize + 11);
    switch (kind) {
    case ListRowKind::scanItem: return 3 * h;
    case ListRowKind::dateHeader: return h + 8;
    case ListRowKind::mail: return 2 * h + 6;
    case ListRowKind::directory:
    case ListRowKind::file: return h;
    }
    return h;
}

bool isSelectableRow(PimItemTypes type) { return type != PimItemTypes::scannerDateHeader; }

std::size_t itemsHash(const std::vector<PimItem>& items) {
    std::size_t seed = std::hash<std::size_t>{}(items.size());
    const std::hash<std::string_view> hashText;
    for (const auto& item : items) {
        const auto& bytes = item.id().bytes();
        // Hashes the raw bytes of the id with their length given, so zero bytes inside it count as
        // well.
        combine(seed, hashText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
        combine(seed, std::hash<std::int64_t>{}(rawValue(item.processingState())));
        combine(seed, hashText(item.fileName()));
    }
    return seed;
}

std::string fileTypeSymbolName(std::string_view fileName) {
    const std::string extension = lowerExtension(fileName);
    // Videos are tested by extension first because the groups in the switch below include none for
    // them.
    if (isOneOf(extension, {"mp4", "mov", "m4v", "avi", "mkv", "webm", "mpg", "mpeg"})) return "play.rectangle";
    switch (fileTypeIconGroup(fileName)) {
    case FileTypeIconGroup::pdf: return "doc.richtext";
    case FileTypeIconGroup::image: return "photo";
    case FileTypeIconGroup::plainText: return "doc.plaintext";
    case FileTypeIconGroup::spreadsheet: return "tablecells";
    case FileTypeIconGroup::wordProcessing: return "doc.text";
    case FileTypeIconGroup::presentation:
    case FileTypeIconGroup::other: return "doc";
    }
    return "doc";
}

std::optional<std::string> processingBadgeSymbol(PimItemProcessingStates state) {
    using S = PimItemProcessingStates;
    switch (state) {
    case S::complete:
    case S::notSupported: return std::nullopt;
    case S::cloudProcessing:
    case S::uploaded: return "cloud";
    case S::pdfLocked: return "lock";
    case S::cloudFailed:
    case S::cloudRejected: return "exclamationmark.icloud";
    case S::notProcessed:
    case S::textFileProcessing:
    case S::imageReady:
    case S::readyForProcessing:
    case S::error:
    case S::downloaded: return "m.square";
    }
    return "m.square";
}

bool isEditableImage(std::string_view fileName) {
    return trovix::metadata::ImageMetadata::hasSupportedExtension(fileName);
}

std::optional<std::string> mailboxDisplayName(const std::optional<std::string>& mailbox) {
    if (!mailbox) return std::nullopt;
    // A mailbox of nothing but white space counts as none.
    const std::string text = QString::fromStdString(*mailbox).trimmed().toStdString();
    if (text.empty()) return std::nullopt;

    std::string path;
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (url.isValid() && !url.path(QUrl::FullyEncoded).isEmpty()) {
        path = url.path(QUrl::FullyEncoded).toStdString();
    } else if (const auto scheme = text.find("://"); scheme != std::string::npos) {
        const auto slash = text.find('/', scheme + 3);
        if (slash == std::string::npos) return std::nullopt;
        path = text.substr(slash + 1);
    } else {
        path = text;
    }

    std::string joined;
    std::size_t start = 0;
    // `end` falls back to the path's length when no slash is left, and the step past it ends the
    // loop. Empty pieces from leading, doubled or trailing slashes are skipped.
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        if (end > start) {
            const QByteArray piece = QByteArray::fromStdString(path.substr(start, end - start));
            const QString decoded = QUrl::fromPercentEncoding(piece);
            // Bytes that are not valid UTF-8 decode to the replacement character; such a piece is
            // shown in its encoded form instead of with unreadable marks.
            const bool undecodable = decoded.contains(QChar::ReplacementCharacter);
            if (!joined.empty()) joined += " / ";
            joined += undecodable ? piece.toStdString() : decoded.toStdString();
        }
        start = end + 1;
    }
    if (joined.empty()) return std::nullopt;
    return joined;
}

} // namespace trovix::ui::list
