// settling: from the first second of a start to settled folders and an idle
// quit, with the settings file's writes while folders fill.
//
//   settling [--work=DIR] [--trovix=PROGRAM] [--folders=N] [--notes=M] [--idle=S] [--cpus=K] [--start-only]
//
// --start-only runs step 3 alone, on the folders and the index an earlier run
// left under DIR (another build of the program may be given with --trovix).
//
// With --cpus=K this program and the ones it starts are pinned to the first K
// processors (as taskset does), and the program's threads are counted once
// it has settled: its worker pools follow the processors it may use.
//
// Under DIR (default /tmp/trovix-settling) N folders (default 20) of M short
// notes each (default 50) are written, each note with a word of its own.
//
//  1. Fill: the program starts on fresh HOME and XDG folders with the folders
//     granted (TrovixSession). Every 50 ms the processing progress is read:
//     the moment every document is in an end state ("last document"), and
//     the moment each folder's progress reaches 1.0 (its settling). Printed:
//     the last document, the first and the last folder's settling, and the
//     time from the last document to the last settling. Meanwhile the
//     settings file's replacements are counted (inotify on its folder: each
//     write is a new file renamed over it), as writes a minute from the start
//     to the last settling.
//  2. Idle: S seconds (default 15) after the last settling, the program's
//     open descriptors of the shards' write-ahead logs ("-wal") and of the
//     shards themselves are counted in /proc/<pid>/fd; then SIGTERM, and the
//     time to the program's end is the idle quit.
//  3. Start: the program starts again on the same folders; from the start,
//     a search over all folders (no `folders` in the request) and the folder
//     list are asked every 20 ms until the search finds the word of the last
//     folder's last note: printed are the answers until then by status, and
//     how many of them said "nothing" (400 "No search folders available", or
//     200 with an empty folder list or no hit and no "incomplete"), and the
//     CPU time of the program's main thread from its start until 5 s after
//     that answer (what a start costs the window with N x M stored documents).
//
// See bench/README.md.

#include "compare/TrovixSide.hpp"

#include "Platform/Paths.hpp"

#include <nlohmann/json.hpp>

#include <sched.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

struct Options {
    fs::path work = "/tmp/trovix-settling";
    fs::path trovix = TROVIX_PROGRAM;
    int folders = 20;
    int notes = 50;
    double idle = 15;
    int cpus = 0;
    bool startOnly = false;
};

std::optional<std::string> valueOf(const char* argument, const char* name) {
    const std::size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0 || argument[length] != '=') return std::nullopt;
    return std::string(argument + length + 1);
}

Options readOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (auto v = valueOf(argv[i], "--work"))
            options.work = *v;
        else if (auto v = valueOf(argv[i], "--trovix"))
            options.trovix = *v;
        else if (auto v = valueOf(argv[i], "--folders"))
            options.folders = std::stoi(*v);
        else if (auto v = valueOf(argv[i], "--notes"))
            options.notes = std::stoi(*v);
        else if (auto v = valueOf(argv[i], "--idle"))
            options.idle = std::stod(*v);
        else if (auto v = valueOf(argv[i], "--cpus"))
            options.cpus = std::stoi(*v);
        else if (std::strcmp(argv[i], "--start-only") == 0)
            options.startOnly = true;
        else
            throw std::runtime_error(std::string("unknown argument ") + argv[i]);
    }
    return options;
}

std::string wordOf(int folder, int note) {
    std::string word = "zq";
    for (int n = folder * 1000 + note, i = 0; i < 5; ++i, n /= 26) word += static_cast<char>('a' + n % 26);
    return word;
}

/// Counts the replacements of the settings file (a write renames a new file over it).
class SettingsWrites {
public:
    explicit SettingsWrites(const fs::path& folder) : descriptor(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        fs::create_directories(folder);
        if (descriptor < 0 || inotify_add_watch(descriptor, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0)
            throw std::runtime_error("no inotify watch of " + folder.string());
        reader = std::jthread([this](std::stop_token stop) {
            alignas(inotify_event) char buffer[4096];
            while (!stop.stop_requested()) {
                const auto got = ::read(descriptor, buffer, sizeof buffer);
                if (got <= 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                }
                for (char* at = buffer; at < buffer + got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(at);
                    if ((event->mask & IN_MOVED_TO) && event->len > 0 &&
                        std::string(event->name) == platform::paths::settingsFile().filename().string())
                        ++count;
                    at += sizeof(inotify_event) + event->len;
                }
            }
        });
    }
    ~SettingsWrites() {
        reader.request_stop();
        reader.join();
        ::close(descriptor);
    }
    std::int64_t writes() const { return count.load(); }

private:
    int descriptor;
    std::atomic<std::int64_t> count{0};
    std::jthread reader;
};

/// Open descriptors of `pid` whose target ends with ".sqlite" (shards) and with "-wal" (their logs).
std::pair<int, int> openShardFiles(int pid) {
    int shards = 0, logs = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const auto target = fs::read_symlink(entry.path(), error).string();
        if (target.ends_with(".sqlite")) ++shards;
        if (target.ends_with("-wal")) ++logs;
    }
    return {shards, logs};
}

