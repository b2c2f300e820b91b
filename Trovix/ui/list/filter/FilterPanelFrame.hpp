#pragma once
// Where the filter panel window appears and how big it is.
//
// The frame is stored under "filterPanelXKey", "filterPanelYKey" (the top
// left corner in screen coordinates), "filterPanelWidthKey" and
// "filterPanelHeightKey". A stored corner counts only when both coordinates
// are stored numbers; it is used as it stands. A stored size of 0 (or none)
// means 560 x 320; a size is kept within 320 x 200 ... 800 x 600. Without a
// stored corner the panel is centred under the anchor (the filter button),
// its top 4 pixels below it; without an anchor it is centred on the screen;
// without a screen its corner is 200, 200.

#include <QRect>

#include <optional>

namespace platform {
class SettingsStore;
}

namespace trovix::ui::list {

struct StoredPanelFrame {
    std::optional<double> x;
    std::optional<double> y;
    double width = 0;
    double height = 0;

    static StoredPanelFrame read(const platform::SettingsStore& settings);
    friend bool operator==(const StoredPanelFrame&, const StoredPanelFrame&) = default;
};

inline constexpr QSize filterPanelDefaultSize{560, 320};
inline constexpr QSize filterPanelMinSize{320, 200};
inline constexpr QSize filterPanelMaxSize{800, 600};

/// The panel's frame in screen coordinates. `anchor` is the button's
/// rectangle on the screen, `screen` the available area of its screen.
QRect filterPanelFrame(const StoredPanelFrame& stored, const std::optional<QRect>& anchor,
                       const std::optional<QRect>& screen);

/// Stores `frame` under the four keys; a store that cannot be written logs it.
void storeFilterPanelFrame(platform::SettingsStore& settings, const QRect& frame);

} // namespace trovix::ui::list
