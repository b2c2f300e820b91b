/*
 * Shows where a document lies as a row of clickable crumbs. A change of the list's item, the
 * sidebar selection or the detail pane's item leads to refresh, which throws the old row away and
 * builds a new one from pathBarRow. That function picks the document and its root folder and
 * returns a mail row, the crumbs from pathCrumbs, or neither. A click on a folder crumb goes to
 * openCrumbFolder, which turns the path into a record through folderRecord and hands it to the
 * shared state to load.
 */
#include "Trovix/ui/chrome/BottomPathBarView.hpp"

#include "Platform/SettingsStore.hpp"
#include "Trovix/mail/MailReveal.hpp"
#include "Trovix/models/detail/DetailsViewModel.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/FileHelpers.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaViews/FollowLook.hpp"
#include "UlaViews/LabelText.hpp"
#include "UlaViews/OpenWithView.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QToolButton>

namespace trovix::ui {

namespace fs = std::filesystem;
using models::search::UserinterfaceStates;

std::string cleanedSubject(const std::string& subject) {
    const QString text = QString::fromStdString(subject);
    // The class matches whole runs, so a line break followed by a tab counts as one split:
    // "Re:\r\n\tPlan" becomes "Re: Plan".
    static const QRegularExpression breaks(QStringLiteral("[\\n\\v\\f\\r\\x{0085}\\x{2028}\\x{2029}\\t]+"));
    QStringList pieces = text.split(breaks, Qt::SkipEmptyParts);
    QString joined = pieces.join(QLatin1Char(' ')).trimmed();
    // Tested after trimming, so a subject of nothing but spaces and line breaks gets the
    // substitute text too.
    if (joined.isEmpty()) return QObject::tr("(no subject)").toStdString();
    return joined.toStdString();
}

// Walks the path component by component while prefix grows along, so each folder crumb carries the
// full path up to itself. The loop stops before the last component, which becomes the document
// crumb with the path as given. With an empty root folder nothing is skipped and the first crumb
// is "/".
std::vector<PathCrumb> pathCrumbs(const fs::path& path, const fs::path& rootFolder) {
    std::vector<fs::path> components(path.begin(), path.end());
    std::vector<fs::path> rootComponents(rootFolder.begin(), rootFolder.end());
    std::vector<PathCrumb> crumbs;
    // Only a file path has crumbs: a pseudo entry's identifier (the recent
    // scans') is no place on disk to show.
    if (components.empty() || !path.is_absolute()) return crumbs;
    fs::path prefix;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        prefix /= components[i];
        // Testing i + 1 spares the root's last component, so the root folder itself stays as the
        // first crumb. For /data/scans/2024/bill.pdf under /data/scans, "/" and "data" are skipped
        // and "scans", "2024" and "bill.pdf" remain.
        if (i + 1 < rootComponents.size() && components[i] == rootComponents[i]) continue;
        crumbs.push_back({components[i].string(), prefix, false});
    }
    crumbs.push_back({components.back().string(), path, true});
    return crumbs;
}

PathBarRow pathBarRow(const std::optional<PimItem>& shown, const std::optional<PimItem>& listItem,
                      const models::sidebar::OptionalSidebarItem& sidebar) {
    const std::optional<PimItem>& document = shown ? shown : listItem;
    PathBarRow row;
    if (!document || document->urlString() == appleMailSourceIdentifier) return row;
    // Messages leave before any path handling, because refresh passes their urlString to the mail
    // program as an id.
    if (document->type() == PimItemTypes::emailMessage) {
        row.mail = document;
        return row;
    }
    // A search lists documents of every folder, so the selected entry's
    // folder need not hold the document: its own root folder is where its
    // path begins.
    row.rootFolder = document->rootFolderUrl();
    if (!row.rootFolder.is_absolute()) {
        // With no sidebar item to supply a root folder, the row goes back without crumbs and
        // refresh shows the placeholder.
        if (!sidebar || !sidebar->pimItem) return row;
        row.rootFolder = sidebar->pimItem->rootFolderUrl();
    }
    row.crumbs = pathCrumbs(document->urlString(), row.rootFolder);
    return row;
}

// The id and the stored path both come from the NFC form, so spellings of one path that differ in
// Unicode composition give the same record. A file whose date can't be read falls back to the
// epoch, while the hash still receives the empty date.
PimItem folderRecord(const fs::path& url, const fs::path& rootFolder) {
    const bool directory = ula::isPlainDirectory(url);
    const WallTime epoch{};
    std::optional<WallTime> modified;
    if (!directory) modified = ula::fileModificationDate(url);
    const std::string urlString = ula::nfcPath(url).string();
    return PimItem(stableUuid(urlString), urlString, url.filename().string(),
                   directory ? 0 : combinedHash(url, modified), 0, 0, modified.value_or(epoch), epoch, epoch,
                   directory ? PimItemTypes::folder : PimItemTypes::file, SearchResultTypes::normal,
                   PimItemProcessingStates::complete, rootFolder, std::nullopt, std::nullopt);
}

