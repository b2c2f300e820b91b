/*
 * Shows a blank area, a placeholder or the result table, filled from the search model while a
 * search is active and from the folder model otherwise. Model signals and setting changes lead to
 * refresh(), which picks the page with listFace() and hands the table its inputs. Row changes in
 * the folder first pass followFolderChange(), which edits the table in place; the next refresh()
 * keeps those rows if tableFolderRevision equals the model's revision. Selection runs both ways
 * through setSelectedItemId(), with selectedItemId_ as the value the table reads.
 */
#include "Trovix/ui/list/ListView.hpp"

#include "Platform/SettingsStore.hpp"
#include "Trovix/mail/MailReveal.hpp"
#include "Trovix/models/search/ListSearchViewModel.hpp"
#include "Trovix/models/search/ListViewModel.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/metadata/MetadataPresetStore.hpp"
#include "Trovix/mobile/ScannerItemsManager.hpp"
#include "Trovix/ui/list/CellDates.hpp"
#include "Trovix/ui/list/ResultCellDelegate.hpp"
#include "Trovix/ui/list/ResultRows.hpp"
#include "Trovix/ui/metadata/ExifEditorWindowController.hpp"
#include "Trovix/ui/metadata/MetadataTexts.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "TrovixStyle/PimStyle.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaViews/OpenWithView.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"
#include "UlaViewModels/QtMainExecutor.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace trovix::ui::list {

namespace {

// A change of one of these keys repaints and refreshes the list. The date header's menu relies on
// this: it stores the two scan date keys and does no refresh itself.
constexpr const char* observedSettings[] = {SettingsKeys::listFontSizeKey, SettingsKeys::showFileTypeIconsKey,
                                            SettingsKeys::startSearchCharacterCountKey,
                                            SettingsKeys::scanDateFormatStyleKey, SettingsKeys::scanDateShowCountKey};

// Selections are compared by id, not by whole item. No item gives no id, so two empty selections
// count as equal.
std::optional<ula::Uuid> idOf(const std::optional<PimItem>& item) {
    return item ? std::optional(item->id()) : std::nullopt;
}

void copyToClipboard(const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); }

// A SettingsError is logged and dropped here, because the callers are menu actions and an
// exception must not travel through Qt's event loop.
void store(platform::SettingsStore& settings, const char* key, nlohmann::json value) {
    try {
        settings.set(key, std::move(value));
    } catch (const platform::SettingsError& error) {
        ula::logMessage(std::string("[ListView] ") + key + " not stored: " + error.what());
    }
}

} // namespace

// Blanks do not count towards the minimum. With a minimum of 3, "a b" has 3 - 1 = 2 characters and
// gives the empty area if there are no hits, while "ab c" has 4 - 1 = 3 and goes on to the row
// check. A short text that does have hits also goes on.
ListFace listFace(bool searchActive, const std::string& searchText, std::int64_t startSearchCharacterCount,
                  std::size_t searchHits, std::size_t shownRows) {
    if (searchActive) {
        const auto blanks = std::count(searchText.begin(), searchText.end(), ' ');
        // The length is in UTF-16 units, so an emoji outside the basic plane counts as two. The
        // blanks are counted in the UTF-8 bytes, which gives the same number because a blank is
        // one byte there and one unit here.
        const auto characters = QString::fromStdString(searchText).size() - blanks;
        if (characters < startSearchCharacterCount && searchHits == 0) return ListFace::emptyArea;
    }
    return shownRows == 0 ? ListFace::placeholder : ListFace::table;
}

