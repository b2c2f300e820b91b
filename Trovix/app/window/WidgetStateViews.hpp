#pragma once
// What the global state asks of the windows, with Qt Widgets: the folder
// chooser (a directory dialog on the main window), the folder registry's
// alerts, the result table's focus and the browser. Main thread; the
// chooser and runAlert block in their own event loop until answered.

#include "Trovix/state/GlobalStateViewModel.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace trovix::app::window {

class WidgetStateViews final : public state::GlobalStateViews {
public:
    /// `window` gives the dialogs' parent and the result list pane (either may be null).
    explicit WidgetStateViews(std::function<QWidget*()> window, std::function<QWidget*()> resultListPane);

    std::optional<std::filesystem::path> chooseFolder(const std::optional<std::filesystem::path>& startDirectory,
                                                      const std::optional<indexing::RootFolderText>& message) override;
    void showAlert(const indexing::RootFolderAlert& alert) override;
    int runAlert(const indexing::RootFolderAlert& alert) override;
    void focusResultTable() override;
    void openUrl(const std::string& url) override;

private:
    std::function<QWidget*()> window;
    std::function<QWidget*()> resultListPane;
};

} // namespace trovix::app::window
