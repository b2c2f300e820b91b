#pragma once
// Shared by the metadata tests: a fresh home with pictures in a scratch
// folder, and instants written as UTC dates.

#include "TestSupport/ImageFixtures.hpp"
#include "TestSupport/TempHome.hpp"
#include "Platform/Clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

namespace metadatatest {

inline platform::WallTime utcTime(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    using namespace std::chrono;
    return platform::WallTime(sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s));
}

class PictureFolder : public ::testing::Test {
protected:
    PictureFolder() { std::filesystem::create_directories(folder); }

    /// A picture named `name` in the folder holding `planted`.
    std::filesystem::path picture(const std::string& name, const std::vector<testsupport::PlantedValue>& planted = {}) {
        const auto file = folder / name;
        testsupport::writePicture(file);
        if (!planted.empty()) testsupport::plantMetadata(file, planted);
        return file;
    }

    /// The names in the folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    testsupport::TempHome home;
    const std::filesystem::path folder = home.scratch() / "Bilder";
};

} // namespace metadatatest
