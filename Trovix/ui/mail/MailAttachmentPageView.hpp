#pragma once
// MailAttachmentPageView — the attachment page the current hit lies on, with
// every hit of the page marked and the current one emphasised and scrolled
// to the middle.
//
// The page comes from the navigator's page cache, else it is read and
// rendered off the main thread (MailAttachmentPage::render) and, for scans
// and pictures, marked by recognition ("Locating the hit…") before it is
// cached. A page whose recognition gave up is shown but not cached.
// (1) Only the run of the current key (mail, section, query) writes: a late
//     render or recognition for an earlier key, or after the view is gone,
//     is dropped. Main thread.

#include "Trovix/mail/hits/MailAttachmentPage.hpp"
#include "Trovix/models/mail/MailHitNavigator.hpp"

#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QLabel;
class QScrollArea;
class QStackedLayout;

namespace trovix::state {
class GlobalStateViewModel;
}

namespace trovix::ui::mail {

class MailPageCanvas;

class MailAttachmentPageView : public QWidget {
    Q_OBJECT
public:
    enum class Phase { loading, ready, notDownloaded, unreadable };

    MailAttachmentPageView(const style::PimStyle& style, models::mail::MailHitNavigator& navigator,
                           state::GlobalStateViewModel& gs, std::string externalId,
                           trovix::mail::MailHitSection section, std::optional<int> currentMark,
                           QWidget* parent = nullptr);
    ~MailAttachmentPageView() override;

    Phase phase() const { return phase_; }
    bool isLocating() const { return locating; }
    const std::optional<trovix::mail::MailAttachmentPage>& page() const { return page_; }
    /// "Page 2 of 5", after "name · " for a named attachment.
    static QString pageCaption(const trovix::mail::MailHitSection& section, int pageNumber, int pageCount);

Q_SIGNALS:
    /// The phase, the page or the locating flag changed.
    void changed();

private:
    void loadPage();
    void showState();

    const style::PimStyle& style;
    models::mail::MailHitNavigator& navigator;
    state::GlobalStateViewModel& gs;
    std::string externalId;
    trovix::mail::MailHitSection section;
    std::optional<int> currentMark;
    std::shared_ptr<MailAttachmentPageView*> lifetime;

    std::optional<trovix::mail::MailAttachmentPage> page_;
    Phase phase_ = Phase::loading;
    bool locating = false;

    QStackedLayout* stack;
    QWidget* loadingPage;
    QWidget* readyPage;
    QWidget* missingPage;
    QScrollArea* scroll;
    MailPageCanvas* canvas;
    QLabel* status;
    QLabel* caption;
};

} // namespace trovix::ui::mail
