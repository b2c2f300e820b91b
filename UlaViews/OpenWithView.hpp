#pragma once
// The items wherever a file can be handed to other applications: show it in
// the file manager, open it with its default application, or pick one of the
// applications that can open it ("Open with"). In a context menu they are
// menu items and a submenu (addOpenWithItems); shown directly they are
// buttons (OpenWithView). The applications come from
// UlaViewModels/OpenWithApplications.hpp. Main thread.

#include <QWidget>

#include <filesystem>

class QMenu;

namespace ula::views {

/// Appends the three items for `file` to `menu`.
void addOpenWithItems(QMenu& menu, const std::filesystem::path& file);

/// The text of the item that shows a file in the file manager, the one
/// wording wherever a user reads it.
QString showInFileManagerText();

class OpenWithView : public QWidget {
    Q_OBJECT
public:
    explicit OpenWithView(std::filesystem::path file, QWidget* parent = nullptr);

private:
    const std::filesystem::path file;
};

} // namespace ula::views
