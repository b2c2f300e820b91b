// The global state's report of an index that can't be written: the engine's
// retry passes write the waiting documents once it can be again; the user
// learns it once per episode, because search goes on as if nothing happened
// — unless a folder's index can't be read whole meanwhile (a shard's
// write-ahead log without its index), whose searches are incomplete: that is
// told too, once per episode, and the alert never claims otherwise.
#include "Trovix/state/GlobalStateViewModel.hpp"

#include "Trovix/indexing/CoreManagerData.hpp"

namespace trovix::state {

namespace {

/// The folders as the alert names them: “name”, “name” …
std::string quotedNames(const std::vector<std::filesystem::path>& folders) {
    std::string names;
    for (const auto& folder : folders) {
        if (!names.empty()) names += ", ";
        names += "\u201C" + folder.filename().string() + "\u201D";
    }
    return names;
}

indexing::RootFolderAlert dataFolderAlert(const std::vector<std::filesystem::path>& unreadable) {
    indexing::RootFolderText text{
        "The data folder can't be written (it is read-only, full or not permitted). Search works as before; new "
        "and changed documents wait and are indexed as soon as the folder can be written again.",
        std::nullopt};
    if (unreadable.size() == 1)
        text = {"The data folder can't be written (it is read-only, full or not permitted). Part of the index of "
                "__magic_placeholder__ can't be read until it can be written again, so its searches are "
                "incomplete; new and changed documents wait and are indexed as soon as the folder can be written "
                "again.",
                quotedNames(unreadable)};
    else if (!unreadable.empty())
        text = {"The data folder can't be written (it is read-only, full or not permitted). Parts of the indexes of "
                "__magic_placeholder__ can't be read until it can be written again, so their searches are "
                "incomplete; new and changed documents wait and are indexed as soon as the folder can be written "
                "again.",
                quotedNames(unreadable)};
    return {indexing::RootFolderAlertStyle::warning,
            {"Trovix can't save its index", std::nullopt},
            std::move(text),
            {"OK"},
            std::nullopt};
}

} // namespace

void GlobalStateViewModel::setDataFolderWritable(bool writable) {
    if (writable != dataFolderWritable_) {
        dataFolderWritable_ = writable;
        if (writable) dataFolderAlertShown = DataFolderAlert::none; // a later episode is told again
        Q_EMIT dataFolderWritableChanged();
    }
    showDataFolderAlertIfDue();
}

void GlobalStateViewModel::showDataFolderAlertIfDue() {
    if (dataFolderWritable_ || !views) return;
    const auto unreadable = services.registry->foldersWithUnreadableIndex();
    const auto due = unreadable.empty() ? DataFolderAlert::writes : DataFolderAlert::incompleteSearches;
    if (dataFolderAlertShown >= due) return;
    dataFolderAlertShown = due;
    views->showAlert(dataFolderAlert(unreadable));
}

} // namespace trovix::state
