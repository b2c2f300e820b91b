// libFuzzer target: the crash files read at a start. The first byte picks the
// reader, the rest is the file:
//   0  a crash handler's dump, then a NUL byte and the run's module map
//   1  an ".ips" crash report
//   2  a JSON text cut to a depth (the depth from the next byte)
//   3  crash-reports.json, the reports waiting for an answer
//   4  session-running, the session marker
//   5  answered-crashes.json
//
// Beyond "no crash":
//   - a dump keeps at most its frame limit, a module map written again reads
//     back the same, and a report made from either keeps at most its frames;
//   - a report's ".ips" form reads back with the same signature, and its
//     stored JSON form reads back as the same report;
//   - a text cut to a depth is JSON again, no deeper than the depth;
//   - a stored report list that reads is written back so that it reads the
//     same; one that does not read is left as it is;
//   - the marker always ends holding this start's time, and a marker that
//     held a time gives that time back.
#include "FuzzSupport.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/CrashHandler/CrashDump.hpp"
#include "Trovix/crash/CrashReportFiles.hpp"
#include "Trovix/crash/CrashReportReaders.hpp"
#include "Trovix/crash/CrashReportText.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>

using namespace trovix::crash;
namespace fs = std::filesystem;
using fuzzsupport::check;
using fuzzsupport::fileBytes;
using fuzzsupport::fixedNow;
using fuzzsupport::scratch;

namespace {

fs::path fileHolding(const char* name, std::string_view bytes) {
    const fs::path file = scratch() / name;
    platform::writeFileAtomically(file, bytes);
    return file;
}

/// What every report must keep to: frames within the limit, its JSON form
/// reading back equal, its ".ips" form reading back with its signature.
void checkReport(const CrashReport& report) {
    check(report.frames.size() <= CrashReport::maxFrames);
    // The stored form keeps whole seconds: equal from the first reading on.
    const auto json = toJson(report);
    const auto back = crashReportFromJson(nlohmann::json::parse(json.dump()));
    check(back && toJson(*back) == json && crashReportFromJson(toJson(*back)) == back);
    check(back->signature() == report.signature());
    const auto ips = crashReportFromIps(ipsText(report));
    check(ips && ips->signature() == report.signature());
    summaryLines(report);
    supportText({report}, crashReportBodyLimit);
}

void readDump(std::string_view bytes) {
    const auto split = bytes.find('\0');
    const auto dumpText = bytes.substr(0, split);
    const auto mapText = split == std::string_view::npos ? std::string_view() : bytes.substr(split + 1);
    const auto modules = platform::crash::readModuleMap(mapText);
    bool oneLineEach = true;
    for (const auto& module : modules) oneLineEach = oneLineEach && module.path.find('\n') == std::string::npos;
    if (oneLineEach) check(platform::crash::readModuleMap(platform::crash::moduleMapText(modules)) == modules);
    const auto dump = platform::crash::readCrashDump(dumpText);
    if (!dump) return;
    check(dump->frames.size() <= platform::crash::maxDumpFrames);
    const CrashEnvironment environment{"software.velmar.trovix", "1.0", "1", "Debian GNU/Linux 12", "x86_64"};
    checkReport(crashReportFromDump(*dump, modules, environment));
}

void readIps(std::string_view bytes) {
    if (const auto report = crashReportFromIps(bytes)) {
        checkReport(*report);
        belongsToThisApp(*report);
    }
}

int depthOf(const nlohmann::json& value) {
    int deepest = 0;
    if (value.is_structured())
        for (const auto& item : value) deepest = std::max(deepest, depthOf(item));
    return value.is_structured() ? deepest + 1 : 0;
}

void cutDepth(std::string_view bytes) {
    if (bytes.empty()) return;
    const int depth = static_cast<unsigned char>(bytes[0]) % 8;
    bytes.remove_prefix(1);
    if (!nlohmann::json::accept(bytes)) {
        limitingJSONDepth(bytes, depth);
        return;
    }
    const auto cut = nlohmann::json::parse(limitingJSONDepth(bytes, depth), nullptr, false);
    check(!cut.is_discarded() && depthOf(cut) <= depth);
}

void readStore(std::string_view bytes) {
    const auto file = fileHolding("crash-reports.json", bytes);
    const CrashReportStore store(file);
    const auto reports = store.all();
    check(fileBytes(file) == bytes);
    for (const auto& report : reports) checkReport(report);
    if (reports.empty()) return;
    // A change writes the list again; what was there reads the same after it.
    CrashReportStore(file).remove({ula::Uuid::random()});
    check(CrashReportStore(file).all() == reports);
}

void readMarker(std::string_view bytes) {
    const auto file = fileHolding("session-running", bytes);
    const SessionMarker marker(file);
    const auto previous = marker.start(fixedNow);
    check(previous.has_value());
    check(fileBytes(file) == iso8601Text(fixedNow));
    const auto stored = parseIso8601(std::string(bytes));
    if (stored) check(*previous == *stored);
    marker.clear(fixedNow);
    check(!fs::exists(file));
}

void readAnswered(std::string_view bytes) {
    const auto file = fileHolding("answered-crashes.json", bytes);
    const AnsweredCrashes answered(file);
    CrashReport report;
    report.frames.push_back({"trovix", "5C1D2B7E-3F0A-4E55-9D3B-2A1E6C0F9B11", 4096, 8192, std::nullopt});
    answered.isAnswered(report, fixedNow);
    answered.prune(fixedNow);
    answered.record({report}, fixedNow);
    check(answered.isAnswered(report, fixedNow));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzsupport::readWithPicked({readDump, readIps, cutDepth, readStore, readMarker, readAnswered}, data, size);
}
