// Ghostscript child process for EPS files — see GhostscriptRaster.hpp.
#include "Trovix/processing/internal/GhostscriptRaster.hpp"

#include "Platform/Paths.hpp"
#include "Trovix/processing/internal/MagickImages.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

namespace trovix::processing::internal {
namespace {

constexpr unsigned long long ghostscriptMemoryLimit = 2ull << 30;   // 2 GiB address space
constexpr unsigned long long ghostscriptOutputLimit = 512ull << 20; // 512 MiB PNG at most
// Longer sides beyond this are scaled down while decoding Ghostscript's PNG.
constexpr int maxRasterSide = 8192;

std::filesystem::path uniqueWorkDirectory() {
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    const auto base = platform::paths::privateTempDir();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto dir = base / ("eps-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        if (std::filesystem::create_directory(dir, ec)) return dir;
    }
    return {};
}

} // namespace

BoundedRun runBounded(const std::vector<std::string>& argv, std::chrono::milliseconds timeLimit,
                      unsigned long long maxMemoryBytes, unsigned long long maxFileBytes,
                      const std::vector<std::string>& environment) {
    BoundedRun run;
    if (argv.empty()) return run;
    // Everything the child needs is prepared before fork: between fork and exec
    // only async-signal-safe calls are allowed.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view variable(*entry);
        const auto name = variable.substr(0, variable.find('=') + 1);
        bool replaced = false;
        for (const auto& override : environment) replaced |= override.compare(0, name.size(), name) == 0;
        if (!replaced) variables.emplace_back(variable);
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const rlimit memory{maxMemoryBytes, maxMemoryBytes};
    const rlimit fileSize{maxFileBytes, maxFileBytes};

    const pid_t pid = ::fork();
    if (pid < 0) return run;
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, 0);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
        }
        ::setrlimit(RLIMIT_AS, &memory);
        ::setrlimit(RLIMIT_FSIZE, &fileSize);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    run.started = true;
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return run;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            run.timedOut = true;
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
        if (run.exitCode == 127) run.started = false;
    }
    return run;
}

std::optional<Bitmap> rasterizePostScript(const std::filesystem::path& file, std::chrono::milliseconds timeLimit) {
    std::error_code ec;
    const auto input = std::filesystem::absolute(file, ec);
    if (ec) return std::nullopt;
    std::filesystem::path dir;
    try {
        dir = uniqueWorkDirectory();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (dir.empty()) return std::nullopt;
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
    const auto run = runBounded(argv, timeLimit, ghostscriptMemoryLimit, ghostscriptOutputLimit,
                                {"TMPDIR=" + dir.string(), "TEMP=" + dir.string(), "TMP=" + dir.string()});
    std::optional<Bitmap> bitmap;
    if (run.started && !run.timedOut && run.exitCode == 0) {
        std::ifstream in(output, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (in) bitmap = decodeImage(bytes.str(), "PNG", maxRasterSide);
    }
    std::filesystem::remove_all(dir, ec);
    return bitmap;
}

} // namespace trovix::processing::internal
