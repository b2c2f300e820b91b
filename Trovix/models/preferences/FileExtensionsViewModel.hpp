#pragma once
// FileExtensionsViewModel: the excluded-extensions sheet's state. It loads
// the global list when made and writes the whole list back after Add, after
// a removal and whenever the sheet saves (when the detail card goes away);
// edits of an entry's fields stay in memory until then. The file holds the
// normalised names, the sheet keeps showing them as typed. Folders' own
// copies are never touched. Main thread.

#include "TrovixGlobal/ExcludedFileExtensions.hpp"

#include <QObject>

#include <optional>
#include <string>
#include <vector>

namespace trovix::models::preferences {

class FileExtensionsViewModel : public QObject {
    Q_OBJECT
public:
    explicit FileExtensionsViewModel(QObject* parent = nullptr);

    const std::vector<ExcludedFileExtension>& fileExtensions() const { return list; }
    /// The identity of the selected entry (it may have been removed since).
    const std::optional<ula::Uuid>& selectedIndex() const { return selected; }
    /// The position of the entry the selection names; none when it names no entry.
    std::optional<std::size_t> selectedPosition() const;

    /// Appends an empty, switched-on entry, saves, and selects it.
    void addExtension();
    /// Removes the selected entry and saves; nothing without one.
    void removeSelectedExtension();
    void saveExtensions();
    void selectExtension(std::size_t position);

    /// Edits of the entry at `position`, in memory only.
    void setExtensionName(std::size_t position, const std::string& name);
    void setInfo(std::size_t position, const std::string& info);
    void setToggled(std::size_t position, bool on);

Q_SIGNALS:
    /// Entries were added, removed or edited.
    void listChanged();
    void selectionChanged();

private:
    std::vector<ExcludedFileExtension> list;
    std::optional<ula::Uuid> selected;
};

} // namespace trovix::models::preferences
