#pragma once
// The "Open With" entries of the detail pane's menus. Main thread.

#include "TrovixGlobal/PimItem.hpp"

#include <QMenu>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>

namespace trovix::ui::detail {

/// Most applications the canvas' "Open With" submenu lists.
inline constexpr std::size_t maxOpenWithApplications = 10;

/// Adds one entry per application that opens `file` (at most `limit`, in the
/// order the desktop's records give them); choosing one opens the file with it.
void addOpenWithEntries(QMenu& menu, const std::filesystem::path& file, std::size_t limit);

/// The placeholders' context menu: the applications for the shown file and
/// "Show in File Manager"; null without a shown document.
std::unique_ptr<QMenu> openWithViewMenu(const std::optional<PimItem>& item, QWidget* parent);

} // namespace trovix::ui::detail
