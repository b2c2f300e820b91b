#pragma once
// MailDetailsView — the detail pane of one mail: header (subject, From, To,
// date and mailbox, the mail's id), the mail's text, and the action row (open
// the mail, show its file, copy its id, its attachments).
//
// The header and text come from the mail index, else from the Mail folder's
// Envelope Index (loadMailDetail, off the main thread). Once the hit
// navigator holds this mail's sections, the text is shown by the hit views:
// the hit bar while there are hits, and the current hit on its attachment
// page (page mode) or in the text. Ctrl+G and Ctrl+Shift+G step through the
// hits while there are any.
//
// (1) Only the latest load of header, text and attachments is applied: a late
//     result for an earlier mail or an earlier reload is dropped.
// (2) Opening and revealing run off the main thread; the attachment listing
//     too.
//
// A new view is built for every mail shown. Main thread.

#include "Trovix/mail/attachments/MailAttachmentItem.hpp"
#include "Trovix/models/mail/MailDetailLoad.hpp"
#include "Trovix/models/mail/MailHitNavigator.hpp"

#include "TrovixGlobal/PimItem.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QShortcut;
class QVBoxLayout;
class QPushButton;

namespace trovix::state {
class GlobalStateViewModel;
}

namespace trovix::ui::mail {

class MailHitTextView;

class MailDetailsView : public QWidget {
    Q_OBJECT
public:
    /// What the view does outside itself; the defaults are the real ones.
    struct Actions {
        std::function<void(const std::string& externalId)> openMail;
        std::function<void(const std::string& externalId)> revealMail;
        std::function<std::vector<trovix::mail::MailAttachmentItem>(const std::string& externalId)> listAttachments;
        /// The folder chosen for Save All, or nothing when cancelled.
        std::function<std::optional<std::filesystem::path>(QWidget* parent)> chooseFolder;
        std::function<std::filesystem::path()> mailRoot;
    };
    static Actions defaultActions();

    MailDetailsView(const PimItem& item, const style::PimStyle& style, state::GlobalStateViewModel& gs,
                    models::mail::MailHitNavigator& navigator, Actions actions = defaultActions(),
                    QWidget* parent = nullptr);
    ~MailDetailsView() override;

    const PimItem& item() const { return pimItem; }
    /// Loads header and text again (rule 1).
    void reload();
    /// Loads the hits of the current search from the stored text.
    void reloadHits();
    /// The navigator holds sections of this mail.
    bool hitsAreForThisMail() const;
    const std::vector<trovix::mail::MailAttachmentItem>& attachments() const { return attachments_; }
    bool isLoading() const { return loading; }

    /// Saves the attachments into `folder`; the names that failed.
    std::vector<std::string> saveAllAttachmentsTo(const std::filesystem::path& folder);
    /// The query the hits are loaded for: the search text in search mode, else "".
    std::string hitQuery() const;

Q_SIGNALS:
    /// A load of header and text was applied.
    void loaded();
    /// The attachment list was applied.
    void attachmentsLoaded();

private:
    void apply(const models::mail::MailDetailLoad& load);
    void loadAttachments();
    void rebuildHeader();
    void rebuildBody();
    void rebuildActions();
    void updateShortcuts();
    void showAttachmentPopover(QWidget* anchor);
    void openAttachment(const trovix::mail::MailAttachmentItem& item);
    void saveAllAttachments();
    void revealAllAttachments();

    PimItem pimItem;
    const style::PimStyle& style;
    state::GlobalStateViewModel& gs;
    models::mail::MailHitNavigator& navigator;
    Actions actions;
    std::shared_ptr<MailDetailsView*> lifetime;
    std::uint64_t loadGeneration = 0;

    bool loading = true;
    QString headerSubject;
    QString headerSender;
    QString headerRecipient;
    std::optional<platform::WallTime> headerDateReceived;
    QString headerMailboxLabel;
    QString headerSummary;
    bool foundInIndex = false;
    std::optional<QString> loadError;
    std::vector<trovix::mail::MailAttachmentItem> attachments_;
    std::optional<std::string> indexedContent;

    QWidget* header = nullptr;
    QWidget* body = nullptr;
    QWidget* actionRow = nullptr;
    QVBoxLayout* layout = nullptr;
    MailHitTextView* hitText = nullptr;
    QString bodyKey; ///< what the body shows now
    QShortcut* nextHit = nullptr;
    QShortcut* previousHit = nullptr;
};

} // namespace trovix::ui::mail
