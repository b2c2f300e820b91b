// limits: what the application holds while it idles, and the least address
// space in which it still starts and indexes a folder.
//
//   limits [--work=DIR] [--trovix=PROGRAM] [--idle=S] [--from=MB] [--to=MB] [--step=MB] [--tries=N]
//
// Under DIR (default /tmp/trovix-limits) a folder of three documents is
// written: a text, a PDF with a text layer and a scanned page (an image-only
// PDF that only text recognition reads), each with words of its own.
//
//  1. Idle: the program starts without a limit on fresh HOME and XDG folders
//     (TrovixSession) with the folder granted; once processing has settled it
//     is left alone for S seconds (default 10), then its address space
//     (VmSize), its peak (VmPeak), its resident set and its threads are read
//     from /proc, with the same figures summed over its child processes (the
//     PDF worker).
//  2. Least limit: fresh starts under an address-space limit (RLIMIT_AS, as
//     `ulimit -v` sets it; the PDF worker inherits it), halving the distance
//     between the largest limit that failed and the smallest that worked
//     until it is below --step MB (default 64). A start works when the
//     program settles within 180 s with all three documents completed, a
//     search finds each document's own words, and SIGTERM ends it with
//     status 0. Each limit is tried --tries times (default 1) and must work
//     every time. --from (default 256) and --to (default 4096) bound the
//     search; a limit of --to that fails is reported as such. The folders of
//     each limit's last try stay under DIR/limited-<MiB> with their logs.
//
// The figures depend on the machine's processors (the worker pools follow
// them): its count is printed with them. See bench/README.md.

#include "compare/TrovixSide.hpp"

#include "TestSupport/DocumentFixtures.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t mebibyte = 1024 * 1024;

/// A document of the folder and a word that only it holds.
struct Document {
    const char* name;
    const char* word;
};
constexpr Document documents[] = {
    {"brief.txt", "Zahlungserinnerung"}, {"vertrag.pdf", "Mietkaution"}, {"scan.pdf", "Steuerbescheid"}};

void writeFolder(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / documents[0].name) << "Sehr geehrte Damen und Herren, dies ist eine "
                                              << documents[0].word << " zur Rechnung vom 3. Mai.\n";
    testsupport::writeTextPdf(folder / documents[1].name,
                              {std::string("Vertrag über die ") + documents[1].word, "Seite zwei des Vertrags"});
    testsupport::writeScannedPdf(folder / documents[2].name, {std::string(documents[2].word) + " 2023"},
                                 {.width = 595, .height = 300, .fontSize = 36});
}

/// The figures of /proc/<pid>/status this program reports, in bytes (threads counted).
struct Status {
    std::uint64_t size = 0, peak = 0, resident = 0, threads = 0;
};

Status status(int pid) {
    Status figures;
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(file, line);) {
        std::istringstream fields(line);
        std::string name;
        std::uint64_t value = 0;
        fields >> name >> value;
        if (name == "VmSize:") figures.size = value * 1024;
        if (name == "VmPeak:") figures.peak = value * 1024;
        if (name == "VmRSS:") figures.resident = value * 1024;
        if (name == "Threads:") figures.threads = value;
    }
    return figures;
}

/// The process ids of `pid`'s children (of any of its threads).
std::vector<int> children(int pid) {
    std::vector<int> found;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream file(task.path() / "children");
        for (int child = 0; file >> child;) found.push_back(child);
    }
    return found;
}

double mib(std::uint64_t bytes) {
    return static_cast<double>(bytes) / static_cast<double>(mebibyte);
}

/// True when a search for `word` in the folder finds a document.
bool finds(const bench::ApiClient& api, const fs::path& folder, const char* word) {
    const auto response = api.post("/api/v1/search", {{"query", word}, {"folders", {folder.string()}}, {"limit", 5}});
    const auto body = nlohmann::json::parse(response.body, nullptr, false);
    return response.status == 200 && body.is_object() && body.value("total_count", std::int64_t{0}) > 0;
}

std::int64_t completed(const bench::ApiClient& api) {
    const auto stats = nlohmann::json::parse(api.get("/api/v1/processing/stats").body, nullptr, false);
    if (!stats.is_object() || !stats.contains("by_state") || !stats["by_state"].contains("completed")) return 0;
    return stats["by_state"]["completed"].get<std::int64_t>();
}

