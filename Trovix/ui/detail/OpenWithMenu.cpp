/*
 * Builds menu entries that open a file in another application: openWithViewMenu makes a whole menu
 * by calling addOpenWithEntries with the shared limit and adding a file manager entry below a
 * separator.
 */
#include "Trovix/ui/detail/OpenWithMenu.hpp"

#include "UlaTools/UrlHelpers.hpp"
#include "UlaViewModels/OpenWithApplications.hpp"
#include "UlaViews/LabelText.hpp"
#include "UlaViews/OpenWithView.hpp"

#include <QIcon>

namespace trovix::ui::detail {

void addOpenWithEntries(QMenu& menu, const std::filesystem::path& file, std::size_t limit) {
    const auto applications = ula::viewmodels::applicationsForFile(file);
    for (std::size_t i = 0; i < applications.size() && i < limit; ++i) {
        const ula::viewmodels::DesktopApplication& application = applications[i];
        const QString iconName = QString::fromStdString(application.icon);
        // A desktop record names its icon either by absolute path or by a name in the icon theme.
        const QIcon icon = iconName.startsWith(u'/') ? QIcon(iconName) : QIcon::fromTheme(iconName);
        // The action runs long after `applications` is gone, so it holds its own copies.
        menu.addAction(icon, ula::views::plainLabel(application.name),
                       [application, file] { ula::viewmodels::openWithApplication(application, file); });
    }
}

std::unique_ptr<QMenu> openWithViewMenu(const std::optional<PimItem>& item, QWidget* parent) {
    if (!item) return nullptr;
    auto menu = std::make_unique<QMenu>(parent);
    addOpenWithEntries(*menu, item->url(), maxOpenWithApplications);
    menu->addSeparator();
    const std::filesystem::path file = item->url();
    menu->addAction(ula::views::showInFileManagerText(), [file] { ula::revealInFinder(file); });
    return menu;
}

} // namespace trovix::ui::detail
