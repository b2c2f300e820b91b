#pragma once
// The six sections of the single-image editor, each an ExifEditorGroup whose
// controls read the model's working copy and write it through the rules of
// EditorBindings.hpp at every keystroke (a field that has the focus is not
// rewritten under the typing; it shows the stored value again when left):
//   camera (make, model, software; lens make, model, focal length and its
//   35 mm value), exposure (ISO, aperture, shutter, bias), date and time
//   (three dates with "Set date" and clear, the ±24 h shift of all dates),
//   location (latitude, longitude, altitude, remove; a position view with a
//   marker on a plain grid and the link to a web map), description (IPTC
//   texts, keywords as chips), rating (clear and five stars, colour label).
// Main thread.

#include "Platform/SettingsStore.hpp"
#include "Trovix/models/metadata/ExifEditorViewModel.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

#include <optional>
#include <vector>

namespace trovix::ui::metadata {

/// The sections in their order; they live as long as their parent.
std::vector<QWidget*> makeEditorSections(const style::PimStyle& style, platform::SettingsStore& settings,
                                         models::metadata::ExifEditorViewModel& model, double fontSize);

/// The position the location section shows: a marker at the coordinates on
/// a grid of degrees, the coordinates written under it.
class PositionView : public QWidget {
public:
    PositionView(const style::PimStyle& style, QWidget* parent = nullptr);
    void setPosition(double latitude, double longitude);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const style::PimStyle& style;
    double latitude = 0, longitude = 0;
};

} // namespace trovix::ui::metadata
