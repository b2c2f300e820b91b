#pragma once
// The direct-contact sheet: the support line's availability, then either the
// result of a sent request (banner, the code grouped for reading, where the
// replies go) or the form (wish, phone for a callback with its error, name,
// message, the failure banner with a "Call" button, the privacy row), and the
// action row (Close on Escape; Send on Return while nothing was sent).
// Showing it reloads the availability. After a sent call request it opens the
// "tel:" address, after an appointment the booking page; every address goes
// through isOpenableDirectContactURL before it reaches the opener. Main thread.

#include "OrvDirectContact/DirectContactStore.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QButtonGroup;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace orv::models {
class DirectContactStoreModel;
}

namespace orv::ui {

class OrvButton;
class OrvLabel;

class DirectContactSheet : public QWidget {
public:
    using Opener = std::function<void(const std::string& url)>;

    /// `openURL` receives only addresses that pass isOpenableDirectContactURL;
    /// empty: the desktop's opener (xdg-open without a shell).
    DirectContactSheet(std::shared_ptr<DirectContactStore> store, std::function<void()> dismiss, Opener openURL = {},
                       QWidget* parent = nullptr);
    ~DirectContactSheet() override;

    /// The send button's title for the store's state.
    static std::string sendTitle(const DirectContactStore& store);
    /// A code of exactly 6 characters as "ABC 123"; any other unchanged.
    static std::string displayCode(const std::string& code);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void open(const std::optional<std::string>& url);
    void send();
    void scheduleRefresh();
    void refresh();

    std::shared_ptr<DirectContactStore> store;
    models::DirectContactStoreModel* model;
    std::function<void()> dismiss;
    Opener openURL;
    bool refreshPending = false;

    QWidget* statusLine = nullptr;
    QWidget* resultArea = nullptr;
    QWidget* formArea = nullptr;
    QButtonGroup* wishes = nullptr;
    QLineEdit* phone = nullptr;
    OrvLabel* phoneError = nullptr;
    OrvLabel* phoneHint = nullptr;
    QLineEdit* name = nullptr;
    QPlainTextEdit* message = nullptr;
    QWidget* failureArea = nullptr;
    OrvButton* sendButton = nullptr;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace orv::ui
