#pragma once
// What the fuzz targets of files and services share: the first byte of an
// input picks the reader of the rest, a failed rule aborts (libFuzzer keeps
// the input), a fixed "now" for the readers that ask, and every file the
// readers touch lies in a scratch folder of this process, in memory where the
// system offers it, with HOME and XDG_* pointing into it before the first
// input. Fuzzed inputs fail by the million: the readers' log lines are
// dropped (this logMessage stands in for the application's, whose file and
// system log stay untouched), and so is what they print on standard output.
#include "Platform/Clock.hpp"
#include "UlaTools/Log.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fuzzsupport {

inline void check(bool holds) {
    if (!holds) std::abort();
}

/// A reader of the input after its first byte.
using Reader = void (*)(std::string_view bytes);

/// Runs the reader the first byte picks (modulo their number) on the rest.
template <std::size_t N> int readWithPicked(const Reader (&readers)[N], const std::uint8_t* data, std::size_t size) {
    if (size > 0) readers[data[0] % N](std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
}

inline const platform::WallTime fixedNow{std::chrono::seconds(1'800'000'000)};

inline const std::filesystem::path& scratch() {
    static const std::filesystem::path folder = [] {
        const std::filesystem::path memory("/dev/shm");
        const auto base = std::filesystem::is_directory(memory) ? memory : std::filesystem::temp_directory_path();
        auto path = base / ("trovix-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

inline std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// An empty folder `name` in the scratch folder.
inline std::filesystem::path freshFolder(const std::string& name) {
    const auto folder = scratch() / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

} // namespace fuzzsupport

void ula::logMessage(std::string_view) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto home = fuzzsupport::scratch() / "home";
    for (const auto& [variable, folder] : {std::pair{"HOME", ""},
                                           {"XDG_CONFIG_HOME", ".config"},
                                           {"XDG_DATA_HOME", ".local/share"},
                                           {"XDG_STATE_HOME", ".local/state"},
                                           {"XDG_CACHE_HOME", ".cache"}}) {
        std::filesystem::create_directories(home / folder);
        setenv(variable, (home / folder).c_str(), 1);
    }
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(fuzzsupport::scratch(), ignored);
    });
    return 0;
}
