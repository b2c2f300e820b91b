#pragma once
// The preview window: our own stand-in for a system preview panel. It shows
// the first page of the document in the detail pane, drawn by the detail
// pane's own image loader (memory cache, stored page images, the image file,
// the PDF page), which loads on a thread of its own; with no document it
// shows a placeholder picture of the application's icon.
//
// QLCoordinator::previewItemUrl(): the file to preview — quickLookPreviewUrl
// when set, else "quicklook_placeholder.png" in the application-support
// folder, written on the first request that finds it missing (a failure is
// printed and the next request tries again; the URL is returned all the same).
//
// QuickLookPanel::toggle() is the answer to the global state's
// quickLookTrigger: a visible window closes (the URL stays as it was);
// otherwise quickLookPreviewUrl becomes the file of the detail pane's item
// (none without one) and the window opens centred over its parent window.
// A mail has no file to draw: the window shows what the detail pane shows of
// it instead, titled with its subject: sender, recipients, date and mailbox,
// and its text (cut like the pane's), read from the mail index or the Mail
// folder on a thread of its own. Main thread.

#include "Trovix/models/detail/DetailsImageLoaderAsync.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>

class QLabel;
class QStackedLayout;

namespace ula::views {
class OutsideTextView;
}

namespace trovix::ui::list {

/// The file the preview window shows; none: the placeholder.
extern std::optional<std::filesystem::path> quickLookPreviewUrl;

class QLCoordinator {
public:
    static std::filesystem::path placeholderUrl();
    static std::filesystem::path previewItemUrl();
};

class QuickLookPanel : public QWidget {
    Q_OBJECT
public:
    /// `loader` must outlive the window.
    explicit QuickLookPanel(models::detail::DetailsImageLoaderAsync& loader, QWidget* parent = nullptr);
    ~QuickLookPanel() override;

    /// Closes a visible window; else previews `item` (the detail pane's).
    void toggle(const std::optional<PimItem>& item);
    /// The picture shown now (null while loading).
    QImage shownImage() const;
    /// The mail's text shown now (empty while loading and for documents).
    QString shownText() const;

Q_SIGNALS:
    /// The picture for the current preview arrived.
    void imageShown();
    /// The text of the mail being previewed arrived.
    void textShown();

private:
    void preview(const std::optional<PimItem>& item);
    void previewMail(const PimItem& mail, int current);
    void setImage(const QImage& image);

    models::detail::DetailsImageLoaderAsync& loader;
    QStackedLayout* pages;
    QLabel* picture;
    ula::views::OutsideTextView* mailText;
    QImage image;
    std::shared_ptr<int> generation = std::make_shared<int>(0);
};

} // namespace trovix::ui::list
