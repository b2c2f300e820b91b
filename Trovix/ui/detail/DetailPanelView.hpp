#pragma once
// DetailPanelView — the detail pane of the main window: one content view for
// the item the detail model shows, replaced when another document is shown,
// when the shown document needs another kind of view (a placeholder becomes
// the page view when its processing completes), when the window enters or
// leaves the rules view, and when the Office-conversion switch changes:
//
//   no item; a search or date-header row     the empty state
//   the rules view                           nothing
//   a processed document                     the page view (DocumentView)
//   a locked PDF                             DetailsPdfLockedView
//   an Office file, conversion off or
//   its consent not current                  DetailsTryCloudService
//   any other document state                 DetailsNotProcessedYetView
//   a folder or the "back" row               the folder view
//   a mail                                   the mail view (setMailViewFactory),
//                                            else the empty state
//
// It also turns a plain press of the space bar anywhere in the application
// into a Quick Look request (quickLookTrigger), except while a sheet shows or
// a text field has the focus.
//
// Main thread. The models, the registry, the style and the settings must
// outlive the pane.

#include "Trovix/ui/detail/DetailRules.hpp"
#include "Trovix/ui/detail/DetailPlaceholders.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace platform {
class SettingsStore;
}

namespace trovix::models::detail {
class TranscriptSearchResultsViewModel;
}

namespace trovix::ui::detail {

class DocumentView;

class DetailPanelView : public QWidget {
    Q_OBJECT
public:
    using MailViewFactory = std::function<QWidget*(const PimItem& mail)>;

    DetailPanelView(state::GlobalStateViewModel& gs, models::detail::DetailsViewModel& details,
                    models::detail::TranscriptSearchResultsViewModel& transcript, indexing::CoreManagerData& registry,
                    const style::PimStyle& style, platform::SettingsStore& settings, QWidget* parent = nullptr);
    ~DetailPanelView() override;

    /// The consent dialog of the Office conversion, opened by the cloud offer.
    void setConsentPresenter(DetailsTryCloudService::ConsentPresenter presenter);
    /// The view of a mail item.
    void setMailViewFactory(MailViewFactory factory);

    /// Builds the content for the shown item now.
    void updateContent();
    /// What the content area shows.
    DetailContent currentContent() const { return shown; }
    /// The current content view; null for `nothing`.
    QWidget* contentView() const { return content; }
    DocumentView* documentView() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void itemChanged();
    void interfaceStateChanged();
    QWidget* buildContent(DetailContent kind);
    QWidget* emptyStateView();
    QWidget* folderView(const PimItem& folder);

    state::GlobalStateViewModel& gs;
    models::detail::DetailsViewModel& details;
    models::detail::TranscriptSearchResultsViewModel& transcript;
    indexing::CoreManagerData& registry;
    const style::PimStyle& style;
    platform::SettingsStore& settings;
    DetailsTryCloudService::ConsentPresenter consentPresenter;
    MailViewFactory mailViewFactory;

    QPointer<QWidget> content;
    std::vector<QPointer<QWidget>> retired; ///< replaced contents waiting for deletion
    DetailContent shown = DetailContent::nothing;
    std::optional<PimItem> shownItem; ///< the item the content was built for
    models::search::UserinterfaceStates lastUIState;
    std::uint64_t cloudListener = 0;
    std::shared_ptr<DetailPanelView*> lifetime;
};

} // namespace trovix::ui::detail
