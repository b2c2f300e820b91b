/*
 * Builds the same choices in two forms, menu entries and a column of buttons, and both fill their
 * list of applications through fillApplications(). That list is made once, while the menu or the
 * widget is built, and isn't refreshed afterwards. Nothing happens to the file until a choice is
 * triggered; each handler then acts on a path it copied or on the one the widget holds.
 */
#include "UlaViews/OpenWithView.hpp"

#include "UlaTools/UrlHelpers.hpp"
#include "UlaViewModels/OpenWithApplications.hpp"
#include "UlaViews/KitStrings.hpp"
#include "UlaViews/LabelText.hpp"

#include <QCoreApplication>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace ula::views {
namespace {

QIcon applicationIcon(const viewmodels::DesktopApplication& application) {
    const QString icon = QString::fromStdString(application.icon);
    if (icon.isEmpty()) return {};
    // A leading "/" means a path, so "/usr/share/pixmaps/a.png" loads that file; a bare name such
    // as "text-editor" is looked up in the icon theme.
    return icon.startsWith('/') ? QIcon(icon) : QIcon::fromTheme(icon);
}

void fillApplications(QMenu& menu, const std::filesystem::path& file) {
    for (const viewmodels::DesktopApplication& application : viewmodels::applicationsForFile(file)) {
        QAction* item = menu.addAction(applicationIcon(application), plainLabel(application.name));
        // Captured by copy: the loop's list is gone by the time the user picks an entry.
        QObject::connect(item, &QAction::triggered, [application, file] { openWithApplication(application, file); });
    }
}

} // namespace

QString showInFileManagerText() {
    return QCoreApplication::translate("OpenWithView", "Show in File Manager");
}

void addOpenWithItems(QMenu& menu, const std::filesystem::path& file) {
    QObject::connect(menu.addAction(showInFileManagerText()), &QAction::triggered, [file] { revealInFinder(file); });
    QObject::connect(menu.addAction(kitText("Open")), &QAction::triggered,
                     [file] { viewmodels::openWithDefaultApplication(file); });
    fillApplications(*menu.addMenu(kitText("Open with")), file);
}

OpenWithView::OpenWithView(std::filesystem::path file, QWidget* parent) : QWidget(parent), file(std::move(file)) {
    auto* column = new QVBoxLayout(this);
    column->setAlignment(Qt::AlignHCenter);
    auto* reveal = new QPushButton(showInFileManagerText());
    auto* open = new QPushButton(kitText("Open"));
    auto* openWith = new QPushButton(kitText("Open with"));
    auto* applications = new QMenu(openWith);
    // The parameter of the same name has been moved from, so the member is read.
    fillApplications(*applications, this->file);
    openWith->setMenu(applications);
    for (auto* button : {reveal, open, openWith}) column->addWidget(button);
    connect(reveal, &QPushButton::clicked, this, [this] { revealInFinder(this->file); });
    connect(open, &QPushButton::clicked, this, [this] { viewmodels::openWithDefaultApplication(this->file); });
}

} // namespace ula::views
