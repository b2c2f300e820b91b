/*
 * Opens the metadata editor windows and finds them again: one window for each file path, and a
 * single one for the batch editor. Both kinds are top-level widgets that delete themselves on
 * closing, so they are remembered through QPointer, which turns null by itself. A second request
 * for something already open brings its window to the front instead of making another. The file
 * picker at the end supplies paths in the form the batch window takes.
 */
#include "Trovix/ui/metadata/ExifEditorWindowController.hpp"

#include "Trovix/metadata/ImageMetadata.hpp"
#include "Trovix/models/detail/LocalizedStringKey.hpp"
#include "Trovix/ui/metadata/ExifBatchEditorView.hpp"
#include "Trovix/ui/metadata/ExifEditorView.hpp"
#include "Trovix/ui/metadata/MetadataTexts.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include <map>

namespace trovix::ui::metadata {

namespace {

// The registry of single-image windows, shared by the functions below. Paths are compared as
// written and not resolved, so a/b.jpg and a/./b.jpg are two keys.
std::map<std::filesystem::path, QPointer<QWidget>>& openEditorWindows() {
    static std::map<std::filesystem::path, QPointer<QWidget>> windows;
    return windows;
}

void centreOnScreen(QWidget& window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The frame includes the title bar, whose size is known only once the window is shown;
        // show therefore calls this after bringToFront.
        QRect frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
}

void bringToFront(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
}

// The one batch window: it holds the batch editor and closes through it.
class BatchWindow : public QWidget {
public:
    BatchWindow(const EditorContext& context, const std::vector<std::filesystem::path>& files)
        : QWidget(nullptr, Qt::Window) {
        setObjectName("ExifBatchEditorWindow");
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(metadataText("exifBatchWindowTitle"));
        setMinimumSize(820, 640);
        resize(880, 700);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        QPointer<QWidget> guard(this);
        view = new ExifBatchEditorView(context, files, [guard] {
            if (guard) guard->close();
        });
        column->addWidget(view);
    }
    // Owned by the window as its child, so it may be used as long as the QPointer to the window is
    // not null.
    ExifBatchEditorView* view;
};

QPointer<BatchWindow>& batchWindow() {
    static QPointer<BatchWindow> window;
    return window;
}

} // namespace

void ExifEditorWindowController::show(const std::filesystem::path& fileUrl, const EditorContext& context) {
    auto& windows = openEditorWindows();
    // An open window keeps its edits, and the context passed in is not used for it. An entry whose
    // window is gone counts as not found and is overwritten below.
    if (const auto found = windows.find(fileUrl); found != windows.end() && found->second) {
        bringToFront(*found->second);
        return;
    }
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setObjectName("ExifEditorWindow");
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QString::fromStdString(fileUrl.filename().string()));
    window->setMinimumSize(560, 600);
    window->resize(620, 680);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<QWidget> guard(window);
    // The callback holds a guarded pointer, so a late call from the view after the window is gone
    // does nothing.
    auto* view = new ExifEditorView(context, fileUrl, [guard] {
        if (guard) guard->close();
    });
    layout->addWidget(view);
    windows[fileUrl] = window;
    // Runs however the window was closed. The entry goes if it is null or still means this window;
    // one that already holds another live window for the path stays. The captured pointer is only
    // compared, never followed.
    QObject::connect(window, &QObject::destroyed, [fileUrl, window] {
        auto& open = openEditorWindows();
        if (const auto it = open.find(fileUrl); it != open.end() && (!it->second || it->second.data() == window))
            open.erase(it);
    });
    bringToFront(*window);
    centreOnScreen(*window);
    // Comes last, so the window is already on the screen with its loading page while the file is
    // read.
    view->start();
}

QWidget* ExifEditorWindowController::window(const std::filesystem::path& fileUrl) {
    const auto& windows = openEditorWindows();
    // Uses find and not the index operator, which would add an empty entry for a path that was
    // merely asked about.
    const auto found = windows.find(fileUrl);
    return found == windows.end() ? nullptr : found->second.data();
}

std::size_t ExifEditorWindowController::openCount() {
    std::size_t count = 0;
    // Entries with a null pointer are skipped, so the count is of living windows and not of map
    // entries.
    for (const auto& [url, window] : openEditorWindows()) count += window ? 1 : 0;
    return count;
}

void ExifBatchEditorWindowController::show(const std::vector<std::filesystem::path>& fileUrls,
                                           const EditorContext& context) {
    std::vector<std::filesystem::path> kept;
    // The file name alone decides, the file is not opened. If nothing is left, no window is opened
    // and an existing one is not raised either.
    for (const auto& url : fileUrls)
        if (trovix::metadata::ImageMetadata::hasSupportedExtension(url.filename().string())) kept.push_back(url);
    if (kept.empty()) return;
    auto& window = batchWindow();
    if (window) {
        bringToFront(*window);
        // The files join those already listed, and the open window goes on with the context it was
        // created with.
        window->view->model().addFiles(kept);
        return;
    }
    window = new BatchWindow(context, kept);
    bringToFront(*window);
    centreOnScreen(*window);
}

QWidget* ExifBatchEditorWindowController::window() {
    return batchWindow().data();
}

std::vector<std::filesystem::path> ExifBatchEditorWindowController::files() {
    std::vector<std::filesystem::path> listed;
    // Without a batch window the list is empty.
    if (batchWindow())
        for (const auto& item : batchWindow()->view->model().items()) listed.push_back(item.url);
    return listed;
}

std::vector<std::filesystem::path> ExifBatchEditorWindowController::pickImageFiles(QWidget* parent,
                                                                                 const QString& title) {
    QStringList patterns;
    for (const auto& extension : trovix::metadata::ImageMetadata::supportedExtensions())
        patterns << "*." + QString::fromStdString(extension) << "*." + QString::fromStdString(extension).toUpper();
    patterns.sort();
    const QString images = models::detail::LocalizedStringKey("Images").localizedText();
    std::vector<std::filesystem::path> files;
    // A cancelled dialog returns no names, so the result is empty, and the batch show above does
    // nothing with an empty list.
    for (const auto& file : QFileDialog::getOpenFileNames(parent, title, {}, images + " (" + patterns.join(' ') + ")"))
        files.emplace_back(file.toStdString());
    return files;
}

} // namespace trovix::ui::metadata