void idleFigures(const fs::path& program, const fs::path& work, const fs::path& folder, int idleSeconds) {
    bench::TrovixSession session(program, work / "idle", {folder});
    session.waitUntilSettled(std::size(documents));
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const int pid = session.program().processId();
    const Status own = status(pid);
    Status helpers;
    const auto helperIds = children(pid);
    for (const int child : helperIds) {
        const Status figures = status(child);
        helpers.size += figures.size;
        helpers.resident += figures.resident;
        helpers.threads += figures.threads;
    }
    std::printf("idle after %d s, %ld processors, %ld of %zu documents completed\n", idleSeconds,
                ::sysconf(_SC_NPROCESSORS_ONLN), static_cast<long>(completed(session.api())), std::size(documents));
    std::printf("  program: address space %.0f MiB (peak %.0f MiB), resident %.0f MiB, %llu threads\n",
                mib(own.size), mib(own.peak), mib(own.resident), static_cast<unsigned long long>(own.threads));
    std::printf("  %zu child processes: address space %.0f MiB, resident %.0f MiB, %llu threads\n",
                helperIds.size(), mib(helpers.size), mib(helpers.resident),
                static_cast<unsigned long long>(helpers.threads));
    session.program().signal(SIGTERM);
    session.program().wait();
}

/// One start under `limit` MiB of address space; empty when it worked, else what went wrong.
std::string tryLimit(const fs::path& program, const fs::path& work, const fs::path& folder, std::uint64_t limit) {
    try {
        bench::TrovixSession session(program, work / ("limited-" + std::to_string(limit)), {folder},
                                     {.addressSpaceBytes = limit * mebibyte, .patienceSeconds = 180});
        session.waitUntilSettled(std::size(documents));
        const auto& api = session.api();
        std::string failure;
        if (const auto done = completed(api); done != std::ssize(documents))
            failure = std::to_string(done) + " of " + std::to_string(std::size(documents)) + " documents completed";
        for (const auto& document : documents)
            if (failure.empty() && !finds(api, folder, document.word))
                failure = std::string("\"") + document.word + "\" of " + document.name + " not found";
        session.program().signal(SIGTERM);
        const int exitStatus = session.program().wait().exitStatus;
        if (failure.empty() && exitStatus != 0) failure = "ended with status " + std::to_string(exitStatus);
        return failure;
    } catch (const std::exception& error) {
        return error.what();
    }
}

bool works(const fs::path& program, const fs::path& work, const fs::path& folder, std::uint64_t limit, int tries) {
    for (int i = 0; i < tries; ++i) {
        const std::string failure = tryLimit(program, work, folder, limit);
        std::printf("  %5llu MiB: %s\n", static_cast<unsigned long long>(limit),
                    failure.empty() ? "started and indexed" : failure.c_str());
        std::fflush(stdout);
        if (!failure.empty()) return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    fs::path work = "/tmp/trovix-limits";
    fs::path program = TROVIX_PROGRAM;
    int idleSeconds = 10, tries = 1;
    std::uint64_t from = 256, to = 4096, step = 64;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto value = [&](const char* prefix) {
            return argument.rfind(prefix, 0) == 0 ? std::optional(argument.substr(std::strlen(prefix))) : std::nullopt;
        };
        if (auto v = value("--work=")) {
            work = *v;
        } else if (auto v = value("--trovix=")) {
            program = *v;
        } else if (auto v = value("--idle=")) {
            idleSeconds = std::stoi(*v);
        } else if (auto v = value("--from=")) {
            from = std::stoull(*v);
        } else if (auto v = value("--to=")) {
            to = std::stoull(*v);
        } else if (auto v = value("--step=")) {
            step = std::max<std::uint64_t>(1, std::stoull(*v));
        } else if (auto v = value("--tries=")) {
            tries = std::max(1, std::stoi(*v));
        } else {
            std::fprintf(stderr, "usage: limits [--work=DIR] [--trovix=PROGRAM] [--idle=S] [--from=MB] [--to=MB] "
                                 "[--step=MB] [--tries=N]\n");
            return 2;
        }
    }
    work = fs::absolute(work);
    const fs::path folder = work / "folder";
    writeFolder(folder);
    try {
        idleFigures(program, work, folder, idleSeconds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "limits: %s\n", error.what());
        return 1;
    }

    std::printf("least address-space limit (ulimit -v) that starts and indexes the folder:\n");
    if (!works(program, work, folder, to, tries)) {
        std::printf("  more than %llu MiB\n", static_cast<unsigned long long>(to));
        return 0;
    }
    std::uint64_t failed = from, worked = to;
    if (works(program, work, folder, from, tries)) worked = failed = from;
    while (worked - failed > step) {
        const std::uint64_t middle = failed + (worked - failed) / 2;
        (works(program, work, folder, middle, tries) ? worked : failed) = middle;
    }
    std::printf("  %s %llu MiB\n", worked == from ? "at most" : "about", static_cast<unsigned long long>(worked));
    return 0;
}
