/*
 * Reads the stored numbers, works out the window rectangle from them, the anchor and the screen,
 * and writes a rectangle back to the settings. The placement works on plain values and touches
 * neither settings nor widgets. It settles the size before the corner, because centring needs the
 * final width and height.
 */
#include "Trovix/ui/list/filter/FilterPanelFrame.hpp"

#include "Platform/SettingsStore.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/Log.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace trovix::ui::list {

namespace {

// A missing key and a value that is not a number both come back empty, so neither can pass for a
// coordinate of 0.
std::optional<double> storedNumber(const platform::SettingsStore& settings, const char* key) {
    const auto value = settings.value(key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// Only exactly 0 takes the fallback; any other number is clamped, so a width of 1000 gives 800 and
// -50 gives 320. Clamping before rounding keeps a huge stored number from overflowing int.
int clampedSide(double stored, int fallback, int minimum, int maximum) {
    const double side = stored == 0 ? fallback : stored;
    return static_cast<int>(std::lround(std::max<double>(std::min<double>(side, maximum), minimum)));
}

} // namespace

StoredPanelFrame StoredPanelFrame::read(const platform::SettingsStore& settings) {
    return {storedNumber(settings, SettingsKeys::filterPanelXKey), storedNumber(settings, SettingsKeys::filterPanelYKey),
            settings.doubleValue(SettingsKeys::filterPanelWidthKey, 0),
            settings.doubleValue(SettingsKeys::filterPanelHeightKey, 0)};
}

QRect filterPanelFrame(const StoredPanelFrame& stored, const std::optional<QRect>& anchor,
                       const std::optional<QRect>& screen) {
    const int width = clampedSide(stored.width, filterPanelDefaultSize.width(), filterPanelMinSize.width(),
                                  filterPanelMaxSize.width());
    const int height = clampedSide(stored.height, filterPanelDefaultSize.height(), filterPanelMinSize.height(),
                                   filterPanelMaxSize.height());
    if (stored.x && stored.y)
        return {static_cast<int>(std::lround(*stored.x)), static_cast<int>(std::lround(*stored.y)), width, height};
    // For an anchor at 500, 30 of 40 x 20 and a panel 560 wide, the middle is 520, so the corner
    // is 240, 54.
    if (anchor) {
        const double midX = anchor->x() + anchor->width() / 2.0;
        return {static_cast<int>(std::lround(midX - width * 0.5)), anchor->y() + anchor->height() + 4, width, height};
    }
    if (screen) {
        const double midX = screen->x() + screen->width() / 2.0;
        const double midY = screen->y() + screen->height() / 2.0;
        return {static_cast<int>(std::lround(midX - width * 0.5)), static_cast<int>(std::lround(midY - height * 0.5)),
                width, height};
    }
    return {200, 200, width, height};
}

// The first SettingsError ends the writing, so the keys after it keep their former values; the
// caller is not told.
void storeFilterPanelFrame(platform::SettingsStore& settings, const QRect& frame) {
    try {
        settings.set(SettingsKeys::filterPanelXKey, frame.x());
        settings.set(SettingsKeys::filterPanelYKey, frame.y());
        settings.set(SettingsKeys::filterPanelWidthKey, frame.width());
        settings.set(SettingsKeys::filterPanelHeightKey, frame.height());
    } catch (const platform::SettingsError& error) {
        ula::logMessage(std::string("[FilterPanel] frame not stored: ") + error.what());
    }
}

} // namespace trovix::ui::list