ListView::ListView(Models models, std::function<void(const PimItem&)> loadFolderContent, QWidget* parent)
    : QStackedWidget(parent), models(models), loadFolderContent(std::move(loadFolderContent)),
      emptyArea(new QWidget(this)), placeholder(new QWidget(this)), placeholderText(new QLabel(placeholder)),
      table_(new NativeListTableView(models.style, models.settings, this)) {
    setObjectName("ListView");
    // The target is copied into the task, which runs on a background queue and may outlive the
    // item it came from; the main thread does not wait for the other application.
    openers.openWithDefaultApplication = [](const std::string& target) {
        ula::runOnBackgroundQueue(
            ula::QualityOfService::userInitiated, 0, true, [target] { ula::openWithDefaultApplication(target); },
            [] {});
    };
    openers.openMail = [](const std::string& externalId) { mail::openMailInAppleMail(externalId); };
    openers.revealMail = [](const std::string& externalId) { mail::revealMailInFinder(externalId); };

    emptyArea->setObjectName("listEmptyArea");
    placeholder->setObjectName("listPlaceholder");
    placeholderText->setObjectName("listPlaceholderText");
    placeholderText->setText(tr("No content"));
    placeholderText->setAlignment(Qt::AlignCenter);
    QFont title = placeholderText->font();
    title.setPixelSize(22);
    placeholderText->setFont(title);
    auto* placeholderLayout = new QVBoxLayout(placeholder);
    placeholderLayout->addStretch();
    placeholderLayout->addWidget(placeholderText);
    placeholderLayout->addStretch();
    // The lambda needs this->models: the constructor's parameter hides the member and is gone when
    // a later colour change runs this. The label is the connection's context, so the connection
    // ends with it.
    const auto recolour = [this] {
        QPalette palette = placeholderText->palette();
        palette.setColor(QPalette::WindowText, ula::views::toQColor(this->models.style.secondary()));
        placeholderText->setPalette(palette);
    };
    recolour();
    connect(&models.style, &ula::viewmodels::UlaStyle::colorChanged, placeholderText, recolour);
    addWidget(emptyArea);
    addWidget(placeholder);
    addWidget(table_);

    // The table holds no selection of its own for the models: it reads the id through the first
    // callback and reports a new one through the second.
    table_->setActions({
        .selectedItemId = [this] { return selectedItemId_; },
        .setSelectedItemId = [this](const OptionalUuid& id) { setSelectedItemId(id); },
        .onDoubleTap = [this](const PimItem& item) { doubleTap(item); },
        .revealMail =
            [this](const PimItem& item) {
                // A row that is not a mail has no message to reveal and is treated as a double
                // click.
                if (item.type() != PimItemTypes::emailMessage) return doubleTap(item);
                if (openers.revealMail) openers.revealMail(item.urlString());
            },
        .fillContextMenu = [this](QMenu& menu, const PimItem& item) { fillContextMenu(menu, item); },
    });

    // Unread recent scans carry a dot, redrawn whenever their count may change.
    table_->cellDelegate().setUnreadScans([](const std::string& urlString) {
        return mobile::ScannerItemsManager::shared()->unreadUrlStrings().contains(urlString);
    });
    connect(&models.gs, &state::GlobalStateViewModel::unreadScanCountChanged, table_->viewport(),
            [this] { table_->viewport()->update(); });

    auto& gs = models.gs;
    auto& search = models.listSearchViewModel;
    auto& folder = models.listViewModel;
    const auto refreshNow = [this] { refresh(); };
    // These signals share one handler because refresh() reads the whole state anew and needs no
    // detail of what changed.
    connect(&gs, &state::GlobalStateViewModel::userinterfaceStateChanged, this, refreshNow);
    connect(&gs, &state::GlobalStateViewModel::searchParametersChanged, this, refreshNow);
    connect(&search, &models::search::ListSearchViewModel::itemsChanged, this, refreshNow);
    connect(&folder, &models::search::ListViewModel::itemsChanged, this, refreshNow);
    connect(&folder, &models::search::ListViewModel::scrollToIdChanged, this, refreshNow);
    connect(&folder, &models::search::ListViewModel::itemsRefreshTokenChanged, this, refreshNow);
    connect(&folder, &models::search::ListViewModel::folderSortOrderChanged, this, refreshNow);
    connect(&folder, &models::search::ListViewModel::selectedItemChanged, this,
            [this] { modelSelectionChanged(this->models.listViewModel.selectedItem()); });
    connect(&search, &models::search::ListSearchViewModel::selectedItemChanged, this,
            [this] { modelSelectionChanged(this->models.listSearchViewModel.selectedItem()); });

    // Rows of the folder list change in place (the items signal that ends
    // the model's batch then finds the table following and reloads nothing).
    connect(&folder, &models::search::ListViewModel::itemInserted, this, [this](int index) {
        // The item is read inside the callback, which runs only if the table can follow, so a
        // refused step does not touch the list.
        followFolderChange([this, index] {
            table_->resultModel().insertItem(index,
                                             this->models.listViewModel.items()[static_cast<std::size_t>(index)]);
        });
    });
    connect(&folder, &models::search::ListViewModel::itemRemoved, this,
            [this](int index) { followFolderChange([this, index] { table_->resultModel().removeItem(index); }); });
    connect(&folder, &models::search::ListViewModel::rowsRearranged, this, [this](const search::RowRearrangement& change) {
        followFolderChange([this, &change] {
            const auto& items = this->models.listViewModel.items();
            std::vector<PimItem> arriving;
            arriving.reserve(change.inserted.size());
            // The inserted indices are looked up in the model's present list, and the copies keep
            // the order of change.inserted, so each arriving item stays paired with its index.
            for (const std::size_t index : change.inserted) arriving.push_back(items[index]);
            table_->resultModel().rearrangeRows(change, std::move(arriving));
        });
    });
    connect(&folder, &models::search::ListViewModel::itemReplaced, this, [this](int index) {
        followFolderChange([this, index] {
            table_->resultModel().replaceItem(index,
                                              this->models.listViewModel.items()[static_cast<std::size_t>(index)]);
        });
    });

    // Settings change on any thread; the list follows on its own.
    QPointer<ListView> guard(this);
    for (const char* key : observedSettings)
        settingsListeners.push_back(models.settings.addListener(key, [guard](const std::string&) {
            // The guard is tested in the posted call, on the main thread, where the view is also
            // destroyed; a view that went in between is skipped. The repaint is requested
            // separately because refresh() may tell the table to keep its rows.
            ula::viewmodels::postQueued(qApp, [guard] {
                if (guard) {
                    guard->table().viewport()->update();
                    guard->refresh();
                }
            });
        }));

    // The first page comes from the models' present state, without waiting for a signal.
    refresh();
}