/// The CPU seconds of the program's main thread so far (/proc/<pid>/task/<pid>/stat).
double mainThreadCpuSeconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto end = text.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field); // utime, stime
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

/// The program's threads now (/proc/<pid>/status).
int threadsOf(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return 0;
}

} // namespace

int main(int argc, char** argv) try {
    const Options options = readOptions(argc, argv);
    if (options.cpus > 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu = 0; cpu < options.cpus; ++cpu) CPU_SET(cpu, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("cannot pin to the processors");
    }
    const fs::path docs = options.work / "docs";
    if (!options.startOnly) fs::remove_all(docs);
    std::vector<fs::path> folders;
    for (int f = 0; f < options.folders; ++f) {
        folders.push_back(docs / ("f" + std::to_string(f)));
        fs::create_directories(folders.back());
        for (int n = 0; n < options.notes && !options.startOnly; ++n)
            std::ofstream(folders.back() / ("notiz-" + std::to_string(n) + ".txt"))
                << "Notiz " << n << " im Ordner " << f << " mit dem Stichwort " << wordOf(f, n) << " und Text.\n";
    }
    const std::int64_t documents = std::int64_t{options.folders} * options.notes;
    const fs::path home = options.work / "home";
    std::printf("%d folders x %d notes on %u processors\n", options.folders, options.notes,
                std::thread::hardware_concurrency());

    if (!options.startOnly) {
        std::optional<SettingsWrites> writes;
        bench::TrovixSession session(options.trovix, home, folders);
        writes.emplace(platform::paths::configDir());
        std::optional<double> lastDocument;
        std::map<std::string, double> settledAt;
        session.poll(
            [&] {
                try {
                    if (!lastDocument && bench::settled(session.api(), documents))
                        lastDocument = session.program().elapsed();
                    const auto progress = nlohmann::json::parse(session.api().get("/api/v1/processing/progress").body);
                    for (const auto& folder : progress["folders"])
                        if (folder.value("progress", 0.0) >= 1.0 && !settledAt.contains(folder["path"]))
                            settledAt[folder["path"]] = session.program().elapsed();
                } catch (const std::exception&) {
                    return false; // not listening yet
                }
                return lastDocument && settledAt.size() == folders.size();
            },
            "every folder settled");
        double first = 1e9, last = 0;
        for (const auto& [path, at] : settledAt) first = std::min(first, at), last = std::max(last, at);
        std::printf("last document      %8.2f s\nfirst settled      %8.2f s\nlast settled       %8.2f s\n"
                    "last doc -> last settled %6.2f s\n",
                    *lastDocument, first, last, last - *lastDocument);
        std::printf("settings writes    %8lld (%.1f a minute until the last settling)\n",
                    static_cast<long long>(writes->writes()), 60.0 * writes->writes() / last);
        std::this_thread::sleep_for(std::chrono::duration<double>(options.idle));
        const auto [shards, logs] = openShardFiles(session.program().processId());
        std::printf("after %.0f s idle:  %d shards and %d logs open, %d threads (%d processors usable)\n", options.idle,
                    shards, logs, threadsOf(session.program().processId()),
                    options.cpus > 0 ? options.cpus : static_cast<int>(std::thread::hardware_concurrency()));
        const auto quitStart = std::chrono::steady_clock::now();
        session.program().signal(SIGTERM);
        const auto figures = session.program().wait();
        std::printf("idle quit          %8.2f s (status %d)\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - quitStart).count(),
                    figures.exitStatus);
    }

    {
        bench::TrovixSession again(options.trovix, home, bench::TrovixSession::Again{});
        const std::string lastWord = wordOf(options.folders - 1, options.notes - 1);
        std::map<int, int> statuses;
        int nothing = 0;
        double rightAt = 0;
        again.poll(
            [&] {
                try {
                    const auto search = again.api().post("/api/v1/search", nlohmann::json{{"query", lastWord}});
                    const auto list = again.api().get("/api/v1/folders");
                    ++statuses[search.status];
                    const auto answer = nlohmann::json::parse(search.body, nullptr, false);
                    const auto listed = nlohmann::json::parse(list.body, nullptr, false);
                    const bool emptyList = list.status == 200 && listed.is_object() && listed["folders"].empty();
                    const bool found = search.status == 200 && answer.value("total_count", 0) == 1;
                    if (search.status == 400 || emptyList ||
                        (search.status == 200 && !found && !answer.value("incomplete", false)))
                        ++nothing;
                    if (found) rightAt = again.program().elapsed();
                    return found;
                } catch (const platform::http::TransportError&) {
                    return false; // not listening yet
                }
            },
            "the right answer after a start");
        std::printf("start: right answer at %.2f s; answers before:", rightAt);
        for (const auto& [status, count] : statuses) std::printf(" %d x%d", status, count);
        std::printf("; %d said nothing is there\n", nothing);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::printf("start: main thread %.2f s of CPU until 5 s after the right answer\n",
                    mainThreadCpuSeconds(again.program().processId()));
        again.program().signal(SIGTERM);
        again.program().wait();
    }
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "settling: %s\n", error.what());
    return 1;
}
