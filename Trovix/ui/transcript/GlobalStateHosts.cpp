#include "Trovix/ui/transcript/GlobalStateHosts.hpp"

#include "Trovix/ui/detail/model/LocalizedStringKey.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

namespace trovix::ui::transcript {

namespace {
QString localized(const std::string& key) {
    return detail::LocalizedStringKey(QString::fromStdString(key)).localizedText();
}
} // namespace

bool GlobalStateHosts::isBlockListShown() const {
    return gs.transcriptVisibleType() == shell::TranscriptVisibleTypes::split;
}

void GlobalStateHosts::showBlockList() {
    gs.setTranscriptVisibleType(shell::TranscriptVisibleTypes::split);
}

void GlobalStateHosts::selectDetailsItem(const std::optional<PimItem>& item) {
    gs.selectDetailsItem(item);
}

void GlobalStateHosts::focusListView() {
    if (gs.focusedField() != search::FocusedField::listView) gs.setFocusedField(search::FocusedField::listView);
}

void GlobalStateHosts::setAddingFolder(bool adding) {
    gs.setAddingFolder(adding);
}

void GlobalStateHosts::addRootFolder(const std::filesystem::path& folder) {
    gs.registerRootFolder(folder, indexing::RootFolderTypes::searchableFolder);
}

void GlobalStateHosts::showAlert(const DropAlert& alert) {
    QMessageBox box(QMessageBox::Information, localized(alert.title), localized(alert.message), QMessageBox::NoButton,
                    QApplication::activeWindow());
    box.addButton(localized(alert.button), QMessageBox::AcceptRole);
    box.exec();
}

void GlobalStateHosts::activateApplication() {
    QWidget* window = QApplication::activeWindow();
    for (QWidget* candidate : QApplication::topLevelWidgets())
        if (!window && candidate->isWindow() && candidate->isVisible()) window = candidate;
    if (!window) return;
    window->raise();
    window->activateWindow();
}

void followNewBlocks(shell::GlobalStateViewModel& gs, TranscriptOcrItemsViewModel& model) {
    QObject::connect(&gs, &shell::GlobalStateViewModel::addTranscriptOcrItemSearchSubject, &model,
                     [&model](const shell::TranscriptOcrItem& item) { model.blockArrived(item); });
}

} // namespace trovix::ui::transcript
