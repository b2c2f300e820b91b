#pragma once
// AiFolderSetupViewModel — the AI-folder setup while its sheet is open: the AI
// folder itself (`item`), its sub-folders, each entry's folder for files that
// cannot be processed, the company data and the invoice identifiers. The pages
// show and bind to its properties; nothing is written to disk here (the final
// page saves the setup with AiFolderSetupManager).
//
// Paths are stored and compared in composed form (NFC), so a folder name with
// a decomposed umlaut is the same folder as the precomposed one.
//
// Folder rules:
//   (1) A sub-folder (or an entry's folder for unprocessable files) may be
//       neither the AI folder itself nor a sub-folder or anything inside one;
//       a folder that contains a sub-folder is accepted. Otherwise the alert
//       "Info" / "aiFolderInvalidFolderSelection" and no change.
//   (2) The AI folder's own folder may not be a folder the sidebar already
//       shows ("Info" / "aiFolderAlreadySelected"), must pass the registry's
//       isSelectableFolder (which shows its own alert), and a folder that is
//       not empty is taken only after "Warning" / "aiFolderNotEmptyWarning"
//       is answered with "Continue" (the first of "Continue", "Cancel").
// uglyViewRefresh rises by one after each accepted folder change; folder rows
// watch it and read their entry again through currentUrlItem.
//
// Threading: main thread only. The alerts go through the injected alert host;
// the question of (2) waits for its answer (runAlert).

#include "Trovix/aifolders/AiFolderSetup.hpp"
#include "Trovix/indexing/RootFolderManager.hpp"
#include "Trovix/models/sidebar/SidebarItem.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace trovix::models::aifolders {

/// What the model asks of the application.
struct AiFolderSetupServices {
    /// The sidebar's entries (the global state's sidebarItems).
    std::function<models::sidebar::SidebarItemList()> sidebarItems;
    /// The registry's test for an AI folder's own folder (RootfolderManager::isSelectableFolder).
    std::function<bool(const std::filesystem::path&)> isSelectableFolder;
    /// The alert host (the shell's alerts). Must outlive the model.
    indexing::RootFolderPrompts* alerts = nullptr;
    /// Makes the bookmark store for each stored folder choice; empty: a new SecurityBookmarks.
    std::function<std::unique_ptr<SecurityBookmarks>()> bookmarks;
};

class AiFolderSetupViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString companyName READ companyName WRITE setCompanyName NOTIFY companyNameChanged)
    Q_PROPERTY(QString companyAddress READ companyAddress WRITE setCompanyAddress NOTIFY companyAddressChanged)
    Q_PROPERTY(QString companyDetails READ companyDetails WRITE setCompanyDetails NOTIFY companyDetailsChanged)
    Q_PROPERTY(int uglyViewRefresh READ uglyViewRefresh NOTIFY uglyViewRefreshChanged)

public:
    explicit AiFolderSetupViewModel(AiFolderSetupServices services, QObject* parent = nullptr);

    const trovix::aifolders::AiFolderUrlItem& item() const { return item_; }
    const std::vector<trovix::aifolders::AiFolderUrlItem>& subItems() const { return subItems_; }
    QString companyName() const { return companyName_; }
    QString companyAddress() const { return companyAddress_; }
    QString companyDetails() const { return companyDetails_; }
    const std::vector<trovix::aifolders::InvoiceIdentifierItem>& invoiceIdentifierItems() const {
        return invoiceIdentifierItems_;
    }
    int uglyViewRefresh() const { return uglyViewRefresh_; }

    void setCompanyName(const QString& value);
    void setCompanyAddress(const QString& value);
    void setCompanyDetails(const QString& value);

    /// With a folder: its stored setup (ai_config.json in its data directory;
    /// empty when missing), `item` keeping its own id. Without: everything
    /// empty but `item`'s id. Never puts `folder` itself into `item`.
    void load(const std::optional<std::filesystem::path>& folder);
    /// `item` or the first sub-folder with `id`.
    std::optional<trovix::aifolders::AiFolderUrlItem> currentUrlItem(const ula::Uuid& id) const;
    /// Appends a sub-folder when rule (1) allows it and records the choice as a bookmark.
    void addSubItem(const std::filesystem::path& folder);
    /// Removes every sub-folder with `id`.
    void removeSubItem(const std::optional<ula::Uuid>& id);
    /// Sets the folder of the entry `id`: a sub-folder's without a check, the
    /// AI folder's after rule (2).
    void setFolder(const std::optional<ula::Uuid>& id, const std::filesystem::path& folder);
    /// Sets the folder for unprocessable files of the entry `id` when rule (1)
    /// allows it and records the choice as a bookmark.
    void setUnknownFilesFolder(const std::optional<ula::Uuid>& id, const std::filesystem::path& folder);

    void addInvoiceIdentifierItem();
    /// Removes every identifier with `id`.
    void removeInvoiceIdentifierItem(const ula::Uuid& id);
    std::optional<trovix::aifolders::InvoiceIdentifierItem> invoiceIdentifierItem(const ula::Uuid& id) const;
    /// Replaces the content of the first identifier with `id`, in place; nothing when there is none.
    void updateInvoiceIdentifierItem(const ula::Uuid& id, const std::string& content);

    /// Rule (2), with its alerts and question.
    bool validateMainFolder(const std::filesystem::path& folder);
    /// Rule (1), without an alert.
    bool isValidSubFolder(const std::filesystem::path& folder) const;

Q_SIGNALS:
    void itemChanged();
    void subItemsChanged();
    void companyNameChanged();
    void companyAddressChanged();
    void companyDetailsChanged();
    void invoiceIdentifierItemsChanged();
    void uglyViewRefreshChanged();

private:
    void setItem(trovix::aifolders::AiFolderUrlItem value);
    void setSubItems(std::vector<trovix::aifolders::AiFolderUrlItem> value);
    void setInvoiceIdentifierItems(std::vector<trovix::aifolders::InvoiceIdentifierItem> value);
    void raiseViewRefresh();
    void showInfo(const char* textKey);
    void storeBookmark(const std::filesystem::path& folder);

    const AiFolderSetupServices services;
    trovix::aifolders::AiFolderUrlItem item_;
    std::vector<trovix::aifolders::AiFolderUrlItem> subItems_;
    QString companyName_;
    QString companyAddress_;
    QString companyDetails_;
    std::vector<trovix::aifolders::InvoiceIdentifierItem> invoiceIdentifierItems_;
    int uglyViewRefresh_ = 0;
};

} // namespace trovix::models::aifolders
