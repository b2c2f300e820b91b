#pragma once
// MailOnboardingSheet — the three pages that turn mail indexing on: what
// happens to the user's mail, choosing the Mail folder, and which mailboxes
// to index. The final button stores the mailbox choice
// ("mailIndexedAccountUuids": the ticked mailbox rowids as decimal texts, or
// [] for all), closes the sheet and, 0.2 s later on the main queue, asks the
// host to turn the Apple Mail source on. Cancel closes it and stores nothing
// (a Mail folder chosen on page 2 stays recorded).
//
// On Linux the Mail folder is one copied or mounted from a Mac: a folder is
// taken by the rule of mail::MailRootChoice (it holds "V10/MailData/Envelope
// Index", or lies in the "Library/Mail" of a mounted Mac home, by its real
// path), and kept, links resolved, with MailRootBookmark::saveAndActivate.
// Main thread; every showing starts afresh.

#include "Trovix/models/sheets/SheetHost.hpp"

#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QScrollArea;
class QStackedLayout;
class QHBoxLayout;
class QVBoxLayout;

namespace platform {
class SettingsStore;
}

namespace trovix::ui {

class PimButton;

class MailOnboardingSheet : public QWidget {
    Q_OBJECT
public:
    struct MailboxOption {
        std::int64_t id = 0; ///< the mailbox's rowid in the Envelope Index
        std::string label;
        bool operator==(const MailboxOption&) const = default;
    };
    /// The folder the user picks; nothing when the dialog is cancelled.
    using FolderChooser = std::function<std::optional<std::filesystem::path>(QWidget* parent)>;

    MailOnboardingSheet(const style::PimStyle& style, models::sheets::SheetHost& host,
                        platform::SettingsStore& settings, FolderChooser chooser = {}, QWidget* parent = nullptr);

    int step() const { return step_; }
    bool permissionGranted() const { return granted; }
    const std::optional<QString>& permissionError() const { return error; }
    const std::vector<MailboxOption>& mailboxes() const { return options; }

    /// The mailboxes of the Envelope Index below `mailRoot`, labelled; empty (logged) when it can't be read.
    static std::vector<MailboxOption> loadMailboxes(const std::filesystem::path& mailRoot);

private:
    void showStep(int step);
    void chooseMailFolder();
    void continueToMailboxes();
    void enableAppleMail();
    void refreshGrant();
    void refreshMailboxes();
    void refreshButtons();

    const style::PimStyle& style;
    models::sheets::SheetHost& host;
    platform::SettingsStore& settings;
    FolderChooser chooser;

    int step_ = 1;
    bool granted = false;
    std::optional<QString> error;
    std::vector<MailboxOption> options;
    std::set<std::int64_t> selectedMailboxIds;
    bool allAccountsSelected = true;

    QStackedLayout* pages;
    QLabel* grantSymbol;
    QLabel* grantText;
    QLabel* grantPath;
    QWidget* errorRow;
    QLabel* errorText;
    QCheckBox* allAccounts;
    QWidget* mailboxDivider;
    QWidget* mailboxArea;
    QVBoxLayout* mailboxList;
    QScrollArea* mailboxScroll;
    QHBoxLayout* buttonBar;
};

} // namespace trovix::ui
