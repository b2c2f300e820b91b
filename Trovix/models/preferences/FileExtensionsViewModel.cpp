/*
 * Keeps the excluded extensions in memory and remembers the selection by entry id, not by
 * position, so it still names the same entry when others before it are erased. Positions handed in
 * are checked against the list's size, and one out of range changes nothing. The field setters
 * also return early when the value is the same, so listChanged() goes out only for a real
 * difference.
 */
#include "Trovix/models/preferences/FileExtensionsViewModel.hpp"

namespace trovix::models::preferences {

FileExtensionsViewModel::FileExtensionsViewModel(QObject* parent)
    : QObject(parent), list(loadExcludedFileExtensions()) {}

std::optional<std::size_t> FileExtensionsViewModel::selectedPosition() const {
    if (!selected) return std::nullopt;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].id == *selected) return i;
    return std::nullopt;
}

void FileExtensionsViewModel::addExtension() {
    ExcludedFileExtension entry;
    list.push_back(entry);
    saveExcludedFileExtensions(list);
    // push_back() copied the entry, so entry.id here is also the id of the one now in the list.
    selected = entry.id;
    Q_EMIT listChanged();
    Q_EMIT selectionChanged();
}

// The selection keeps the removed entry's id. selectedPosition() then finds no match, so a second
// call stops at the position check without erasing or saving.
void FileExtensionsViewModel::removeSelectedExtension() {
    const auto position = selectedPosition();
    if (!position) return;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*position));
    saveExcludedFileExtensions(list);
    Q_EMIT listChanged();
}

void FileExtensionsViewModel::saveExtensions() {
    saveExcludedFileExtensions(list);
}

void FileExtensionsViewModel::selectExtension(std::size_t position) {
    if (position >= list.size()) return;
    selected = list[position].id;
    Q_EMIT selectionChanged();
}

void FileExtensionsViewModel::setExtensionName(std::size_t position, const std::string& name) {
    if (position >= list.size() || list[position].extensionName == name) return;
    list[position].extensionName = name;
    Q_EMIT listChanged();
}

void FileExtensionsViewModel::setInfo(std::size_t position, const std::string& info) {
    if (position >= list.size() || list[position].info == info) return;
    list[position].info = info;
    Q_EMIT listChanged();
}

void FileExtensionsViewModel::setToggled(std::size_t position, bool on) {
    if (position >= list.size() || list[position].isToggled == on) return;
    list[position].isToggled = on;
    Q_EMIT listChanged();
}

} // namespace trovix::models::preferences