ListView::~ListView() {
    // The store would otherwise keep a listener for each key after the view is gone. Calls already
    // posted are stopped by their guard.
    for (const auto id : settingsListeners) models.settings.removeListener(id);
}

// Replaces all openers at once. One left empty turns its action into a no-op, since each is tested
// before use.
void ListView::setOpeners(Openers newOpeners) { openers = std::move(newOpeners); }

// Applies one folder step if the table is exactly one revision behind. With the table at 7 and the
// model at 8, the step is applied and the table is at 8, so the next refresh() keeps the rows.
// With the model at 9 a step was missed: the revision is reset and the next refresh() that shows
// the table hands over the full list. The same happens during a search or while another page is
// shown.
void ListView::followFolderChange(const std::function<void()>& change) {
    const std::int64_t revision = models.listViewModel.rowsRevision();
    if (searchActive() || face() != ListFace::table || tableFolderRevision != revision - 1) {
        tableFolderRevision.reset();
        return;
    }
    change();
    tableFolderRevision = revision;
}

bool ListView::searchActive() const { return models.gs.userinterfaceState() == models::search::UserinterfaceStates::search; }

// The result refers to a model's own list, so do not hold it across a change of that model or of
// the search state.
const std::vector<PimItem>& ListView::shownItems() const {
    return searchActive() ? models.listSearchViewModel.items() : models.listViewModel.items();
}

// The stack's current page is the one record of the face. Before the first refresh() it is the
// empty area, because QStackedWidget makes the first page added the current one.
ListFace ListView::face() const {
    if (currentWidget() == table_) return ListFace::table;
    return currentWidget() == placeholder ? ListFace::placeholder : ListFace::emptyArea;
}

// Looks the id up in the shown list, row by row. An id that is not among those rows gives no item,
// even though selectedItemId_ is set.
std::optional<PimItem> ListView::selectedItem() const {
    if (!selectedItemId_) return std::nullopt;
    for (const auto& item : shownItems())
        if (item.id() == *selectedItemId_) return item;
    return std::nullopt;
}

