// Ghostscript child process for EPS files — see GhostscriptRaster.hpp.
#include "Trovix/processing/internal/GhostscriptRaster.hpp"

#include "Platform/FreeName.hpp"
#include "Platform/Paths.hpp"
#include "Trovix/processing/internal/ChildProcess.hpp"
#include "Trovix/processing/internal/MagickImages.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace trovix::processing::internal {
namespace {

// The ull suffix makes the shift 64-bit: 2 << 30 is 2,147,483,648, one more than a 32-bit int
// holds.
constexpr unsigned long long ghostscriptMemoryLimit = 2ull << 30;   // 2 GiB address space
constexpr unsigned long long ghostscriptOutputLimit = 512ull << 20; // 512 MiB PNG at most
// Longer sides beyond this are scaled down while decoding Ghostscript's PNG.
constexpr int maxRasterSide = 8192;

/// A new folder "eps-<process>-<n>" of the private temporary folder; empty
/// when none could be made.
std::filesystem::path uniqueWorkDirectory() {
    // Shared by all threads and raised on each name tried, so calls running at once in this
    // process get different names, and a name already taken isn't tried again.
    static std::atomic<unsigned> counter{0};
    const auto base = platform::paths::privateTempDir();
    // mkdir tests and claims a name in one step: of two callers with the same name only one gets
    // 0, the other gets errno (EEXIST).
    const auto made = platform::claimFreeName(
        [](unsigned) { return "eps-" + std::to_string(::getpid()) + "-" + std::to_string(counter++); }, 100,
        [&](const std::string& name) { return ::mkdir((base / name).c_str(), 0777) == 0 ? 0 : errno; });
    return made ? base / made.name : std::filesystem::path();
}

} // namespace

BoundedRun runBounded(const std::vector<std::string>& argv, std::chrono::milliseconds timeLimit,
                      unsigned long long maxMemoryBytes, unsigned long long maxFileBytes,
                      const std::vector<std::string>& environment) {
    BoundedRun run;
    // Taken before the start, so the time spent starting the child counts against the limit too.
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    auto child = ChildProcess::start({argv, environment, maxMemoryBytes, maxFileBytes, false});
    if (!child) return run;
    run.started = true;
    const auto status = child->waitUntil(deadline);
    // A missing status alone isn't a timeout, since a child that died of a signal has none either.
    // With a 30 s limit, a crash after 2 s gives timedOut false and exitCode -1.
    run.timedOut = !status && std::chrono::steady_clock::now() >= deadline;
    run.exitCode = status.value_or(-1);
    return run;
}

PostScriptRaster rasterizePostScript(const std::filesystem::path& file, std::chrono::milliseconds timeLimit) {
    PostScriptRaster raster;
    std::error_code ec;
    const auto input = std::filesystem::absolute(file, ec);
    if (ec) return raster;
    std::filesystem::path dir;
    // An exception here ends like a folder that couldn't be made: run.started stays false and
    // there is no bitmap.
    try {
        dir = uniqueWorkDirectory();
    } catch (const std::exception&) {
        return raster;
    }
    if (dir.empty()) return raster;
    const auto output = dir / "page.png";
    // An absolute input path after -f can't be taken for an option.
    const std::vector<std::string> argv = {"gs",
                                           "-dSAFER",
                                           "-dBATCH",
                                           "-dNOPAUSE",
                                           "-dQUIET",
                                           "-dEPSCrop",
                                           "-dFirstPage=1",
                                           "-dLastPage=1",
                                           "-dTextAlphaBits=4",
                                           "-dGraphicsAlphaBits=4",
                                           "-r150",
                                           "-sDEVICE=png16m",
                                           "-sOutputFile=" + output.string(),
                                           "-f",
                                           input.string()};
    raster.run = runBounded(argv, timeLimit, ghostscriptMemoryLimit, ghostscriptOutputLimit,
                            {"TMPDIR=" + dir.string(), "TEMP=" + dir.string(), "TMP=" + dir.string()});
    // A run that was killed or failed may leave a partial page.png, so the file is opened only
    // after exit status 0.
    if (raster.run.started && !raster.run.timedOut && raster.run.exitCode == 0) {
        const int fd = ::open(output.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            raster.bitmap = decodeImageFile(fd, "PNG", maxRasterSide).bitmap;
            ::close(fd);
        }
    }
    // Done after every outcome of the run, because a child ended by SIGKILL can't remove its own
    // temporary files. It comes after decoding, which needs page.png. With ec a failed removal
    // doesn't throw, and the raster is still returned.
    std::filesystem::remove_all(dir, ec);
    return raster;
}

} // namespace trovix::processing::internal
