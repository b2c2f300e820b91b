/*
 * Starts a program in a process group of its own and measures its time, memory, CPU and disk
 * writes. While it runs, a sampler thread walks the process tree in /proc and keeps the highest
 * resident sizes, and the SoFar and Now readings query /proc on demand. The end is noticed only
 * when the caller polls running() or blocks in wait(), which reap the child once and take the
 * kernel's final usage. The complete figures come from wait(), since it alone merges the sampled
 * peaks into them. Helpers at the end measure folders, read logs and build a small environment.
 */
#include "MeasuredProcess.hpp"

#include "Platform/AtomicFile.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

extern char** environ;

namespace bench {
namespace {

/// The resident bytes of `root` and of all its descendants now.
struct Resident {
    std::uint64_t tree = 0;
    std::uint64_t root = 0;
};

/// Every process's parent, read from /proc: parent → children.
std::multimap<int, int> processChildren() {
    std::multimap<int, int> children;
    for (const auto& entry : fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
        const std::string name = entry.path().filename();
        // Only entries made of digits are processes; others, such as /proc/meminfo, are passed
        // over.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process may end between the listing and this read, so an unreadable stat just leaves
        // it out.
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid …; comm may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        // Parsing starts after the last parenthesis: "42 (a) b) S 7" gives state S and parent 7.
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2)
            children.emplace(parent, std::atoi(name.c_str()));
    }
    return children;
}

/// `root` and all its descendants now.
std::vector<int> processTree(int root) {
    // One snapshot serves the whole walk. A descendant whose parent has died is attached to
    // another process by the kernel and no longer found here.
    const auto children = processChildren();
    std::vector<int> tree;
    std::vector<int> pending{root};
    while (!pending.empty()) {
        const int pid = pending.back();
        pending.pop_back();
        tree.push_back(pid);
        const auto [first, last] = children.equal_range(pid);
        for (auto it = first; it != last; ++it) pending.push_back(it->second);
    }
    return tree;
}

// Adds up the second number of statm, the resident pages: 2560 pages of 4096 bytes make 10 MiB.
// Pages shared by several processes count once in each, so the tree's sum can exceed the memory
// really in use. Processes that have gone add nothing.
Resident residentBytes(int root) {
    static const long pageSize = ::sysconf(_SC_PAGESIZE);
    Resident total;
    for (const int pid : processTree(root)) {
        std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
        std::uint64_t size = 0, resident = 0;
        if (statm >> size >> resident) {
            total.tree += resident * static_cast<std::uint64_t>(pageSize);
            if (pid == root) total.root = resident * static_cast<std::uint64_t>(pageSize);
        }
    }
    return total;
}

/// utime + stime (+ cutime + cstime, the children it waited for) of `pid`, in clock ticks.
std::uint64_t cpuTicks(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    // The text after the parenthesis begins with the state, which is field 3; hence the numbering
    // below starts at 3.
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    std::uint64_t ticks = 0;
    // Fields 3 … 17 of proc(5) after the command: utime is the 14th, then stime, cutime, cstime.
    for (int number = 3; number <= 17 && fields >> field; ++number)
        if (number >= 14) ticks += std::strtoull(field.c_str(), nullptr, 10);
    return ticks;
}

/// `program` found on the PATH of `environment` (execvpe would search this process's).
std::string programPath(const std::string& program, const std::map<std::string, std::string>& environment) {
    const auto path = environment.find("PATH");
    if (program.find('/') != std::string::npos || path == environment.end()) return program;
    std::string::size_type start = 0;
    while (start <= path->second.size()) {
        // Without a further colon, find gives npos and min cuts it to the end of the string, so
        // the last folder is tried too and the loop then stops.
        const auto end = std::min(path->second.find(':', start), path->second.size());
        const fs::path candidate = fs::path(path->second.substr(start, end - start)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return program;
}

} // namespace

MeasuredProcess::MeasuredProcess(const std::vector<std::string>& arguments,
                                 const std::map<std::string, std::string>& environment, const fs::path& log,
                                 std::uint64_t addressSpaceLimit) {
    std::vector<std::string> variables;
    for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
    const std::string program = programPath(arguments.front(), environment);
    std::vector<char*> argv, envp;
    // The pointers refer to the strings in arguments and variables, so both must stay unchanged
    // until the child has called execve. All of this is built before the fork, leaving the child
    // little more than system calls.
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& v : variables) envp.push_back(const_cast<char*>(v.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    // Appending keeps what the log already holds. The descriptor itself closes on exec, while its
    // copies made by dup2 stay open as the program's output and error streams.
    const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (output < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + log.string());

    started = std::chrono::steady_clock::now();
    pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        const int input = ::open("/dev/null", O_RDONLY);
        ::dup2(input, 0);
        ::dup2(output, 1);
        ::dup2(output, 2);
        // The limit is set in the child, so it binds the program and what it starts, not this
        // process. If it can't be set, the child ends with status 127, as it does when execve
        // fails.
        if (addressSpaceLimit > 0) {
            const rlimit limit{addressSpaceLimit, addressSpaceLimit};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
        }
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(output);
    if (pid > 0) ::setpgid(pid, pid); // as the child does: whichever runs first
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "cannot start " + arguments.front());
    sampler = std::jthread([this](std::stop_token stop) { sample(stop); });
}

MeasuredProcess::~MeasuredProcess() {
    // The negative pid addresses the whole group, so helpers that stayed in it die too; wait()
    // then reaps the child and joins the sampler.
    if (!reaped) {
        ::kill(-pid, SIGKILL);
        wait();
    }
}

double MeasuredProcess::elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

double MeasuredProcess::cpuSecondsSoFar() const {
    std::uint64_t ticks = 0;
    // Children already waited for are missing from the tree but included in their parent's cutime
    // and cstime, so their time is neither lost nor counted twice.
    for (const int process : processTree(pid)) ticks += cpuTicks(process);
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::uint64_t MeasuredProcess::writtenBytesSoFar() const {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    std::uint64_t value = 0;
    while (io >> name >> value)
        if (name == "write_bytes:") return value;
    return 0;
}

std::uint64_t MeasuredProcess::residentBytesNow() const { return residentBytes(pid).root; }

void MeasuredProcess::sample(std::stop_token stop) {
    while (!stop.stop_requested()) {
        const auto bytes = residentBytes(pid);
        // Only this thread writes the two peaks, so comparing first and storing afterwards can't
        // lose a higher value.
        if (bytes.tree > peak.load()) peak = bytes.tree;
        if (bytes.root > programPeak.load()) programPeak = bytes.root;
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the sampling interval
    }
}

bool MeasuredProcess::running() {
    if (reaped) return false;
    int status = 0;
    rusage usage{};
    // WNOHANG makes this return 0 at once while the child still runs.
    if (::wait4(pid, &status, WNOHANG, &usage) != pid) return true;
    reaped = true;
    sampler.request_stop();
    // A normal end keeps its exit code; death by a signal gives 128 plus its number, so SIGKILL
    // (9) reads as 137.
    figures.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    figures.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // wait4 reports the program together with the descendants it waited
    // for: their CPU times summed, the largest single maxrss.
    figures.peakBytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    // Linux counts block outputs as the written bytes over 512.
    figures.writtenBytes = static_cast<std::uint64_t>(usage.ru_oublock) * 512;
    return false;
}

void MeasuredProcess::signal(int signalNumber) {
    // Reaches the program alone, not its group. After reaping, the kernel may give the pid to
    // another process, hence the check.
    if (!reaped) ::kill(pid, signalNumber);
}

ProcessFigures MeasuredProcess::wait() {
    while (running()) std::this_thread::sleep_for(std::chrono::milliseconds(10)); // a poll of the child's end
    // Joining first makes sure the last sample is in before the peaks are read.
    if (sampler.joinable()) sampler.join();
    // The kernel's value covers one process but misses no spike; the samples cover the tree but
    // only every 50 ms. Two processes of 300 MB each give 300 against 600, and 600 is kept.
    figures.peakBytes = std::max(figures.peakBytes, peak.load());
    figures.programPeakBytes = programPeak.load();
    return figures;
}

// Counts allocated blocks, not file lengths, so a sparse file counts only what it occupies.
// Symbolic links are not followed. A missing folder gives 0, and an error during the walk ends it
// with the sum so far.
std::uint64_t diskUsage(const fs::path& folder, std::string_view suffix) {
    std::error_code error;
    if (!fs::exists(folder, error)) return 0;
    std::uint64_t total = 0;
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        struct stat info {};
        if (!suffix.empty() && !it->path().string().ends_with(suffix)) continue;
        if (::lstat(it->path().c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
            total += static_cast<std::uint64_t>(info.st_blocks) * 512;
    }
    return total;
}

// An unreadable file and an empty one both give an empty string.
std::string fileText(const fs::path& file) {
    std::string text;
    return platform::readWholeFile(file, text) ? text : std::string();
}

std::map<std::string, std::string> baseEnvironment() {
    // Starts empty, so variables not named here, HOME among them, must be added by the caller.
    std::map<std::string, std::string> environment;
    for (const char* name : {"LANG", "LC_ALL", "TMPDIR"})
        if (const char* value = std::getenv(name)) environment[name] = value;
    // The system's programs come first: a python3 of a version manager found
    // earlier on the path neither has Recoll's module nor works with another HOME.
    const char* path = std::getenv("PATH");
    environment["PATH"] = std::string("/usr/bin:/bin") + (path ? std::string(":") + path : std::string());
    return environment;
}

} // namespace bench
