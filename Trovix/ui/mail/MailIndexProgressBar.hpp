#pragma once
// MailIndexProgressBar — the strip above the mail list that says what the
// mail indexer is doing: "Scanning mail files…", "Indexing 1,000 of 1,200
// mails…", or, for 4 seconds after a pass that covered mails, "All 1,200
// mails indexed". Nothing otherwise (it takes no room). It only reads the
// indexer's published state and starts or stops nothing.
//
// follow() hears the indexer's changes on whatever thread makes them and
// takes the state on the main thread; the done row's 4 seconds run on the
// shared scheduler. Main thread.

#include "Trovix/mail/indexer/AppleMailIndexer.hpp"

#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

#include <memory>
#include <optional>

class QLabel;

namespace trovix::ui::mail {

class MailIndexProgressBar : public QWidget {
    Q_OBJECT
public:
    enum class Row { none, scanning, indexing, done };

    MailIndexProgressBar(const style::PimStyle& style, double fontSize, QWidget* parent = nullptr);
    ~MailIndexProgressBar() override;

    /// Shows `indexer`'s state now and after each of its changes; `indexer` must outlive the bar.
    void follow(trovix::mail::AppleMailIndexer& indexer);
    /// Shows `state` (the first call and later ones; a pass's end opens the done window).
    void showState(const trovix::mail::AppleMailIndexerState& state);

    Row row() const { return row_; }
    QString text() const;

private:
    void refresh();

    std::shared_ptr<MailIndexProgressBar*> lifetime;
    std::optional<trovix::mail::AppleMailIndexerState> state;
    bool doneWindowOpen = false;
    std::uint64_t doneWindow = 0; ///< counts the windows opened, so an old one's end is ignored
    Row row_ = Row::none;
    QWidget* strip;
    QLabel* indicator;
    QLabel* label;
    ula::EventSubject::Subscription subscription;
};

} // namespace trovix::ui::mail