void ListView::refresh() {
    const bool searching = searchActive();
    const ListFace next = listFace(searching, models.gs.currentSearchParameters().searchText,
                                   models.gs.startSearchCharacterCount(), models.listSearchViewModel.items().size(),
                                   shownItems().size());
    // The table's rows and tableFolderRevision stay untouched here, so returning to an unchanged
    // folder list needs no reload. If the folder changed meanwhile, the revisions differ and the
    // items are handed over again.
    if (next != ListFace::table) {
        setCurrentWidget(next == ListFace::emptyArea ? emptyArea : placeholder);
        return;
    }
    // Must be read before setCurrentWidget() below, which changes what face() returns.
    const bool comesOnScreen = face() != ListFace::table;

    ListTableInputs inputs;
    const std::int64_t folderRevision = models.listViewModel.rowsRevision();
    // An unset tableFolderRevision equals no number, so the rows are then replaced. When they are
    // kept, items stays empty and the copy of the whole list is saved.
    inputs.keepsRows = !searching && tableFolderRevision == folderRevision;
    if (!inputs.keepsRows) inputs.items = shownItems();
    inputs.listFontSize = models.settings.doubleValue(SettingsKeys::listFontSizeKey, 13);
    inputs.showFileTypeIcons = models.settings.boolValue(SettingsKeys::showFileTypeIconsKey, true);
    // Folder lists get no provider. A hash without an entry gives no value rather than 0, so the
    // table can tell the two apart. The lambda refers to the search model, which must outlive its
    // use in the table.
    if (searching)
        inputs.relevanceCountProvider = [&search = models.listSearchViewModel](std::uint32_t hash) {
            const auto& counts = search.relevanceCountDict();
            const auto found = counts.find(hash);
            return found == counts.end() ? std::nullopt : std::optional<std::int64_t>(found->second);
        };
    // The added date goes with the sort order in force: the search parameters' order during a
    // search, the folder's own order otherwise.
    inputs.showsAddedDate = (searching ? models.gs.currentSearchParameters().sortOrder
                                       : models.listViewModel.folderSortOrder()) == SortOrders::recentlyAdded;
    // Assigned directly and not through setSelectedItemId(), which would write back to the model.
    // It comes before update() so that the table's callback already returns the model's selection.
    if (comesOnScreen)
        selectedItemId_ = idOf(searching ? models.listSearchViewModel.selectedItem()
                                         : models.listViewModel.selectedItem());
    table_->update(std::move(inputs), models.listViewModel.scrollToId());
    // After a search the table holds search rows, so the revision is cleared and the next folder
    // list is loaded in full.
    tableFolderRevision = searching ? std::nullopt : std::optional(folderRevision);
    setCurrentWidget(table_);
}

// Both directions meet here. The id is stored before the model is written, so when the model's
// signal comes back through modelSelectionChanged() it finds the same id and the round ends.
void ListView::setSelectedItemId(const std::optional<ula::Uuid>& id) {
    if (selectedItemId_ == id) return;
    selectedItemId_ = id;
    tableSelectionChanged();
    table_->syncSelectionFromBinding();
}

// Writes to the model of the shown list, and only if the id differs, which avoids a needless
// signal. An id that is not among the shown rows clears that model's selection.
void ListView::tableSelectionChanged() {
    const std::optional<PimItem> item = selectedItem();
    if (searchActive()) {
        if (idOf(models.listSearchViewModel.selectedItem()) != idOf(item))
            models.listSearchViewModel.setSelectedItem(item);
    } else if (idOf(models.listViewModel.selectedItem()) != idOf(item)) {
        models.listViewModel.setSelectedItem(item);
    }
}

void ListView::modelSelectionChanged(const std::optional<PimItem>& item) {
    if (idOf(item) == selectedItemId_) return;
    setSelectedItemId(idOf(item));
}

void ListView::open(const std::string& target) {
    if (openers.openWithDefaultApplication) openers.openWithDefaultApplication(target);
}

// Folders and the back row are opened inside the list by loadFolderContent. For a mail,
// urlString() is the message's external id and not a path, so it goes to the mail opener instead
// of the default application.
void ListView::doubleTap(const PimItem& item) {
    switch (item.type()) {
    case PimItemTypes::folder:
    case PimItemTypes::folderBackNavigationItem:
        if (loadFolderContent) loadFolderContent(item);
        return;
    case PimItemTypes::emailMessage:
        if (openers.openMail) openers.openMail(item.urlString());
        return;
    default: open(item.urlString()); return;
    }
}

