#pragma once
// The info panel: a small floating tool window with the facts of the document
// the detail pane shows (icon, name, folder; type, size, path; file dates and
// content date; pages and processing state) and four actions (show in the
// file manager, open, copy the path, open with another application).
//
// InfoPanelView follows the detail model's item and rebuilds at every change
// (the file facts are read then); for an image file it shows the image
// metadata section under the content facts. InfoPanelController owns the one panel:
// toggle() hides a visible panel (saving its frame) or shows it at the
// restored frame without taking the focus, on the main window's screen and
// first as tall as its content; every move, resize and close saves the frame
// under the four "infoPanel..." settings. Escape in the panel hides it.
//
// Main thread.

#include "Platform/SettingsStore.hpp"
#include "Trovix/models/detail/DetailsViewModel.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace trovix::ui::metadata {
class ImageMetadataSection;
}

namespace trovix::ui::transcript {

class InfoPanelView : public QWidget {
    Q_OBJECT
public:
    /// `style`, `settings` and `details` must outlive the view.
    InfoPanelView(const style::PimStyle& style, platform::SettingsStore& settings,
                  models::detail::DetailsViewModel& details, QWidget* parent = nullptr);

    /// Builds the content for the detail model's item now.
    void rebuild();
    /// The height the content needs to show without scrolling.
    int contentHeight() const;

private:
    void addRow(QVBoxLayout* section, const QString& label, const QString& value, bool selectable = false);
    QVBoxLayout* addSection(const QString& title);

    const style::PimStyle& style;
    platform::SettingsStore& settings;
    models::detail::DetailsViewModel& details;
    QScrollArea* scroll;
    QWidget* content = nullptr;
    // Kept across rebuilds (its read drops results for files shown before).
    metadata::ImageMetadataSection* metadataSection;
    double fontSize = 13;
};

class InfoPanelController : public QObject {
    Q_OBJECT
public:
    /// `mainWindow` (may be null) places the panel the first time and is its
    /// parent window. Everything given must outlive the controller.
    InfoPanelController(const style::PimStyle& style, platform::SettingsStore& settings,
                        models::detail::DetailsViewModel& details, QWidget* mainWindow);
    ~InfoPanelController() override;

    void toggle();
    /// The panel, null before the first toggle.
    QWidget* panel() const { return panel_; }
    QRectF restoredFrame() const;
    void saveFrame();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createPanel();

    const style::PimStyle& style;
    platform::SettingsStore& settings;
    models::detail::DetailsViewModel& details;
    QWidget* mainWindow;
    QWidget* panel_ = nullptr;
};

} // namespace trovix::ui::transcript