BottomPathBarView::BottomPathBarView(state::GlobalStateViewModel& gs, models::detail::DetailsViewModel* details,
                                     platform::SettingsStore& settings, QWidget* parent)
    : QWidget(parent), gs(gs), details(details), settings(settings) {
    setObjectName("BottomPathBarView");
    row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(0);
    connect(&gs, &state::GlobalStateViewModel::contentListItemChanged, this, &BottomPathBarView::refresh);
    connect(&gs, &state::GlobalStateViewModel::selectedSidebarItemChanged, this, &BottomPathBarView::refresh);
    if (details) connect(details, &models::detail::DetailsViewModel::itemChanged, this, &BottomPathBarView::refresh);
    refresh();
}

std::optional<PimItem> BottomPathBarView::detailItem() const {
    return details ? details->item() : std::nullopt;
}

QStringList BottomPathBarView::crumbTexts() const {
    QStringList texts;
    // Inside a hidden bar the buttons report themselves invisible as well, so visibility counts
    // only while the bar itself is visible. Separators and the placeholder are labels, not tool
    // buttons, and stay out.
    for (auto* button : findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly))
        if (button->isVisible() || !isVisible()) texts << button->text();
    return texts;
}

void BottomPathBarView::refresh() {
    while (QLayoutItem* item = row->takeAt(0)) {
        // Deleting a layout item leaves its widget alive, so both are deleted. For the stretch at
        // the end widget() is null and the delete does nothing.
        delete item->widget();
        delete item;
    }
    // Read after the clearing, so a bar switched off ends up empty; a changed setting takes effect
    // with the next refresh.
    if (!settings.boolValue(SettingsKeys::settingsShowPathBarKey, true)) return;
    auto crumb = [&](const QString& icon, const QString& text, const QString& help, std::function<void()> action,
                     std::optional<fs::path> openWith = std::nullopt) {
        auto* button = new QToolButton(this);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIcon(ula::views::symbolIcon(icon.toStdString(), QPalette::WindowText));
        button->setText(ula::views::plainLabel(text));
        button->setToolTip(help);
        connect(button, &QToolButton::clicked, this, std::move(action));
        if (openWith) {
            button->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(button, &QWidget::customContextMenuRequested, button, [button, url = *openWith](const QPoint& at) {
                QMenu menu;
                ula::views::addOpenWithItems(menu, url);
                menu.exec(button->mapToGlobal(at));
            });
        }
        row->addWidget(button);
    };
    auto separator = [&] {
        auto* chevron = new QLabel(this);
        ula::views::followSymbol(chevron, "chevron.right", 9,
                                 [] { return QGuiApplication::palette().color(QPalette::PlaceholderText); });
        row->addWidget(chevron);
    };

    const auto shown = detailItem();
    const PathBarRow content = pathBarRow(shown, gs.contentListItem(), gs.selectedSidebarItem());
    if (content.mail) {
        // Both crumbs hand the message to the mail program (off the main thread).
        const auto open = [id = content.mail->urlString()] { trovix::mail::openMailInAppleMail(id); };
        crumb("tray.full", tr("Apple Mail"), tr("Open in Apple Mail"), open);
        separator();
        crumb("envelope.fill", QString::fromStdString(cleanedSubject(content.mail->fileName())),
              tr("Open in Apple Mail"), open);
    } else if (!content.crumbs.empty()) {
        const fs::path root = content.rootFolder;
        for (const auto& c : content.crumbs) {
            if (c.isDocument) {
                crumb(ula::isPlainDirectory(c.url) ? "folder" : "doc", QString::fromStdString(c.name),
                      tr("Click element to show in the file manager."), [url = c.url] { ula::revealInFinder(url); }, c.url);
                // The document ends the row, so no separator follows it.
                break;
            }
            const bool isShown = shown && shown->urlString() == c.url.string();
            crumb("folder", QString::fromStdString(c.name),
                  isShown ? tr("Click element to show in the file manager.") : tr("Click to switch to this folder."),
                  [this, url = c.url, root] { openCrumbFolder(url, root); }, c.url);
            separator();
        }
    } else {
        auto* placeholder = new QLabel(tr("nothing selected"), this);
        placeholder->setObjectName("PathBarPlaceholder");
        placeholder->setStyleSheet(QStringLiteral("color: transparent"));
        row->addWidget(placeholder);
    }
    row->addStretch(1);
}

// Reveals the crumb if it is the shown item and no search is on; otherwise loads it as a folder.
// The load runs at once in both modes. In search mode the search is cancelled first and the same
// load is also put on the timer with 0.5 s, to repeat it after the cancel. The lambda copies both
// paths, since it can run after the crumb that started it has been deleted by a refresh.
void BottomPathBarView::openCrumbFolder(const fs::path& crumb, const fs::path& rootFolder) {
    const auto shown = detailItem();
    const bool inSearch = gs.userinterfaceState() == UserinterfaceStates::search;
    if (shown && shown->urlString() == crumb.string() && !inSearch) return ula::revealInFinder(crumb);
    auto load = [this, crumb, rootFolder] { gs.loadFolderContent(folderRecord(crumb, rootFolder), false); };
    if (inSearch) {
        gs.cancelSearch();
        repeatAfterCancel.start(searchCancelRepeatSeconds, load);
    }
    load();
}

} // namespace trovix::ui
