/*
 * Passes what the transcript blocks, the duplicates scan and the drops ask for through their host
 * interfaces on to the one global state model. Alerts and window activation go to Qt directly.
 * followNewBlocks runs the other way and carries a signal of the global state into the blocks
 * model.
 */
#include "Trovix/ui/transcript/GlobalStateHosts.hpp"

#include "Trovix/ui/transcript/internal/Texts.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

namespace trovix::ui::transcript {

namespace {

/// English texts of the alert keys that are names.
QString alertText(const std::string& key) {
    if (key == "instructionSelectFolder")
        return localizedOr(key.c_str(), "Drop a single folder here to add it as a searchable folder.");
    if (key == "generalHintTitle") return localizedOr(key.c_str(), "Note");
    if (key == "aiFolderOnlyAcceptsDrops")
        return localizedOr(key.c_str(), "Only AI folders take dropped files and folders.");
    // Other keys are looked up without an English text given here, so a new key that is a name
    // needs a branch above.
    return localized(key.c_str());
}

} // namespace

bool GlobalStateHosts::isBlockListShown() const {
    return gs.transcriptVisibleType() == state::TranscriptVisibleTypes::split;
}

void GlobalStateHosts::showBlockList() {
    gs.setTranscriptVisibleType(state::TranscriptVisibleTypes::split);
}

void GlobalStateHosts::selectDetailsItem(const std::optional<PimItem>& item) {
    gs.selectDetailsItem(item);
}

void GlobalStateHosts::focusListView() {
    if (gs.focusedField() != models::search::FocusedField::listView) gs.setFocusedField(models::search::FocusedField::listView);
}

void GlobalStateHosts::setAddingFolder(bool adding) {
    gs.setAddingFolder(adding);
}

void GlobalStateHosts::addRootFolder(const std::filesystem::path& folder) {
    gs.registerRootFolder(folder, indexing::RootFolderTypes::searchableFolder);
}

void GlobalStateHosts::showAlert(const models::drops::DropAlert& alert) {
    // NoButton leaves out the standard buttons, so the one added below with the alert's own text
    // stands alone.
    QMessageBox box(QMessageBox::Information, alertText(alert.title), alertText(alert.message), QMessageBox::NoButton,
                    QApplication::activeWindow());
    box.addButton(alertText(alert.button), QMessageBox::AcceptRole);
    // Runs a nested event loop, so the caller goes on only after the box is closed.
    box.exec();
}

void GlobalStateHosts::activateApplication() {
    QWidget* window = QApplication::activeWindow();
    // An active window wins; without one, the first visible top-level window is taken, as nothing
    // is assigned once window is set.
    for (QWidget* candidate : QApplication::topLevelWidgets())
        if (!window && candidate->isWindow() && candidate->isVisible()) window = candidate;
    if (!window) return;
    window->raise();
    window->activateWindow();
}

void followNewBlocks(state::GlobalStateViewModel& gs, models::transcript::TranscriptOcrItemsViewModel& model) {
    // With model as the context object, Qt drops the connection when model is destroyed, and the
    // captured reference is not used after that.
    QObject::connect(&gs, &state::GlobalStateViewModel::addTranscriptOcrItemSearchSubject, &model,
                     [&model](const models::transcript::TranscriptOcrItem& item) { model.blockArrived(item); });
}

} // namespace trovix::ui::transcript
