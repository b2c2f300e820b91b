#pragma once
// The application style for view tests: a fresh home, the settings store and
// the user's colour-set file in it, the colours of the built-in set (found
// next to the test programs) in the look asked for. Header only: tests that
// include it link the style module.

#include "Platform/Paths.hpp"
#include "TestSupport/TempHome.hpp"
#include "TrovixStyle/PimStyle.hpp"

namespace testsupport {

struct StyleInTempHome {
    explicit StyleInTempHome(ula::viewmodels::StyleTypes look = ula::viewmodels::StyleTypes::light) {
        style.applyStyle(look);
    }

    TempHome home;
    platform::SettingsStore settings{platform::paths::settingsFile()};
    trovix::style::PimStyle style{settings, home.scratch() / "defaultStyle.json"};
};

} // namespace testsupport
