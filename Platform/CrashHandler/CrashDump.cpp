/*
 * Turns dump and module map text into structures and back, lists the objects loaded in the
 * process, and finds earlier runs in a folder. Both readers take only whole lines and pass numbers
 * through one strict parser, so a damaged item is dropped while reading goes on; a wrong first
 * line or the lack of a valid signal rejects a dump as a whole. For a fresh map, loadedModules
 * gives the loader a ModuleWalk with reserved room, starts over with more when it ran full, and
 * builds strings only after the walk. moduleFor then matches a frame's address to an entry of such
 * a list.
 */
#include "Platform/CrashHandler/CrashDump.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstring>
#include <elf.h>
#include <link.h>
#include <unistd.h>

namespace platform::crash {
namespace {

// crashHandlerSignal writes this same text as its first line, and readCrashDump accepts no other,
// so the two must change together.
constexpr std::string_view crashDumpMagic = "trovix-crash-dump 1";

// The whole text has to be the number. from_chars stops at the first character that doesn't fit,
// so its end is checked too: "0x2a" gives 42, while "12x", a bare "0x" and a value too large for T
// give nothing.
template <class T> std::optional<T> crashDumpNumber(std::string_view text) {
    int base = 10;
    if (text.starts_with("0x")) {
        text.remove_prefix(2);
        base = 16;
    }
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The whole lines of `text` (a last line without its line feed was cut short).
std::vector<std::string_view> crashDumpLines(std::string_view text) {
    // The views point into `text`, which must outlive them. "a\nb\ncu" gives "a" and "b".
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The bytes of the object's GNU build-id note, in its mapped image; empty
// when it has none.
std::string_view crashDumpBuildID(const dl_phdr_info& info) {
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const auto& header = info.dlpi_phdr[i];
        if (header.p_type != PT_NOTE) continue;
        // p_vaddr counts from the load base, so adding dlpi_addr gives the address in memory.
        const auto* note = reinterpret_cast<const char*>(info.dlpi_addr + header.p_vaddr);
        std::size_t offset = 0;
        while (offset + sizeof(ElfW(Nhdr)) <= header.p_memsz) {
            ElfW(Nhdr) nhdr;
            // Copied out rather than read in place, so the note needs no particular alignment.
            std::memcpy(&nhdr, note + offset, sizeof nhdr);
            const std::size_t nameAt = offset + sizeof nhdr;
            // Name and descriptor are each padded to four bytes. With a 12-byte header at offset
            // 0, a name of 4 and a descriptor of 20 bytes, nameAt is 12, descAt 16 and next 36.
            const std::size_t descAt = nameAt + ((nhdr.n_namesz + 3) & ~3u);
            const std::size_t next = descAt + ((nhdr.n_descsz + 3) & ~3u);
            // Checked before the name or the descriptor is read: a note that runs past its segment
            // ends the scan of that segment, and the next one is tried.
            if (next > header.p_memsz) break;
            // The size of 4 counts the closing zero of "GNU", which memcmp compares as well.
            if (nhdr.n_type == NT_GNU_BUILD_ID && nhdr.n_namesz == 4 && std::memcmp(note + nameAt, "GNU", 4) == 0)
                return {note + descAt, nhdr.n_descsz};
            offset = next;
        }
    }
    return {};
}

std::string hexOf(std::string_view bytes) {
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (const char byte : bytes) {
        // A plain char from 0x80 up can be negative, and shifting it would give a negative index.
        // 0xa5 becomes "a5".
        const auto value = static_cast<unsigned char>(byte);
        hex += "0123456789abcdef"[value >> 4];
        hex += "0123456789abcdef"[value & 0xf];
    }
    return hex;
}

std::string crashDumpProgramPath() {
    char path[PATH_MAX];
    // readlink writes no closing zero, so the string is built from the returned length; a failure
    // gives an empty path.
    const auto length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

bool crashDumpProcessAlive(long pid) {
    // Signal 0 is not delivered and only tests whether the process exists; EPERM means it does but
    // may not be signalled. Zero and negative numbers are refused first, since kill() takes them
    // for groups of processes.
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

} // namespace

std::optional<CrashDump> readCrashDump(std::string_view text) {
    const auto lines = crashDumpLines(text);
    if (lines.empty() || lines.front() != crashDumpMagic) return std::nullopt;
    CrashDump dump;
    bool hasSignal = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto line = lines[i];
        // Reading stops here, so lines after "end" have no effect.
        if (line == "end") {
            dump.complete = true;
            break;
        }
        const auto space = line.find(' ');
        if (space == std::string_view::npos) continue;
        const auto name = line.substr(0, space);
        const auto value = line.substr(space + 1);
        if (name == "signal") {
            // Only the number of a signal: a garbled line is no signal.
            if (const auto number = crashDumpNumber<int>(value); number && *number >= 1 && *number < NSIG) {
                // With several valid signal lines the last one counts; an invalid one leaves an
                // earlier number in place.
                dump.signal = *number;
                hasSignal = true;
            }
        } else if (name == "code")
            dump.code = crashDumpNumber<std::int64_t>(value);
        else if (name == "address")
            dump.address = crashDumpNumber<std::uint64_t>(value);
        else if (name == "thread")
            dump.threadID = crashDumpNumber<std::int64_t>(value);
        else if (name == "time")
            dump.time = crashDumpNumber<std::int64_t>(value);
        else if (name == "frame" && dump.frames.size() < maxDumpFrames) {
            // A garbled address is left out and the later frames move up by one.
            if (const auto address = crashDumpNumber<std::uint64_t>(value)) dump.frames.push_back(*address);
        }
    }
    if (!hasSignal) return std::nullopt;
    return dump;
}

std::string moduleMapText(const std::vector<CrashModule>& modules) {
    std::string text;
    for (const auto& module : modules) {
        char numbers[64];
        // Two numbers of up to 16 digits, two spaces and the closing zero need 35 bytes at most,
        // so the text is never cut and `length` is what was written.
        const int length =
            std::snprintf(numbers, sizeof numbers, "%llx %llx ", static_cast<unsigned long long>(module.base),
                          static_cast<unsigned long long>(module.size));
        text.append(numbers, static_cast<std::size_t>(length));
        // The "-" keeps the field from being empty. The path goes last because it may contain
        // spaces.
        text += module.buildID.empty() ? "-" : module.buildID;
        text += ' ';
        text += module.path;
        text += '\n';
    }
    return text;
}

std::vector<CrashModule> readModuleMap(std::string_view text) {
    std::vector<CrashModule> modules;
    for (const auto line : crashDumpLines(text)) {
        const auto first = line.find(' ');
        // A space that isn't found passes npos on to the next search, so the single test of
        // `third` covers all three. In "1000 2500 - /opt/a b.so" the spaces are at 4, 9 and 11,
        // and the path is everything from 12 on.
        const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        const auto third = second == std::string_view::npos ? second : line.find(' ', second + 1);
        if (third == std::string_view::npos) continue;
        // The map holds bare hexadecimal digits; the prefix makes crashDumpNumber read them in
        // base 16.
        const auto base = crashDumpNumber<std::uint64_t>("0x" + std::string(line.substr(0, first)));
        const auto size =
            crashDumpNumber<std::uint64_t>("0x" + std::string(line.substr(first + 1, second - first - 1)));
        if (!base || !size) continue;
        CrashModule module;
        module.base = *base;
        module.size = *size;
        const auto buildID = line.substr(second + 1, third - second - 1);
        if (buildID != "-" && buildID.find_first_not_of("0123456789abcdef") != std::string_view::npos) continue;
        if (buildID != "-") module.buildID = std::string(buildID);
        module.path = std::string(line.substr(third + 1));
        modules.push_back(std::move(module));
    }
    return modules;
}

namespace internal {

ModuleWalk::ModuleWalk(std::size_t modules, std::size_t bytes) {
    entries.reserve(modules);
    this->bytes.reserve(bytes);
}

int ModuleWalk::note(dl_phdr_info* info, std::size_t, void* data) {
    auto& walk = *static_cast<ModuleWalk*>(data);
    // `low` starts above `high`, so an object without a PT_LOAD segment fails the test after the
    // loop and is passed over.
    std::uint64_t low = UINT64_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) continue;
        low = std::min<std::uint64_t>(low, header.p_vaddr);
        // The size reaches from the load base to the end of the highest segment, gaps included:
        // segments at 0 with 0x1000 bytes and at 0x2000 with 0x500 give 0x2500.
        high = std::max<std::uint64_t>(high, header.p_vaddr + header.p_memsz);
    }
    if (high <= low) return 0;
    const std::string_view buildID = crashDumpBuildID(*info);
    const std::string_view path = info->dlpi_name ? std::string_view(info->dlpi_name) : std::string_view();
    // Only into the room made: growing would allocate.
    if (walk.entries.size() == walk.entries.capacity() ||
        walk.bytes.capacity() - walk.bytes.size() < buildID.size() + path.size()) {
        // The return value other than zero makes dl_iterate_phdr stop.
        walk.full = true;
        return 1;
    }
    // Addresses are measured from the load base, as the object's own
    // addresses (and addr2line) count them.
    walk.entries.push_back({info->dlpi_addr, high, walk.bytes.size(), buildID.size(),
                            walk.bytes.size() + buildID.size(), path.size()});
    // The entry above took its offsets before these appends, so the build ID must go in first and
    // the path right after it.
    walk.bytes.append(buildID);
    walk.bytes.append(path);
    return 0;
}

// The hexadecimal text and the path strings are made here because they allocate, which note() must
// not do while the loader reports.
std::vector<CrashModule> ModuleWalk::modules() const {
    std::vector<CrashModule> modules;
    modules.reserve(entries.size());
    const std::string_view all(bytes);
    for (const auto& entry : entries)
        modules.push_back({entry.base, entry.size, hexOf(all.substr(entry.buildIDAt, entry.buildIDSize)),
                           std::string(all.substr(entry.pathAt, entry.pathSize))});
    return modules;
}

} // namespace internal

std::vector<CrashModule> loadedModules() {
    // Room for a few hundred objects and their paths; more room when that
    // was not enough.
    std::vector<CrashModule> modules;
    // Each round uses a new ModuleWalk, so nothing of a walk that ran full is kept. Room grows
    // from 512 objects and 131072 bytes to 2048 and 524288.
    for (std::size_t room = 512;; room *= 4) {
        internal::ModuleWalk walk(room, room * 256);
        ::dl_iterate_phdr(&internal::ModuleWalk::note, &walk);
        if (walk.overflowed()) continue;
        modules = walk.modules();
        break;
    }
    // The program itself comes first, with an empty name.
    if (!modules.empty() && modules.front().path.empty()) modules.front().path = crashDumpProgramPath();
    return modules;
}

// The first match in list order wins. The pointer goes into `modules` and is good only while that
// vector is neither changed nor destroyed.
const CrashModule* moduleFor(const std::vector<CrashModule>& modules, std::uint64_t address) {
    for (const auto& module : modules)
        if (module.contains(address)) return &module;
    return nullptr;
}

// crashRuns takes this form apart again, so a change here needs one there.
std::string crashRunStem(std::int64_t time, long pid) {
    return "crash-" + std::to_string(time) + "-" + std::to_string(pid);
}

std::vector<CrashRun> crashRuns(const std::filesystem::path& folder) {
    std::vector<std::pair<std::int64_t, CrashRun>> found;
    std::error_code error;
    // A folder that can't be opened sets `error` and gives an empty range, hence no runs.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const auto name = entry.path().filename().string();
        if (!name.starts_with("crash-") || entry.path().extension() != ".dump") continue;
        const auto stem = entry.path().stem().string();
        // The search starts behind "crash-", which is 6 characters long. In
        // "crash-1700000000-4242" the dash is at 16, so the time is the 10 characters from 6 and
        // the pid the rest from 17.
        const auto dash = stem.find('-', 6);
        if (dash == std::string::npos) continue;
        const auto time = crashDumpNumber<std::int64_t>(std::string_view(stem).substr(6, dash - 6));
        const auto pid = crashDumpNumber<long>(std::string_view(stem).substr(dash + 1));
        if (!time || !pid || crashDumpProcessAlive(*pid)) continue;
        CrashRun run;
        run.dump = entry.path();
        // Named after the dump without a look at the disk, so a caller must be ready for a map
        // that isn't there.
        run.modules = folder / (stem + ".modules");
        run.pid = *pid;
        found.emplace_back(*time, std::move(run));
    }
    // The pid decides between runs started in the same second, which keeps the order the same
    // whatever order the folder is listed in.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.pid < b.second.pid;
    });
    std::vector<CrashRun> runs;
    for (auto& item : found) runs.push_back(std::move(item.second));
    return runs;
}

} // namespace platform::crash
