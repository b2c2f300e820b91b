#pragma once
// What the fuzz targets of the local API, the MCP messages, the query
// language and the LAN transfer share: the rule check that turns a broken
// rule into a finding, and the fresh home they run in.
//
// require() prints the rule and aborts, so libFuzzer keeps the input like a
// crash. freshHome() points HOME and the XDG folders at a new temporary
// folder (under /dev/shm when there is one: some targets write settings and
// files for every input), once per process, and returns it.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace fuzzrules {

[[noreturn]] inline void broken(const char* rule, const char* file, int line) {
    std::fprintf(stderr, "\n%s:%d: rule broken: %s\n", file, line, rule);
    std::abort();
}

#define FUZZ_REQUIRE(condition)                                                                                   \
    do {                                                                                                           \
        if (!(condition)) ::fuzzrules::broken(#condition, __FILE__, __LINE__);                                     \
    } while (false)

inline const std::filesystem::path& freshHome() {
    static const std::filesystem::path home = [] {
        std::error_code ignored;
        const std::string base = std::filesystem::is_directory("/dev/shm", ignored) ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/trovix-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        const std::filesystem::path root(pattern);
        const auto set = [&root](const char* variable, const char* folder) {
            std::filesystem::create_directories(root / folder);
            ::setenv(variable, (root / folder).c_str(), 1);
        };
        set("HOME", "home");
        set("XDG_CONFIG_HOME", "config");
        set("XDG_DATA_HOME", "data");
        set("XDG_STATE_HOME", "state");
        set("XDG_CACHE_HOME", "cache");
        set("XDG_RUNTIME_DIR", "runtime");
        // Removed when the run ends, however many inputs it took.
        static const std::filesystem::path removed = root;
        std::atexit([] {
            std::error_code error;
            std::filesystem::remove_all(removed, error);
        });
        return root;
    }();
    return home;
}

} // namespace fuzzrules
