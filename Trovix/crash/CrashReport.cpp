/*
 * Turns a crash record into the texts that outlive the process and back: a JSON object, an ISO
 * 8601 date and a key that marks two reports as the same crash. toJson and crashReportFromJson
 * mirror each other, with iso8601Text and parseIso8601 carrying the date between them, so a field
 * or spelling changed on one side has to change on the other. Reading is all or nothing: one bad
 * required value, optional field or frame rejects the whole report. The functions share no state.
 */
#include "Trovix/crash/CrashReport.hpp"

#include "Trovix/crash/internal/JsonField.hpp"

#include <cctype>
#include <ctime>

namespace trovix::crash {
namespace {

// An empty optional adds no key at all, not a null, so stored objects hold only what was known.
template <class T> void putOptional(nlohmann::json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

} // namespace

// crashReportFromJson compares against these same two literals; a changed spelling here makes
// reports already on disk unreadable.
std::string rawValue(CrashReport::Source source) {
    return source == CrashReport::Source::metricKit ? "MetricKit" : ".ips";
}

// Frame order is part of the key. With signal 11 and one frame of UUID "ab12" at offset 4096 it is
// "signal 11|AB12+4096".
std::optional<std::string> CrashReport::signature() const {
    std::string places;
    // The limit counts positions in `frames`, so a frame skipped for a missing UUID or offset
    // still uses up one of the eight.
    for (std::size_t i = 0; i < frames.size() && i < 8; ++i) {
        const auto& frame = frames[i];
        if (!frame.binaryUUID || !frame.offset) continue;
        if (!places.empty()) places += '|';
        // Upper case makes reports that spell the same UUID differently share a key. The cast to
        // unsigned char is needed because toupper is undefined for negative char values.
        for (const char c : *frame.binaryUUID)
            places += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        places += '+';
        places += std::to_string(*frame.offset);
    }
    // Tested before the signal is added: a signal alone would make unrelated crashes look the
    // same.
    if (places.empty()) return std::nullopt;
    // A signal sent from outside ends the process wherever its threads wait,
    // so two different crashes can share their places: the signal tells them apart.
    if (signal) return "signal " + std::to_string(*signal) + "|" + places;
    return places;
}

std::string iso8601Text(platform::WallTime time) {
    // floor rounds towards the past, also before 1970: half a second before the epoch becomes -1
    // and prints 23:59:59, where a plain cast would give 0.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::optional<platform::WallTime> parseIso8601(std::string_view text) {
    // yyyy-MM-ddTHH:mm:ssZ, or with a numeric zone (+hh:mm); every position is
    // checked, so no other spelling of a time passes.
    static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
    // A text shorter than the shape leaves the zone empty, which fails the check below, so the
    // loop over the shape never indexes past the end of `text`.
    const auto zone = text.size() >= shape.size() ? text.substr(shape.size()) : std::string_view();
    const bool numericZone = zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':';
    if (zone != "Z" && !numericZone) return std::nullopt;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !digit(text[i]) : text[i] != shape[i]) return std::nullopt;
    if (numericZone && !(digit(zone[1]) && digit(zone[2]) && digit(zone[4]) && digit(zone[5]))) return std::nullopt;
    // Takes digits only, checked above; at most four are passed, so the int can't overflow.
    const auto number = [&](std::string_view digits) {
        int value = 0;
        for (const char c : digits) value = value * 10 + (c - '0');
        return value;
    };
    const int year = number(text.substr(0, 4)), month = number(text.substr(5, 2)), day = number(text.substr(8, 2)),
              hour = number(text.substr(11, 2)), minute = number(text.substr(14, 2)),
              second = number(text.substr(17, 2));
    // The zone's distance from UTC in seconds, positive to the east: "+01:00" gives 3600 and
    // "-05:30" gives -19800.
    const long offset =
        numericZone ? (zone[0] == '-' ? -1 : 1) * (number(zone.substr(1, 2)) * 3600L + number(zone.substr(4, 2)) * 60L)
                    : 0;
    // Second 60 is let through for leap seconds; the sum below carries it into the next minute, so
    // 23:59:60 equals 00:00:00 of the next day.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // Catches days the month doesn't have, such as 30 February or 29 February outside a leap year.
    if (!date.ok()) return std::nullopt;
    // Subtracting the offset turns local time into UTC: 03:04:05+01:00 becomes 02:04:05Z.
    const auto seconds = std::chrono::sys_seconds(std::chrono::sys_days(date)).time_since_epoch().count() +
                         hour * 3600L + minute * 60L + second - offset;
    return platform::wallTimeFromSeconds(static_cast<double>(seconds));
}

// The signature is not stored; it is computed from the signal and frames whenever it is needed.
// Any fraction of a second in the date is lost here.
nlohmann::json toJson(const CrashReport& report) {
    auto object = nlohmann::json::object();
    object["id"] = report.id.toString();
    object["source"] = rawValue(report.source);
    object["date"] = iso8601Text(report.date);
    putOptional(object, "bundleID", report.bundleID);
    putOptional(object, "appVersion", report.appVersion);
    putOptional(object, "appBuild", report.appBuild);
    putOptional(object, "osVersion", report.osVersion);
    putOptional(object, "architecture", report.architecture);
    putOptional(object, "exceptionType", report.exceptionType);
    putOptional(object, "exceptionCode", report.exceptionCode);
    putOptional(object, "signal", report.signal);
    putOptional(object, "exceptionText", report.exceptionText);
    putOptional(object, "exceptionName", report.exceptionName);
    putOptional(object, "exceptionClass", report.exceptionClass);
    putOptional(object, "terminationReason", report.terminationReason);
    putOptional(object, "memoryRegion", report.memoryRegion);
    auto frames = nlohmann::json::array();
    for (const auto& frame : report.frames) {
        auto item = nlohmann::json::object();
        putOptional(item, "binaryName", frame.binaryName);
        putOptional(item, "binaryUUID", frame.binaryUUID);
        putOptional(item, "offset", frame.offset);
        putOptional(item, "address", frame.address);
        putOptional(item, "symbol", frame.symbol);
        frames.push_back(std::move(item));
    }
    // Written even when empty, since crashReportFromJson requires the key.
    object["frames"] = std::move(frames);
    return object;
}

// The checks run from the outside in: the types of the required keys first, then their contents,
// then the optional fields, then each frame.
std::optional<CrashReport> crashReportFromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto id = json.find("id");
    const auto source = json.find("source");
    const auto date = json.find("date");
    const auto frames = json.find("frames");
    // The order within each pair matters: an iterator may only be dereferenced once it is known
    // not to be end().
    if (id == json.end() || !id->is_string() || source == json.end() || !source->is_string() || date == json.end() ||
        !date->is_string() || frames == json.end() || !frames->is_array())
        return std::nullopt;
    CrashReport report;
    const auto uuid = ula::Uuid::fromString(id->get<std::string>());
    const auto when = parseIso8601(date->get<std::string>());
    // A string of the right type can still be no UUID or no date, which rejects the report as
    // well.
    if (!uuid || !when) return std::nullopt;
    report.id = *uuid;
    report.date = *when;
    if (*source == "MetricKit")
        report.source = CrashReport::Source::metricKit;
    else if (*source == ".ips")
        report.source = CrashReport::Source::ips;
    else
        return std::nullopt;
    // The && chain stops at the first field that can't be read. A field added to CrashReport needs
    // a line here and one in toJson, or it is lost when a report is stored.
    const bool fieldsRead = readOptionalField(json, "bundleID", report.bundleID) &&
                            readOptionalField(json, "appVersion", report.appVersion) &&
                            readOptionalField(json, "appBuild", report.appBuild) &&
                            readOptionalField(json, "osVersion", report.osVersion) &&
                            readOptionalField(json, "architecture", report.architecture) &&
                            readOptionalField(json, "exceptionType", report.exceptionType) &&
                            readOptionalField(json, "exceptionCode", report.exceptionCode) &&
                            readOptionalField(json, "signal", report.signal) &&
                            readOptionalField(json, "exceptionText", report.exceptionText) &&
                            readOptionalField(json, "exceptionName", report.exceptionName) &&
                            readOptionalField(json, "exceptionClass", report.exceptionClass) &&
                            readOptionalField(json, "terminationReason", report.terminationReason) &&
                            readOptionalField(json, "memoryRegion", report.memoryRegion);
    if (!fieldsRead) return std::nullopt;
    // One unreadable frame rejects the report instead of being left out, since a missing frame
    // would shift the others and change the signature.
    for (const auto& item : *frames) {
        if (!item.is_object()) return std::nullopt;
        CrashReport::Frame frame;
        if (!readOptionalField(item, "binaryName", frame.binaryName) ||
            !readOptionalField(item, "binaryUUID", frame.binaryUUID) ||
            !readOptionalField(item, "offset", frame.offset) || !readOptionalField(item, "address", frame.address) ||
            !readOptionalField(item, "symbol", frame.symbol))
            return std::nullopt;
        report.frames.push_back(std::move(frame));
    }
    return report;
}

} // namespace trovix::crash
