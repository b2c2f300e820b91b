// The main() of every test executable. Text is laid out in the fonts that
// scripts/install-deps installs, whatever the machine prefers (a machine whose
// fontconfig matches "sans-serif" with another family wraps and measures text
// otherwise): a fontconfig file of this process's own, on top of the system's,
// binds the generic families to DejaVu, unless the caller chose a
// FONTCONFIG_FILE. Programs the tests start inherit it. After the tests have
// run, the process-wide workers (the shared scheduler, pools, queues, servers
// and background threads) are stopped and joined, so nothing runs on while the
// static destructors do.
#include "Platform/Shutdown.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

void pinGenericFontFamilies() {
    if (const char* chosen = std::getenv("FONTCONFIG_FILE"); chosen && *chosen) return;
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("trovix-fonts-" + std::to_string(::getpid()) + ".conf");
    std::ofstream out(file);
    // Before the system's rules, which put their preferred families in front
    // of a generic one: a request whose first family is generic gets DejaVu
    // first; one that names a family (Helvetica, say) is left to them.
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n";
    for (const auto& [generic, family] : {std::pair{"sans-serif", "DejaVu Sans"}, std::pair{"Sans", "DejaVu Sans"},
                                          std::pair{"Sans Serif", "DejaVu Sans"}, std::pair{"serif", "DejaVu Serif"},
                                          std::pair{"monospace", "DejaVu Sans Mono"}})
        out << "  <match target=\"pattern\"><test qual=\"first\" name=\"family\"><string>" << generic
            << "</string></test><edit name=\"family\" mode=\"prepend_first\" binding=\"strong\"><string>"
            << family << "</string></edit></match>\n";
    out << "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n</fontconfig>\n";
    if (!out) return;
    ::setenv("FONTCONFIG_FILE", file.c_str(), 1);
    std::atexit([] { std::filesystem::remove(file); });
}

} // namespace

int main(int argc, char** argv) {
    pinGenericFontFamilies();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    platform::stopProcessWorkers();
    return result;
}
