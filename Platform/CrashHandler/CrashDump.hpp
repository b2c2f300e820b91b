#pragma once
// The files the crash handler leaves (CrashHandler.hpp) and how they are read
// back at a later start.
//
// A dump is text, one item per line, written by the signal handler:
//   trovix-crash-dump 1
//   signal <decimal>                    (a signal's number, 1 to NSIG - 1)
//   code <decimal si_code>
//   address 0x<hex fault address>
//   thread <decimal thread id>
//   time <decimal seconds since 1970>
//   frame 0x<hex return address>        (up to 128, the crashing one first)
//   end
// A dump cut short (the process died while writing) is read as far as its
// lines are whole; one without its first line or without a signal is no dump.
//
// A module map has one line per loaded object:
//   <hex load base> <hex size> <hex build-id or "-"> <path>
//
// Pure functions and file look-ups; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct dl_phdr_info; // <link.h>

namespace platform::crash {

struct CrashModule {
    std::uint64_t base = 0;
    std::uint64_t size = 0;
    std::string buildID; ///< lower-case hexadecimal; empty when the object has none
    std::string path;

    bool contains(std::uint64_t address) const { return address >= base && address - base < size; }
    bool operator==(const CrashModule&) const = default;
};

struct CrashDump {
    int signal = 0;
    std::optional<std::int64_t> code;
    std::optional<std::uint64_t> address;
    std::optional<std::int64_t> threadID;
    std::optional<std::int64_t> time; ///< seconds since 1970
    std::vector<std::uint64_t> frames;
    bool complete = false; ///< the closing "end" line was written
};

/// Most return addresses a dump holds.
inline constexpr std::size_t maxDumpFrames = 128;

std::optional<CrashDump> readCrashDump(std::string_view text);

std::string moduleMapText(const std::vector<CrashModule>& modules);
/// The whole lines that parse; others are skipped (a build-id that is no
/// lower-case hexadecimal, as a garbled map may hold, fails its line).
std::vector<CrashModule> readModuleMap(std::string_view text);
/// The objects loaded in this process now (dl_iterate_phdr), the program first.
/// The walk over the loader's list allocates nothing: the loader holds its
/// lock while it reports each object, and an allocator that walks the stack
/// (a heap profiler's) takes that lock too.
std::vector<CrashModule> loadedModules();
/// The module holding `address`, or null.
const CrashModule* moduleFor(const std::vector<CrashModule>& modules, std::uint64_t address);

/// One run's files in the crash folder.
struct CrashRun {
    std::filesystem::path dump;
    std::filesystem::path modules;
    long pid = 0;
};

/// The runs of the folder whose dumps exist ("crash-<time>-<pid>.dump"),
/// oldest first; runs of processes still alive (this one too) are left out.
std::vector<CrashRun> crashRuns(const std::filesystem::path& folder);

/// "crash-<time>-<pid>": the name stem of a run's files.
std::string crashRunStem(std::int64_t time, long pid);

namespace internal {

/// What loadedModules keeps of the loader's report: room made before the
/// walk, filled during it without allocating, turned into modules after it.
class ModuleWalk {
public:
    ModuleWalk(std::size_t modules, std::size_t bytes);
    /// The dl_iterate_phdr callback; `walk` is the ModuleWalk. Stops the walk
    /// (overflowed()) when the room made is used up.
    static int note(::dl_phdr_info* info, std::size_t, void* walk);
    bool overflowed() const { return full; }
    std::vector<CrashModule> modules() const;

private:
    struct Entry {
        std::uint64_t base;
        std::uint64_t size;
        std::size_t buildIDAt, buildIDSize, pathAt, pathSize; // in `bytes`
    };
    std::vector<Entry> entries;
    std::string bytes; // the raw build IDs and paths
    bool full = false;
};

} // namespace internal

} // namespace platform::crash
