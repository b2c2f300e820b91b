/*
 * Holds the editable state of one AI folder setup for a Qt view: the main folder, its sub folders,
 * the company texts and the invoice identifiers. load fills it from the folder's data directory,
 * and the later edits change memory only, apart from the bookmarks of chosen folders. List edits
 * change a copy and pass it to a setter, which stores it and emits the signal. Folder choices are
 * checked first, and a refusal or question reaches the user through the alert service.
 */
#include "Trovix/models/aifolders/AiFolderSetupViewModel.hpp"

#include "Trovix/aifolders/AiFolderSetupManager.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <algorithm>

namespace fs = std::filesystem;

namespace trovix::models::aifolders {
namespace {

using trovix::aifolders::AiFolderUrlItem;
using trovix::aifolders::InvoiceIdentifierItem;

// Paths are compared as strings below, so they need one Unicode spelling: an "ü" stored as one
// code point and one stored as u plus a combining mark must come out equal.
std::string composedPath(const fs::path& folder) {
    return ula::nfcPath(folder).string();
}

// The order of the buttons matters where an answer is read: validateMainFolder takes index 0 as
// consent.
indexing::RootFolderAlert setupAlert(const char* title, const char* textKey, std::vector<std::string> buttons) {
    return {indexing::RootFolderAlertStyle::informational,
            {title, std::nullopt},
            {textKey, std::nullopt},
            std::move(buttons),
            std::nullopt};
}

} // namespace

// Inside the parentheses services is the parameter, outside it is the member, so the argument is
// moved into the member.
AiFolderSetupViewModel::AiFolderSetupViewModel(AiFolderSetupServices services, QObject* parent)
    : QObject(parent), services(std::move(services)) {}

void AiFolderSetupViewModel::setCompanyName(const QString& value) {
    // An equal value ends here without a signal, so a bound control that writes back the text it
    // was just given does not start another round.
    if (value == companyName_) return;
    companyName_ = value;
    Q_EMIT companyNameChanged();
}

void AiFolderSetupViewModel::setCompanyAddress(const QString& value) {
    if (value == companyAddress_) return;
    companyAddress_ = value;
    Q_EMIT companyAddressChanged();
}

void AiFolderSetupViewModel::setCompanyDetails(const QString& value) {
    if (value == companyDetails_) return;
    companyDetails_ = value;
    Q_EMIT companyDetailsChanged();
}

void AiFolderSetupViewModel::setItem(AiFolderUrlItem value) {
    if (value == item_) return;
    item_ = std::move(value);
    Q_EMIT itemChanged();
}

void AiFolderSetupViewModel::setSubItems(std::vector<AiFolderUrlItem> value) {
    // Compares with the stored list, which is why callers must edit a copy: changed in place, the
    // list would equal itself and no signal would go out.
    if (value == subItems_) return;
    subItems_ = std::move(value);
    Q_EMIT subItemsChanged();
}

void AiFolderSetupViewModel::setInvoiceIdentifierItems(std::vector<InvoiceIdentifierItem> value) {
    // Unlike the sub folder setter this one does not compare, so every call emits, even for an
    // unchanged list.
    invoiceIdentifierItems_ = std::move(value);
    Q_EMIT invoiceIdentifierItemsChanged();
}

void AiFolderSetupViewModel::raiseViewRefresh() {
    // The value differs after each call, so a binding to it is evaluated again even when the
    // setters found nothing to change.
    ++uglyViewRefresh_;
    Q_EMIT uglyViewRefreshChanged();
}

void AiFolderSetupViewModel::showInfo(const char* textKey) {
    // Without an alert service the message is dropped and the caller's refusal still stands.
    if (services.alerts) services.alerts->showAlert(setupAlert("Info", textKey, {"Dismiss"}));
}

void AiFolderSetupViewModel::storeBookmark(const fs::path& folder) {
    // A failed store is printed by the store itself; the choice stays.
    auto store = services.bookmarks ? services.bookmarks() : std::make_unique<SecurityBookmarks>();
    store->saveBookmark(folder);
}

void AiFolderSetupViewModel::load(const std::optional<fs::path>& folder) {
    // With no folder this default setup is applied, which clears whatever an earlier load left
    // behind.
    trovix::aifolders::AiFolderSetup setup;
    if (folder) setup = trovix::aifolders::AiFolderSetupManager(rootFolderDataDirectoryUrl(*folder)).load();
    // Keeps the current id and takes only the paths from the stored item, so an id the view
    // already holds still finds the main folder after a reload. The fields are set one by one, so
    // a listener to an early signal can still see old values in the later ones.
    setItem({item_.id, setup.item.urlString, setup.item.unknowFilesUrlString});
    setSubItems(std::move(setup.subItems));
    setCompanyName(QString::fromStdString(setup.companyName));
    setCompanyAddress(QString::fromStdString(setup.companyAddress));
    setCompanyDetails(QString::fromStdString(setup.companyDetails));
    setInvoiceIdentifierItems(std::move(setup.invoiceIdentifiers));
}

std::optional<AiFolderUrlItem> AiFolderSetupViewModel::currentUrlItem(const ula::Uuid& id) const {
    // Main folder and sub folders share one id lookup, the main folder first. The result is a
    // copy; changing it does not change the model.
    if (item_.id == id) return item_;
    const auto found = std::find_if(subItems_.begin(), subItems_.end(), [&](const auto& sub) { return sub.id == id; });
    if (found == subItems_.end()) return std::nullopt;
    return *found;
}

bool AiFolderSetupViewModel::isValidSubFolder(const fs::path& folder) const {
    const fs::path composed = ula::nfcPath(folder);
    // The main folder itself is refused, but a folder inside it is not: with main /A and no sub
    // folders, /A/B passes. Sub folders already chosen are tested by descent instead.
    if (composed.string() == item_.urlString) return false;
    return std::none_of(subItems_.begin(), subItems_.end(), [&](const AiFolderUrlItem& sub) {
        return ula::isDescendant(composed, ula::nfcPath(sub.urlString));
    });
}

void AiFolderSetupViewModel::addSubItem(const fs::path& folder) {
    if (!isValidSubFolder(folder)) return showInfo("aiFolderInvalidFolderSelection");
    auto subItems = subItems_;
    // The new id is what later calls use to address this row; paths can change under it.
    subItems.push_back({ula::Uuid::random(), composedPath(folder), std::nullopt});
    setSubItems(std::move(subItems));
    storeBookmark(folder);
    raiseViewRefresh();
}

void AiFolderSetupViewModel::removeSubItem(const std::optional<ula::Uuid>& id) {
    if (!id) return;
    auto subItems = subItems_;
    // An id that matches nothing leaves the copy equal to the stored list, and the setter then
    // emits nothing.
    std::erase_if(subItems, [&](const AiFolderUrlItem& sub) { return sub.id == *id; });
    setSubItems(std::move(subItems));
}

void AiFolderSetupViewModel::setFolder(const std::optional<ula::Uuid>& id, const fs::path& folder) {
    if (!id) return;
    auto subItems = subItems_;
    const auto sub = std::find_if(subItems.begin(), subItems.end(), [&](const auto& entry) { return entry.id == *id; });
    if (sub != subItems.end()) {
        sub->urlString = composedPath(folder);
        setSubItems(std::move(subItems));
    }
    // Sub folders are done here. Only the main folder goes on to the check below, which can put a
    // question to the user.
    if (item_.id != *id) return raiseViewRefresh();
    if (!validateMainFolder(folder)) return;
    // Replaces the path alone; the id and the folder for unknown files carry over.
    setItem({item_.id, composedPath(folder), item_.unknowFilesUrlString});
    raiseViewRefresh();
}

void AiFolderSetupViewModel::setUnknownFilesFolder(const std::optional<ula::Uuid>& id, const fs::path& folder) {
    if (!id) return;
    if (!isValidSubFolder(folder)) return showInfo("aiFolderInvalidFolderSelection");
    const std::string composed = composedPath(folder);
    auto subItems = subItems_;
    // The id may name a sub folder or the main folder; each keeps its own folder for unknown
    // files, so both are looked at.
    const auto sub = std::find_if(subItems.begin(), subItems.end(), [&](const auto& entry) { return entry.id == *id; });
    if (sub != subItems.end()) {
        sub->unknowFilesUrlString = composed;
        setSubItems(std::move(subItems));
    }
    if (item_.id == *id) setItem({item_.id, item_.urlString, composed});
    storeBookmark(folder);
    raiseViewRefresh();
}

void AiFolderSetupViewModel::addInvoiceIdentifierItem() {
    auto identifiers = invoiceIdentifierItems_;
    // Starts with empty content, which updateInvoiceIdentifierItem fills in later by id.
    identifiers.push_back({ula::Uuid::random(), {}});
    setInvoiceIdentifierItems(std::move(identifiers));
}

void AiFolderSetupViewModel::removeInvoiceIdentifierItem(const ula::Uuid& id) {
    auto identifiers = invoiceIdentifierItems_;
    // The setter emits unconditionally, so the count of erased entries decides whether to call it;
    // an unknown id stays silent.
    if (std::erase_if(identifiers, [&](const InvoiceIdentifierItem& entry) { return entry.id == id; }) > 0)
        setInvoiceIdentifierItems(std::move(identifiers));
}

std::optional<InvoiceIdentifierItem> AiFolderSetupViewModel::invoiceIdentifierItem(const ula::Uuid& id) const {
    const auto found = std::find_if(invoiceIdentifierItems_.begin(), invoiceIdentifierItems_.end(),
                                    [&](const auto& entry) { return entry.id == id; });
    if (found == invoiceIdentifierItems_.end()) return std::nullopt;
    return *found;
}

void AiFolderSetupViewModel::updateInvoiceIdentifierItem(const ula::Uuid& id, const std::string& content) {
    auto identifiers = invoiceIdentifierItems_;
    const auto found =
        std::find_if(identifiers.begin(), identifiers.end(), [&](const auto& entry) { return entry.id == id; });
    // An edit that arrives for an identifier already removed is dropped and does not bring it
    // back.
    if (found == identifiers.end()) return;
    found->content = content;
    setInvoiceIdentifierItems(std::move(identifiers));
}

// The checks run from a definite no to a question. A folder already in the sidebar is refused with
// a message and an unselectable one without a message from here. An empty folder is accepted at
// once, and any other needs the user's consent.
bool AiFolderSetupViewModel::validateMainFolder(const fs::path& folder) {
    const std::string composed = composedPath(folder);
    const models::sidebar::SidebarItemList entries =
        services.sidebarItems ? services.sidebarItems() : models::sidebar::SidebarItemList{};
    for (const auto& entry : entries) {
        // Entries without a pimItem have no root folder to compare, so they are passed over before
        // it is dereferenced.
        if (!entry.pimItem || composedPath(entry.pimItem->rootFolderUrl()) != composed) continue;
        showInfo("aiFolderAlreadySelected");
        return false;
    }
    if (services.isSelectableFolder && !services.isSelectableFolder(folder)) return false;
    if (ula::isEmptyDirectory(folder)) return true;
    // A folder that is not empty needs an answer, so with nobody to ask the choice is refused.
    if (!services.alerts) return false;
    // runAlert's result is compared with the button's position: 0 is "Continue", and any other
    // value, such as 1 for "Cancel", refuses the folder.
    return services.alerts->runAlert(setupAlert("Warning", "aiFolderNotEmptyWarning", {"Continue", "Cancel"})) == 0;
}

} // namespace trovix::models::aifolders
