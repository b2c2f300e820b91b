#pragma once
// The placeholders the detail pane shows in place of a page: each names the
// shown document, says why there is no page to show and offers what the user
// can still do. Their texts and symbols are found by objectName: "symbol"
// (with the property "symbolName"), "fileName", "message", "note", and the
// buttons by their titles. A secondary click anywhere on one opens the
// applications for the file and "Show in File Manager". Each follows the detail
// model's shown item and builds itself again when it changes.
//
//   DetailsNoPreviewView        the page view's "no picture" state
//   DetailsPdfLockedView        a password-protected PDF (or, rendered for
//                               an unsupported file, "not supported")
//   DetailsTryCloudService      an Office file while the remote conversion is
//                               off or its consent not current: offers to turn
//                               it on through the consent dialog
//   DetailsNotProcessedYetView  waiting for processing (pulsing symbol) or
//                               failed; a failed cloud conversion can be
//                               retried: the document is processed now and
//                               its stored state polled every 2 s, at most 150
//                               times, until it is complete or failed again
//
// Main thread.

#include "Trovix/models/detail/DetailsViewModel.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace trovix::style {
class PimStyle;
}
namespace trovix::indexing {
class CoreManagerData;
}
namespace trovix::state {
class GlobalStateViewModel;
}

namespace trovix::ui::detail {

class PlaceholderView : public QWidget {
    Q_OBJECT
public:
    /// The button titled `title`; null when there is none.
    QPushButton* button(const QString& title) const;

protected:
    PlaceholderView(const style::PimStyle& style, models::detail::DetailsViewModel& details, QWidget* parent);

    /// Builds the content for the shown item; called again whenever it or
    /// the style's secondary colour changes.
    virtual void render() = 0;
    /// Runs render() now and after every change of the shown item.
    void followItem();

    /// Empties the content; the adders below fill it from the top.
    void clear();
    QLabel* addSymbol(const char* name, int size);
    QLabel* addFileName(bool selectable);
    QLabel* addMessage(const QString& text, const char* objectName = "message");
    QPushButton* addButton(const QString& title, std::function<void()> action);
    /// "QuickLook": the global state toggles the preview of the shown file.
    void addQuickLookButton(state::GlobalStateViewModel& gs);
    /// "Show in File Manager": shows the file there.
    void addShowInFinderButton();

    void contextMenuEvent(QContextMenuEvent* event) override;

    const style::PimStyle& style;
    models::detail::DetailsViewModel& details;

private:
    QVBoxLayout* outer = nullptr;
    QWidget* content = nullptr;
    QVBoxLayout* column = nullptr;
    QVBoxLayout* buttons = nullptr;
};

class DetailsNoPreviewView : public PlaceholderView {
    Q_OBJECT
public:
    DetailsNoPreviewView(const style::PimStyle& style, state::GlobalStateViewModel& gs,
                         models::detail::DetailsViewModel& details, QWidget* parent = nullptr);

protected:
    void render() override;

private:
    state::GlobalStateViewModel& gs;
};

class DetailsPdfLockedView : public PlaceholderView {
    Q_OBJECT
public:
    DetailsPdfLockedView(const style::PimStyle& style, models::detail::DetailsViewModel& details,
                         QWidget* parent = nullptr);

protected:
    void render() override;
};

class DetailsTryCloudService : public PlaceholderView {
    Q_OBJECT
public:
    /// Shows the consent dialog of the Office conversion beside `anchor`.
    using ConsentPresenter = std::function<void(QWidget* anchor)>;
    /// Without a presenter the offer's button is disabled.
    DetailsTryCloudService(const style::PimStyle& style, models::detail::DetailsViewModel& details,
                           ConsentPresenter presenter, QWidget* parent = nullptr);

protected:
    void render() override;

private:
    ConsentPresenter presenter;
};

class DetailsNotProcessedYetView : public PlaceholderView {
    Q_OBJECT
public:
    static constexpr int retryPolls = 150;
    static constexpr double retryPollSeconds = 2;

    DetailsNotProcessedYetView(const style::PimStyle& style, state::GlobalStateViewModel& gs,
                               models::detail::DetailsViewModel& details, indexing::CoreManagerData& registry,
                               QWidget* parent = nullptr);
    ~DetailsNotProcessedYetView() override;

    /// Queues the shown document for the conversion again and watches it.
    void retryCloudProcessing();
    bool isRetrying() const { return retrying; }

protected:
    void render() override;

private:
    void schedulePoll(PimItem watched, int pollsLeft);
    void endRetry();

    state::GlobalStateViewModel& gs;
    indexing::CoreManagerData& registry;
    bool retrying = false;
    std::optional<std::uint64_t> pollTimer;
    // Polls hold a weak reference; they end with the view.
    std::shared_ptr<DetailsNotProcessedYetView*> lifetime;
};

} // namespace trovix::ui::detail