void ListView::fillContextMenu(QMenu& menu, const PimItem& item) {
    const QColor iconColor = ula::views::toQColor(models.style.primaryOrLabel());
    // The helper captures by reference because it is used only while the menu is being filled. The
    // actions it adds copy their strings, since they run later, when the item may be gone.
    const auto addCopyItems = [&](const std::string& name, const std::string& path) {
        menu.addAction(tr("Copy file name to clipboard"), [name] { copyToClipboard(name); });
        menu.addAction(tr("Copy file path to clipboard"), [path] { copyToClipboard(path); });
    };
    switch (rowKind(item.type())) {
    case ListRowKind::file:
        ula::views::addOpenWithItems(menu, item.url());
        menu.addSeparator();
        addCopyItems(item.url().filename().string(), item.url().string());
        if (isEditableImage(item.url().filename().string())) {
            menu.addSeparator();
            menu.addAction(ula::views::symbolIcon("pencil", iconColor),
                           metadata::metadataText("exifContextMenuEditMetadata"), this,
                           [this, url = item.url()] {
                               metadata::ExifEditorWindowController::show(
                                   url, {models.style, models.settings, trovix::metadata::MetadataPresetStore::shared()});
                           })
                ->setObjectName("exifContextMenuEditMetadata");
        }
        return;
    case ListRowKind::directory:
        ula::views::addOpenWithItems(menu, item.url());
        return;
    case ListRowKind::scanItem: {
        ula::views::addOpenWithItems(menu, item.url());
        menu.addSeparator();
        addCopyItems(item.fileName(), item.urlString());
        menu.addSeparator();
        // The selected scan rows, or the clicked row when none is selected.
        std::set<std::string> paths;
        // Selected rows of other kinds, such as date headers, are passed over: a header and two
        // scans selected together give two paths. The set keeps a path once even if several rows
        // share it.
        for (const QModelIndex& index : table_->selectionModel()->selectedRows())
            if (const PimItem* row = table_->resultModel().item(index.row());
                row && row->type() == PimItemTypes::sidebarScannerItem)
                paths.insert(row->urlString());
        if (paths.empty()) paths.insert(item.urlString());
        // Has to run after the manager's change, so that the requested reload finds the new state.
        // Both actions carry copies of it and of the paths, so a later selection change does not
        // alter what they act on.
        const auto afterChange = [this] {
            models.gs.requestSharingRefresh();
            models.gs.requestListReload();
        };
        menu.addAction(tr("Mark all scans as read"), this, [paths, afterChange] {
                mobile::ScannerItemsManager::shared()->markAsRead(paths);
                afterChange();
            })->setObjectName("scanContextMenuMarkAllRead");
        menu.addAction(tr("Clear scan list"), this, [paths, afterChange] {
                mobile::ScannerItemsManager::shared()->removeScanItems(paths);
                afterChange();
            })->setObjectName("scanContextMenuClear");
        return;
    }
    case ListRowKind::mail: {
        const std::string messageId = item.urlString();
        menu.addAction(ula::views::symbolIcon("envelope.open", iconColor), tr("Open in Apple Mail"), [this, messageId] {
            if (openers.openMail) openers.openMail(messageId);
        });
        // For a mail row fileName() holds the subject, and that is what gets copied.
        const std::string subject = item.fileName();
        menu.addAction(ula::views::symbolIcon("doc.on.doc", iconColor), tr("Copy file name to clipboard"),
                       [subject] { copyToClipboard(subject); });
        return;
    }
    // The actions capture settings by reference. It names the store itself and not a local object,
    // so it stays valid after this method returns, as long as the store lives.
    case ListRowKind::dateHeader: {
        auto& settings = models.settings;
        const ScanDateFormatStyle current = storedScanDateFormatStyle(settings);
        for (const auto style : {ScanDateFormatStyle::full, ScanDateFormatStyle::long_, ScanDateFormatStyle::medium,
                                 ScanDateFormatStyle::short_}) {
            const std::string mark = style == current ? "\u2713 " : "    ";
            menu.addAction(QString::fromStdString(mark + menuTitle(style)), [&settings, style] {
                // The style is stored as the enum's number, so renumbering ScanDateFormatStyle
                // would change the meaning of values already stored.
                store(settings, SettingsKeys::scanDateFormatStyleKey, static_cast<int>(style));
            });
        }
        menu.addSeparator();
        const bool showCount = settings.boolValue(SettingsKeys::scanDateShowCountKey, false);
        // Stores the opposite of the value read when the menu was filled: with no stored value
        // showCount is false, the entry has no mark, and choosing it stores true.
        menu.addAction(QString::fromUtf8(showCount ? "\u2713 " : "    ") + tr("Show number of scans"),
                       [&settings, showCount] { store(settings, SettingsKeys::scanDateShowCountKey, !showCount); });
        return;
    }
    }
}

} // namespace trovix::ui::list
