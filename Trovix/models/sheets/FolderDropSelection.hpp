#pragma once
// What to do with a folder dropped on the window: the kinds of work a folder
// can be put to, the folder the drop sheet acts on, and the action that
// follows the user's choice.
//
// handleDropSelection(), 0.3 s after the choice:
//   searchableFolder       the dropped folder is added as a searchable folder
//   aiFolder               the AI-folder setup starts with the dropped
//                          folder's stored setup (search mode ends, the
//                          intro sheet replaces the drop sheet)
//   workFlows              the main window shows the rules view
//   saveEmailAttachments   ... the attachment-saving view
//   autoReplyEmails        ... the auto-reply view
// The two folder actions do nothing while no dropped folder is recorded.
//
// Main thread.

#include "Trovix/models/sheets/SheetHost.hpp"

#include <filesystem>
#include <optional>
#include <vector>

namespace trovix::models::sheets {

enum class MainCategorySelectionTypes { searchableFolder, aiFolder, workFlows, saveEmailAttachments, autoReplyEmails };

inline constexpr double dropSelectionDelaySeconds = 0.3;

/// The folder the drop sheet acts on; kept for the whole run, never cleared
/// by the sheet. A drop handler records it before it asks for the sheet.
std::optional<std::filesystem::path>& droppedFolderUrl();

void handleDropSelection(SheetHost& host, MainCategorySelectionTypes category);

/// The dropped locations the category picker adds as searchable folders:
/// the directories that are not packages, in drop order.
std::vector<std::filesystem::path> droppedFoldersToAdd(const std::vector<std::filesystem::path>& urls);

} // namespace trovix::models::sheets
