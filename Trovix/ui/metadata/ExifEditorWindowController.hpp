#pragma once
// The metadata editor windows. ExifEditorWindowController keeps one
// top-level window per file (URL equality: two spellings of one path are two
// windows): show() opens it (620 × 680, centred on the screen) or raises the
// open one without moving it or reading the file again. Closing the window
// (its close button, Cancel, Escape, a successful save) forgets it; the next
// show() builds a new one.
//
// ExifBatchEditorWindowController keeps the one batch window, which holds
// ExifBatchEditorView: show() keeps the files of a supported extension,
// opens the window for them (880 × 700, centred) or raises the open one and
// hands it the files it doesn't list yet. Closing the window (its close
// button, the result alert's Close) forgets it. Main thread.

#include "Platform/SettingsStore.hpp"
#include "Trovix/metadata/MetadataPresetStore.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

#include <filesystem>
#include <vector>

namespace trovix::ui::metadata {

/// What every editor window uses; all of it must outlive the windows.
struct EditorContext {
    const style::PimStyle& style;
    platform::SettingsStore& settings;
    trovix::metadata::MetadataPresetStore& presets;
};

class ExifEditorWindowController {
public:
    static void show(const std::filesystem::path& fileUrl, const EditorContext& context);
    /// The open window of `fileUrl`, null when there is none.
    static QWidget* window(const std::filesystem::path& fileUrl);
    /// The number of open editor windows.
    static std::size_t openCount();
};

class ExifBatchEditorWindowController {
public:
    static void show(const std::vector<std::filesystem::path>& fileUrls, const EditorContext& context);
    /// The open batch window, or null.
    static QWidget* window();
    /// The files the open batch window lists, in order.
    static std::vector<std::filesystem::path> files();
    /// Asks for image files with the file dialog titled `title`: several at
    /// once, offered by their supported extensions in either letter case.
    /// Empty when cancelled.
    static std::vector<std::filesystem::path> pickImageFiles(QWidget* parent, const QString& title);
};

} // namespace trovix::ui::metadata
