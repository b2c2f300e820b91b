#pragma once
// A program started for the comparison benchmark, measured by the kernel's
// own accounting: wall time from start to end, the CPU time and peak resident
// set of the program (wait4), and the peak of the resident sets summed over
// the program and all its descendants (filters, OCR and PDF workers),
// sampled from /proc every 50 ms while it runs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bench {

struct ProcessFigures {
    int exitStatus = -1;        ///< the exit code, or 128 + the signal that ended it
    double cpuSeconds = 0;      ///< user and system time of the program and the descendants it waited for
    std::uint64_t peakBytes = 0; ///< the larger of the process tree's sampled peak and the program's own maxrss
    std::uint64_t programPeakBytes = 0; ///< the program's own sampled peak, without its descendants
    std::uint64_t writtenBytes = 0; ///< bytes the program and the descendants it waited for sent to the disk (ru_oublock)
};

class MeasuredProcess {
public:
    /// Starts `arguments` in a process group of its own with exactly the
    /// environment `environment`, standard output and error appended to `log`,
    /// and, when `addressSpaceLimit` is not 0, that many bytes of address space
    /// at most (RLIMIT_AS, as `ulimit -v` sets it; its children inherit it).
    /// Throws std::runtime_error when the program can't be started.
    MeasuredProcess(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                    const std::filesystem::path& log, std::uint64_t addressSpaceLimit = 0);
    ~MeasuredProcess();
    MeasuredProcess(const MeasuredProcess&) = delete;
    MeasuredProcess& operator=(const MeasuredProcess&) = delete;

    /// The program's process id (its main thread's id too).
    int processId() const { return pid; }
    /// Seconds since the start.
    double elapsed() const;
    /// True while the program has not ended.
    bool running();
    /// The tree's peak resident bytes sampled so far.
    std::uint64_t sampledPeak() const { return peak.load(); }
    /// User and system time so far of the program, the descendants it has
    /// waited for and those still running (from /proc).
    double cpuSecondsSoFar() const;
    /// Bytes the program itself has caused to be written to the disk so far
    /// (write_bytes of /proc/<pid>/io: written to the page cache of a file on a
    /// disk, whether or not the kernel has written it back yet).
    std::uint64_t writtenBytesSoFar() const;
    /// The program's own resident bytes now.
    std::uint64_t residentBytesNow() const;
    /// Sends `signalNumber` to the program.
    void signal(int signalNumber);
    /// Waits for the end of the program and returns its figures.
    ProcessFigures wait();

private:
    void sample(std::stop_token stop);

    int pid = -1;
    bool reaped = false;
    ProcessFigures figures;
    std::chrono::steady_clock::time_point started;
    std::atomic<std::uint64_t> peak{0};
    std::atomic<std::uint64_t> programPeak{0};
    std::jthread sampler;
};

/// The disk space the files under `folder` take (allocated blocks), 0 when it
/// is missing; only files whose names end with `suffix` when one is given.
std::uint64_t diskUsage(const std::filesystem::path& folder, std::string_view suffix = {});

/// The contents of `file`, empty when it can't be read.
std::string fileText(const std::filesystem::path& file);

/// The environment of the measured programs: the system's PATH and the locale of this process.
std::map<std::string, std::string> baseEnvironment();

} // namespace bench
