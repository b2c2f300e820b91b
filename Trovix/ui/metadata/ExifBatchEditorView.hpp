#pragma once
// ExifBatchEditorView — the content of the batch metadata window: a
// toolbar (add files, the presets menu, "apply to all"), then a splitter
// with the file pane on the left (the count of files and the remove button,
// the table of files with each one's write status, the reason behind the
// selected file's status, the progress of a running save) and the field
// column on the right (BatchEditorSections).
//
// The view reads the model's metadata once it is first shown. Files dropped
// onto the window, or picked with the add button, go to the model, which
// keeps the supported images not listed yet (a folder is no image and is
// skipped). Saving writes every listed file through the model and then shows
// the alert with the number written and why the others were not (each
// reason with its number of files), "generalOkTitle" (the window stays with
// the statuses) and "Close". The presets menu saves the typed description
// as a preset (a window-modal sheet asks for its name) and applies stored
// ones; the store is the one shared by all editors. Main thread.

#include "Trovix/models/metadata/ExifBatchEditorViewModel.hpp"
#include "Trovix/ui/metadata/ExifEditorWindowController.hpp"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <vector>

class QDialog;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QTableView;
class QToolButton;
class QUrl;

namespace trovix::ui::metadata {

class BatchItemTableModel;

class ExifBatchEditorView : public QWidget {
    Q_OBJECT
public:
    /// `onClose` closes the window that holds the view.
    ExifBatchEditorView(const EditorContext& context, const std::vector<std::filesystem::path>& files,
                        std::function<void()> onClose, QWidget* parent = nullptr);
    ~ExifBatchEditorView() override;

    models::metadata::ExifBatchEditorViewModel& model() { return model_; }
    QTableView* fileTable() const { return table; }

    /// Hands the local files among `urls` to the model.
    void handleFileDrop(const QList<QUrl>& urls);
    /// Saves every listed file, then shows the result alert.
    void saveAll();
    /// Shows the sheet that names a new preset.
    void showSavePresetSheet();
    /// The last save's alert while it shows, else null.
    QMessageBox* saveResultAlert() const { return resultAlert; }
    /// The preset sheet while it shows, else null.
    QDialog* savePresetSheet() const { return presetSheet; }
    void closeWindow();

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QWidget* buildToolbar();
    QWidget* buildFilePane();
    void refresh();
    void fillPresetsMenu();
    void addFilesWithPanel();
    void removeSelectedItems();
    void showSaveResult(int written);

    const EditorContext context;
    models::metadata::ExifBatchEditorViewModel model_;
    std::function<void()> onClose;
    double fontSize = 13;
    bool loadStarted = false;
    BatchItemTableModel* tableModel = nullptr;
    QTableView* table = nullptr;
    QLabel* filesCount = nullptr;
    QLabel* statusReason = nullptr;
    QToolButton* removeButton = nullptr;
    QToolButton* addButton = nullptr;
    QToolButton* presetsButton = nullptr;
    QPushButton* applyButton = nullptr;
    QWidget* progressBlock = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* progressText = nullptr;
    QMessageBox* resultAlert = nullptr;
    QDialog* presetSheet = nullptr;
    std::size_t presetListener = 0;
};

} // namespace trovix::ui::metadata
