#pragma once
// ExifEditorView — the content of a single-image metadata editor window:
// a header (thumbnail, file name and folder, the "modified" badge while
// there are changes), then "exifLoading", the load error with Close, or the
// six sections (camera, exposure, date and time, location, description,
// rating) in a scroll area, and a footer: the presets menu (save the
// description as a preset, apply one, delete one), the strip menu (remove
// the position, remove everything), the save error, Revert, Cancel and
// Save. Ctrl+S saves while Save is enabled; Escape closes, also with unsaved
// changes. A file whose type exiv2 can't write into shows everything
// disabled, no Save, and a note.
//
// Save writes through the model and closes the window once the write
// succeeded; a failure keeps it open with the error. A save that ends after
// the window was closed does nothing more. Main thread.

#include "Trovix/models/metadata/ExifEditorViewModel.hpp"
#include "Trovix/ui/metadata/ExifEditorWindowController.hpp"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace trovix::ui::metadata {

class ExifEditorView : public QWidget {
    Q_OBJECT
public:
    /// `onClose` closes the window that holds the view.
    ExifEditorView(const EditorContext& context, const std::filesystem::path& fileUrl, std::function<void()> onClose,
                   QWidget* parent = nullptr);
    ~ExifEditorView() override;

    /// Loads the file's metadata and the thumbnail.
    void start();
    void close();
    models::metadata::ExifEditorViewModel& model() { return model_; }
    bool isReadOnly() const { return readOnly; }

    /// Saves the description of the working copy as a preset named `name`
    /// (trimmed); nothing for a blank name. What the preset dialog's Save does.
    void saveNewPreset(const QString& name);

private:
    void refresh();
    void fillPresetsMenu();
    void showPresetDialog();
    QWidget* buildHeader();
    QWidget* buildFooter();
    QWidget* buildSections();

    const EditorContext context;
    models::metadata::ExifEditorViewModel model_;
    std::function<void()> onClose;
    bool readOnly = false;
    double fontSize = 13;
    QLabel* thumbnail = nullptr;
    QWidget* badge = nullptr;
    QStackedWidget* content = nullptr;
    QLabel* loadError = nullptr;
    QLabel* saveError = nullptr;
    QPushButton* revert = nullptr;
    QPushButton* save = nullptr;
    QToolButton* presets = nullptr;
    std::vector<QWidget*> sections;
    std::size_t presetListener = 0;
};

} // namespace trovix::ui::metadata
