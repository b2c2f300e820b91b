#pragma once
// CrashReport — the record of one crash that every part of crash reporting
// passes around: built by the readers (CrashReportReaders.hpp) from a dump of
// our crash handler or from an ".ips" file, kept by CrashReportStore while it
// waits for an answer, rendered for support by supportText and sent as a bug
// report. It carries technical facts only (versions, signal, the crashing
// thread's frames with module file names), never a document, file name or
// search term.
//
// JSON: one object with the field names as keys; "id" as upper-case UUID
// text, "source" as its raw value ("MetricKit" or ".ips"), "date" as ISO 8601
// UTC with whole seconds; absent optionals are left out, null reads as absent;
// "id", "source", "date" and "frames" are required. Unknown keys are ignored.
//
// signature(): the same-crash key, "<UUID>+<offset>" of each of the first
// eight frames that carry both, joined with "|"; none when no frame does.
// A report that names its signal starts the key with "signal <number>|".
//
// Pure values; any thread.

#include "Platform/Clock.hpp"
#include "UlaTools/Uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trovix::crash {

struct CrashReport {
    /// Where a report came from. The intake of our own crash dumps keeps the
    /// raw value "MetricKit", which stored files and support texts carry.
    enum class Source { metricKit, ips };

    struct Frame {
        std::optional<std::string> binaryName;
        std::optional<std::string> binaryUUID;
        std::optional<std::uint64_t> offset;
        std::optional<std::uint64_t> address;
        std::optional<std::string> symbol;
        bool operator==(const Frame&) const = default;
    };

    /// Most frames a reader keeps.
    static constexpr std::size_t maxFrames = 128;

    ula::Uuid id;
    Source source = Source::ips;
    platform::WallTime date;
    std::optional<std::string> bundleID;
    std::optional<std::string> appVersion;
    std::optional<std::string> appBuild;
    std::optional<std::string> osVersion;
    std::optional<std::string> architecture;
    std::optional<std::int64_t> exceptionType;
    std::optional<std::int64_t> exceptionCode;
    std::optional<std::int64_t> signal;
    std::optional<std::string> exceptionText;
    std::optional<std::string> exceptionName;
    std::optional<std::string> exceptionClass;
    std::optional<std::string> terminationReason;
    std::optional<std::string> memoryRegion;
    std::vector<Frame> frames;

    bool operator==(const CrashReport&) const = default;

    std::optional<std::string> signature() const;
};

/// "MetricKit" or ".ips".
std::string rawValue(CrashReport::Source source);

/// The date as stored: ISO 8601 UTC with whole seconds ("2026-01-02T03:04:05Z").
std::string iso8601Text(platform::WallTime time);
/// Parses that form, or one with a numeric zone ("+01:00"); nothing for any
/// other text and for a time the clock can't hold (wallTimeFromSeconds).
std::optional<platform::WallTime> parseIso8601(std::string_view text);

nlohmann::json toJson(const CrashReport& report);
/// Nothing when a required key is missing or a value has the wrong type.
std::optional<CrashReport> crashReportFromJson(const nlohmann::json& json);

} // namespace trovix::crash
