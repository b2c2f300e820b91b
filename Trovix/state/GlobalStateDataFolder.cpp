// The global state's report of an index that can't be written: the engine's
// retry passes write the waiting documents once it can be again; the user
// learns it once per episode, because search goes on as if nothing happened.
#include "Trovix/state/GlobalStateViewModel.hpp"

namespace trovix::shell {

namespace {

indexing::RootFolderAlert dataFolderAlert() {
    return {indexing::RootFolderAlertStyle::warning,
            {"Trovix can't save its index", std::nullopt},
            {"The data folder can't be written (it is read-only, full or not permitted). Search works as before; new "
             "and changed documents wait and are indexed as soon as the folder can be written again.",
             std::nullopt},
            {"OK"},
            std::nullopt};
}

} // namespace

void GlobalStateViewModel::setDataFolderWritable(bool writable) {
    if (writable == dataFolderWritable_) return;
    dataFolderWritable_ = writable;
    if (writable) dataFolderAlertShown = false; // a later episode is told again
    Q_EMIT dataFolderWritableChanged();
    showDataFolderAlertIfDue();
}

void GlobalStateViewModel::showDataFolderAlertIfDue() {
    if (dataFolderWritable_ || dataFolderAlertShown || !views) return;
    dataFolderAlertShown = true;
    views->showAlert(dataFolderAlert());
}

} // namespace trovix::shell
