#pragma once
// What a row of the result table is, decided from its item alone: its kind
// (which cell draws it), its height, whether it can be selected, the symbols
// and texts its cell shows, and the hash that tells the table when its rows
// really changed. Pure functions, any thread.

#include "TrovixGlobal/PimItem.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::ui::list {

/// The cell that draws a row.
enum class ListRowKind { directory, scanItem, dateHeader, mail, file };

ListRowKind rowKind(PimItemTypes type);
/// "DirCell", "ScanCell", "HeaderCell", "MailCell" or "FileCell".
const char* reuseIdentifier(ListRowKind kind);
/// With h = listFontSize + 11: h for files and folders, 3h for scans, h + 8
/// for day headers, 2h + 6 for mail.
int rowHeight(ListRowKind kind, double listFontSize);
/// Day headers are the only rows that cannot be selected.
bool isSelectableRow(PimItemTypes type);

/// Changes when the number of rows, or any row's id, processing state or
/// file name changes; other fields (dates, counts, mailbox) don't count.
std::size_t itemsHash(const std::vector<PimItem>& items);

/// The symbol of a file by its lower-cased extension: "doc.richtext" (pdf),
/// "photo", "doc.plaintext", "tablecells", "play.rectangle", "doc.text", else "doc".
std::string fileTypeSymbolName(std::string_view fileName);
/// The badge of an unfinished or impossible processing; none for complete
/// and notSupported.
std::optional<std::string> processingBadgeSymbol(PimItemProcessingStates state);
/// The help text of every processing badge.
inline constexpr const char* processingBadgeHelp = "Processing not completed or not possible for this file.";
/// True for files whose image metadata can be edited: the extension is one
/// of ImageMetadata::supportedExtensions (compared in lower case).
bool isEditableImage(std::string_view fileName);

/// A mailbox URL or path as "INBOX / Sub Folder"; none when nothing is left.
std::optional<std::string> mailboxDisplayName(const std::optional<std::string>& mailbox);

} // namespace trovix::ui::list
