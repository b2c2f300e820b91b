#pragma once
// What the info panel shows of a document, and where the panel stands.
//
// infoPanelFacts reads the file system at every call (size, file dates): the
// panel rebuilds its content whenever the shown document changes. Texts that
// the panel localises are returned as their keys (the English text).
//
// restoredInfoPanelFrame, from the four "infoPanel..." settings:
//   (1) width 0 or missing: 340; height 0 or missing: 480, or the height the
//       content needs when that is more; then at most 600 x 800 and at least
//       280 x 300, and at most the screen's size;
//   (2) x and y both stored (numbers): that origin;
//   (3) otherwise 12 points right of the main window, vertically centred on
//       it; without a window centred on the screen; without a screen (200, 200);
//   (4) with a screen, the frame is moved into it as far as needed: a panel
//       beside a window that fills the screen stands at the screen's edge,
//       over the window, instead of off the screen.
//
// Any thread (pure, apart from the file-system reads).

#include "Platform/Clock.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <QRectF>

#include <optional>
#include <string>

namespace platform {
class SettingsStore;
}

namespace trovix::models::transcript {

inline constexpr double infoPanelDefaultWidth = 340;
inline constexpr double infoPanelDefaultHeight = 480;
inline constexpr double infoPanelMinWidth = 280;
inline constexpr double infoPanelMinHeight = 300;
inline constexpr double infoPanelMaxWidth = 600;
inline constexpr double infoPanelMaxHeight = 800;

enum class StatusColor { green, yellow, orange, red };

/// The status text key and dot colour of a processing state.
struct ProcessingStatus {
    const char* text;
    StatusColor color;
};
ProcessingStatus processingStatus(PimItemProcessingStates state);

struct InfoPanelFacts {
    std::string fileName;
    std::string folderPath;  ///< the parent folder of the file
    std::string typeText;    ///< upper-cased extension; "Document" (key) without one
    std::string sizeText;    ///< "—" for an empty or unreadable file
    std::string path;
    std::optional<platform::WallTime> created;        ///< from the file system
    std::optional<platform::WallTime> modified;       ///< from the file system
    std::optional<platform::WallTime> contentCreated; ///< none for the 1970 reference date
    std::int64_t pages = 0;
    ProcessingStatus status{"", StatusColor::yellow};
    bool showsImageMetadata = false; ///< an image type whose metadata is shown
};

InfoPanelFacts infoPanelFacts(const PimItem& item);

/// Byte counts in KB, MB or GB (decimal units): "12 KB", "3.4 MB", "1.25 GB".
std::string byteCountText(std::int64_t bytes);

/// The frame to show the panel at (see the file comment). `mainWindow` and
/// `screen` (its area for windows) are in screen coordinates;
/// `contentHeight` is the height the panel's content asks for (0: unknown).
QRectF restoredInfoPanelFrame(const platform::SettingsStore& settings, const std::optional<QRectF>& mainWindow,
                              const std::optional<QRectF>& screen, double contentHeight = 0);
/// Stores the frame under the four settings; a failure is logged.
void saveInfoPanelFrame(platform::SettingsStore& settings, const QRectF& frame);

} // namespace trovix::models::transcript
