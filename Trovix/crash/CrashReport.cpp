#include "Trovix/crash/CrashReport.hpp"

#include "Trovix/crash/internal/JsonField.hpp"

#include <cctype>
#include <ctime>

namespace trovix::crash {
namespace {

template <class T> void putOptional(nlohmann::json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

} // namespace

std::string rawValue(CrashReport::Source source) {
    return source == CrashReport::Source::metricKit ? "MetricKit" : ".ips";
}

std::optional<std::string> CrashReport::signature() const {
    std::string places;
    for (std::size_t i = 0; i < frames.size() && i < 8; ++i) {
        const auto& frame = frames[i];
        if (!frame.binaryUUID || !frame.offset) continue;
        if (!places.empty()) places += '|';
        for (const char c : *frame.binaryUUID)
            places += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        places += '+';
        places += std::to_string(*frame.offset);
    }
    if (places.empty()) return std::nullopt;
    // A signal sent from outside ends the process wherever its threads wait,
    // so two different crashes can share their places: the signal tells them apart.
    if (signal) return "signal " + std::to_string(*signal) + "|" + places;
    return places;
}

std::string iso8601Text(platform::WallTime time) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::optional<platform::WallTime> parseIso8601(std::string_view text) {
    // yyyy-MM-ddTHH:mm:ssZ, or with a numeric zone (+hh:mm).
    if (text.size() < 20) return std::nullopt;
    int year, month, day, hour, minute, second;
    char rest[8] = {};
    const std::string copy(text);
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%7s", &year, &month, &day, &hour, &minute, &second, rest) !=
        7)
        return std::nullopt;
    if (copy.size() != 19 + std::strlen(rest)) return std::nullopt;
    long offset = 0;
    const std::string zone(rest);
    if (zone == "Z")
        offset = 0;
    else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' &&
             std::isdigit(static_cast<unsigned char>(zone[1])) && std::isdigit(static_cast<unsigned char>(zone[2])) &&
             std::isdigit(static_cast<unsigned char>(zone[4])) && std::isdigit(static_cast<unsigned char>(zone[5])))
        offset = (zone[0] == '-' ? -1 : 1) * (std::stol(zone.substr(1, 2)) * 3600 + std::stol(zone.substr(4, 2)) * 60);
    else
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok()) return std::nullopt;
    const auto days = std::chrono::sys_days(date);
    return platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(
        days.time_since_epoch() + std::chrono::hours(hour) + std::chrono::minutes(minute) +
        std::chrono::seconds(second - offset)));
}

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
    object["frames"] = std::move(frames);
    return object;
}

std::optional<CrashReport> crashReportFromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto id = json.find("id");
    const auto source = json.find("source");
    const auto date = json.find("date");
    const auto frames = json.find("frames");
    if (id == json.end() || !id->is_string() || source == json.end() || !source->is_string() || date == json.end() ||
        !date->is_string() || frames == json.end() || !frames->is_array())
        return std::nullopt;
    CrashReport report;
    const auto uuid = ula::Uuid::fromString(id->get<std::string>());
    const auto when = parseIso8601(date->get<std::string>());
    if (!uuid || !when) return std::nullopt;
    report.id = *uuid;
    report.date = *when;
    if (*source == "MetricKit")
        report.source = CrashReport::Source::metricKit;
    else if (*source == ".ips")
        report.source = CrashReport::Source::ips;
    else
        return std::nullopt;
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
