/*
 * Builds crash reports from two inputs, a binary dump with its module map and the text of a report
 * file, and writes a report back out as such text. The text reader first caps the JSON nesting,
 * then checks and copies the fields into small local structs, and only then picks the crashing
 * thread and fills the report. One field of the wrong type therefore rejects the input before a
 * report exists. The writer produces the layout that the reader expects, so a change to a key, the
 * image table or the timestamp format has to be made on both sides. Apart from one constant set of
 * identifiers, the functions share no state.
 */
#include "Trovix/crash/CrashReportReaders.hpp"

#include "Trovix/crash/internal/JsonField.hpp"

#include "OrvUpdateKit/Edition.hpp"
#include "Platform/AtomicFile.hpp"
#include "UlaTools/IcuStrings.hpp"
#include "UlaTools/JsonFiles.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sys/utsname.h>

namespace trovix::crash {
namespace {

// Applied to the header and the body separately, before the parser sees either of them.
constexpr int ipsMaxDepth = 300;

// An optional nested object or array: absent, present, or of the wrong type.
bool ipsMember(const nlohmann::json& object, const char* key, bool wantArray, const nlohmann::json*& out) {
    // Cleared before the first return, so callers can test the pointer for null whatever the
    // outcome. A JSON null counts as absent, not as a wrong type. On success the pointer refers
    // into `object`, which has to outlive it.
    out = nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (wantArray ? !it->is_array() : !it->is_object()) return false;
    out = &*it;
    return true;
}

// One entry of "usedImages". Frames refer to it by its position in that array, so the order of the
// entries must be kept.
struct IpsImage {
    std::optional<std::string> name, uuid;
    std::optional<std::uint64_t> base;
};

// One stack frame as the file gives it: a position relative to an image, with no absolute address.
// The address is worked out later from the image's base.
struct IpsFrame {
    std::optional<std::uint64_t> imageOffset;
    std::optional<std::int64_t> imageIndex;
    std::optional<std::string> symbol;
    std::optional<std::int64_t> symbolLocation;
};

// A missing "frames" leaves the list empty, and the thread is still kept so that the index in
// "faultingThread" stays right.
struct IpsThread {
    std::optional<bool> triggered;
    std::vector<IpsFrame> frames;
};

// "yyyy-MM-dd HH:mm:ss.SS Z" with a numeric zone (+0200).
std::optional<platform::WallTime> ipsTimestamp(const std::string& text) {
    // `consumed` is written by %n, which sscanf doesn't count among its 8 conversions. Comparing
    // it with the text's length refuses anything left over after the zone. The widths in the
    // format keep `fraction` and `zone` within their buffers, terminator included.
    int year, month, day, hour, minute, second, consumed = 0;
    char fraction[16] = {}, zone[8] = {};
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%15[0-9] %7[-+0-9]%n", &year, &month, &day, &hour, &minute,
                    &second, fraction, zone, &consumed) != 8 ||
        static_cast<std::size_t>(consumed) != text.size())
        return std::nullopt;
    const std::string z(zone);
    // Exactly a sign and four digits' worth of characters, because the five are placed one by one
    // below: "+0200" becomes "+02:00".
    if (z.size() != 5 || (z[0] != '+' && z[0] != '-')) return std::nullopt;
    char iso[40];
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02d%c%c%c:%c%c", year, month, day, hour, minute, second,
                  z[0], z[1], z[2], z[3], z[4]);
    auto time = parseIso8601(iso);
    if (!time) return std::nullopt;
    // The fraction is scaled to microseconds by its number of digits: "25" is read as 25 and
    // multiplied by ten four times, giving 250000. Digits after the sixth are dropped. The scan
    // needs at least one digit, so stol gets a number.
    const std::string digits = std::string(fraction).substr(0, 6);
    long micro = std::stol(digits);
    for (auto n = digits.size(); n < 6; ++n) micro *= 10;
    return *time + std::chrono::microseconds(micro);
}

// Expects hex digits. Two digits make one byte, so 32 fill the 16 bytes of a UUID and later ones
// are ignored: a build-id of 40 digits loses its last 8. A shorter one can't fill a UUID and is
// only put in upper case, "a1b2" giving "A1B2".
std::string ipsUuidText(const std::string& buildID) {
    if (buildID.size() < 32) {
        std::string upper;
        for (const char c : buildID) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper;
    }
    ula::Uuid::Bytes bytes{};
    for (std::size_t i = 0; i < 16; ++i)
        bytes[i] = static_cast<std::uint8_t>(std::stoul(buildID.substr(2 * i, 2), nullptr, 16));
    return ula::Uuid(bytes).toString();
}

// The numbers are those of Linux on common architectures; other systems number some signals
// differently. For an unlisted number the result is null and ipsText leaves the exception's type
// out.
const char* ipsSignalName(std::int64_t signal) {
    switch (signal) {
    case 4:
        return "SIGILL";
    case 5:
        return "SIGTRAP";
    case 6:
        return "SIGABRT";
    case 7:
        return "SIGBUS";
    case 8:
        return "SIGFPE";
    case 9:
        return "SIGKILL";
    case 11:
        return "SIGSEGV";
    case 13:
        return "SIGPIPE";
    case 15:
        return "SIGTERM";
    case 31:
        return "SIGSYS";
    default:
        return nullptr;
    }
}

} // namespace

std::optional<std::string> osReleasePrettyName(std::string_view osRelease) {
    std::size_t start = 0;
    while (start < osRelease.size()) {
        auto end = osRelease.find('\n', start);
        // The last line may lack a line feed. `start` then ends up past the text and the loop
        // stops.
        if (end == std::string_view::npos) end = osRelease.size();
        auto line = osRelease.substr(start, end - start);
        start = end + 1;
        if (!line.starts_with("PRETTY_NAME=")) continue;
        // 12 is the length of "PRETTY_NAME=". The first line with this prefix decides, even when
        // its value is empty.
        line.remove_prefix(12);
        // Quotes are removed only as a matching pair: "Some Linux" in double quotes gives Some
        // Linux. The length check keeps a single quote character from being taken for both ends.
        if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front())
            line = line.substr(1, line.size() - 2);
        return std::string(line);
    }
    return std::nullopt;
}

CrashEnvironment currentCrashEnvironment() {
    CrashEnvironment environment;
    const auto info = ula::mainBundle().info;
    // A missing key and a value that is no string both give nothing, so get() can't throw on an
    // odd bundle description.
    const auto text = [&info](const char* key) -> std::optional<std::string> {
        const auto it = info.find(key);
        if (it == info.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    environment.bundleID = text("identifier");
    environment.appVersion = text(ula::bundleVersionKey);
    environment.appBuild = text(ula::bundleBuildKey);
    std::string osRelease;
    // The second path is tried only when the first can't be read, not when the first lacks a
    // PRETTY_NAME.
    if (platform::readWholeFile("/etc/os-release", osRelease) ||
        platform::readWholeFile("/usr/lib/os-release", osRelease))
        environment.osVersion = osReleasePrettyName(osRelease);
    utsname name{};
    if (::uname(&name) == 0) environment.architecture = name.machine;
    return environment;
}

CrashReport crashReportFromDump(const platform::crash::CrashDump& dump,
                                const std::vector<platform::crash::CrashModule>& modules,
                                const CrashEnvironment& environment) {
    CrashReport report;
    report.id = ula::Uuid::random();
    report.source = CrashReport::Source::metricKit;
    // The time can be missing or outside what the clock holds; both end in the current time, so
    // the report has a date in every case.
    const auto dumped = dump.time ? platform::wallTimeFromSeconds(static_cast<double>(*dump.time)) : std::nullopt;
    report.date = dumped ? *dumped : std::chrono::system_clock::now();
    report.bundleID = environment.bundleID;
    report.appVersion = environment.appVersion;
    report.appBuild = environment.appBuild;
    report.osVersion = environment.osVersion;
    report.architecture = environment.architecture;
    report.signal = dump.signal;
    report.exceptionCode = dump.code;
    for (const auto address : dump.frames) {
        // Further addresses are dropped, which keeps the first maxFrames in the order of the dump.
        if (report.frames.size() == CrashReport::maxFrames) break;
        CrashReport::Frame frame;
        frame.address = address;
        // An address in no known module keeps only its number: name, UUID and offset stay unset.
        if (const auto* module = platform::crash::moduleFor(modules, address)) {
            // A file name that is no UTF-8 could be stored in no JSON form.
            frame.binaryName = ula::toUtf8(ula::toUnicode(std::filesystem::path(module->path).filename().string()));
            if (!module->buildID.empty()) frame.binaryUUID = ipsUuidText(module->buildID);
            // The offset doesn't depend on where the module was loaded: address 0x5010 in a module
            // based at 0x5000 gives 0x10. ipsText subtracts it again to recover the base.
            frame.offset = address - module->base;
        }
        report.frames.push_back(std::move(frame));
    }
    return report;
}

// Works on the raw text in one pass and checks no syntax; malformed input is left to the parser.
// With maxDepth 1, {"a":[1,2],"b":3} becomes {"a":null,"b":3}: the brace opens level 1, the
// bracket would open level 2. Comparing single bytes is enough for UTF-8, whose multi-byte
// characters contain no ASCII bytes.
std::string limitingJSONDepth(std::string_view json, int maxDepth) {
    std::string out;
    out.reserve(json.size());
    bool inString = false, escaped = false;
    int depth = 0, skip = 0;
    for (const char c : json) {
        if (inString) {
            if (!skip) out += c;
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            if (!skip) out += c;
        } else if (c == '{' || c == '[') {
            if (skip)
                ++skip;
            else if (depth < maxDepth) {
                out += c;
                ++depth;
            } else {
                out += "null";
                // `skip` counts the open brackets of the dropped value, its own included. It
                // returns to 0 at the matching bracket, which isn't written because null already
                // stands for the whole value.
                skip = 1;
            }
        } else if (c == '}' || c == ']') {
            if (skip)
                --skip;
            else {
                out += c;
                --depth;
            }
        } else if (!skip)
            out += c;
    }
    return out;
}

// For example, namespace "SIGNAL" with code 6 and no indicator gives "Namespace SIGNAL, Code 6".
// With all three absent the text is empty.
std::string terminationText(const std::optional<std::string>& nameSpace, const std::optional<std::int64_t>& code,
                            const std::optional<std::string>& indicator) {
    std::vector<std::string> parts;
    if (nameSpace) parts.push_back("Namespace " + *nameSpace);
    if (code) parts.push_back("Code " + std::to_string(*code));
    if (indicator) parts.push_back(*indicator);
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

std::optional<CrashReport> crashReportFromIps(std::string_view data) {
    const auto lineFeed = data.find('\n');
    if (lineFeed == std::string_view::npos) return std::nullopt;
    // With exceptions turned off, bad text parses to a discarded value. That is no object, so it
    // fails the same check as a document whose root is an array.
    const auto header = nlohmann::json::parse(limitingJSONDepth(data.substr(0, lineFeed), ipsMaxDepth), nullptr, false);
    const auto body = nlohmann::json::parse(limitingJSONDepth(data.substr(lineFeed + 1), ipsMaxDepth), nullptr, false);
    if (!header.is_object() || !body.is_object()) return std::nullopt;

    std::optional<std::string> timestamp, appVersion, buildVersion, bundleID, osVersion;
    if (!readOptionalField(header, "timestamp", timestamp) || !readOptionalField(header, "app_version", appVersion) ||
        !readOptionalField(header, "build_version", buildVersion) || !readOptionalField(header, "bundleID", bundleID) ||
        !readOptionalField(header, "os_version", osVersion))
        return std::nullopt;

    std::optional<std::string> cpuType, vmRegionInfo;
    std::optional<std::int64_t> faultingThread;
    // Not initialised here: the chain below either sets all four through ipsMember or returns
    // before one is read. They point into `body`, which must stay alive and unchanged until the
    // report is filled.
    const nlohmann::json *exception, *termination, *threadsJson, *imagesJson;
    if (!readOptionalField(body, "cpuType", cpuType) || !readOptionalField(body, "vmRegionInfo", vmRegionInfo) ||
        !readOptionalField(body, "faultingThread", faultingThread) || !ipsMember(body, "exception", false, exception) ||
        !ipsMember(body, "termination", false, termination) || !ipsMember(body, "threads", true, threadsJson) ||
        !ipsMember(body, "usedImages", true, imagesJson))
        return std::nullopt;
    std::optional<std::string> type, signal, subtype;
    if (exception &&
        (!readOptionalField(*exception, "type", type) || !readOptionalField(*exception, "signal", signal) ||
         !readOptionalField(*exception, "subtype", subtype)))
        return std::nullopt;
    std::optional<std::string> nameSpace, indicator;
    std::optional<std::int64_t> code;
    if (termination &&
        (!readOptionalField(*termination, "namespace", nameSpace) || !readOptionalField(*termination, "code", code) ||
         !readOptionalField(*termination, "indicator", indicator)))
        return std::nullopt;
    std::vector<IpsImage> images;
    if (imagesJson)
        for (const auto& item : *imagesJson) {
            if (!item.is_object()) return std::nullopt;
            IpsImage image;
            if (!readOptionalField(item, "name", image.name) || !readOptionalField(item, "uuid", image.uuid) ||
                !readOptionalField(item, "base", image.base))
                return std::nullopt;
            images.push_back(std::move(image));
        }
    // All threads are checked, not just the crashing one, so a wrong type in an unrelated thread
    // also rejects the file.
    std::vector<IpsThread> threads;
    if (threadsJson)
        for (const auto& item : *threadsJson) {
            if (!item.is_object()) return std::nullopt;
            IpsThread thread;
            const nlohmann::json* frames;
            if (!readOptionalField(item, "triggered", thread.triggered) || !ipsMember(item, "frames", true, frames))
                return std::nullopt;
            if (frames)
                for (const auto& entry : *frames) {
                    if (!entry.is_object()) return std::nullopt;
                    IpsFrame frame;
                    if (!readOptionalField(entry, "imageOffset", frame.imageOffset) ||
                        !readOptionalField(entry, "imageIndex", frame.imageIndex) ||
                        !readOptionalField(entry, "symbol", frame.symbol) ||
                        !readOptionalField(entry, "symbolLocation", frame.symbolLocation))
                        return std::nullopt;
                    thread.frames.push_back(std::move(frame));
                }
            threads.push_back(std::move(thread));
        }
    // An empty array counts like a missing one. The choice below relies on this, since its last
    // resort is threads.front().
    if (threads.empty()) return std::nullopt;

    // The first thread marked as triggered wins, then "faultingThread" when it is a valid index,
    // then the first thread. With 3 threads, none marked, an index of 3 is out of range and
    // selects thread 0. The pointer stays good because `threads` no longer grows.
    const IpsThread* crashed = nullptr;
    for (const auto& thread : threads)
        if (thread.triggered == true) {
            crashed = &thread;
            break;
        }
    if (!crashed) {
        const bool inRange =
            faultingThread && *faultingThread >= 0 && *faultingThread < static_cast<std::int64_t>(threads.size());
        crashed = inRange ? &threads[static_cast<std::size_t>(*faultingThread)] : &threads.front();
    }

    CrashReport report;
    report.id = ula::Uuid::random();
    report.source = CrashReport::Source::ips;
    for (const auto& entry : crashed->frames) {
        if (report.frames.size() == CrashReport::maxFrames) break;
        CrashReport::Frame frame;
        const IpsImage* image = nullptr;
        // A missing, negative or too large index leaves the frame without an image. It is still
        // kept, with its offset and symbol.
        if (entry.imageIndex && *entry.imageIndex >= 0 && *entry.imageIndex < static_cast<std::int64_t>(images.size()))
            image = &images[static_cast<std::size_t>(*entry.imageIndex)];
        if (image) {
            frame.binaryName = image->name;
            frame.binaryUUID = image->uuid;
            // The sum must fit in 64 bits. With a base of UINT64_MAX - 4, offset 4 still gives an
            // address, while offset 5 would wrap round to 0 and the address stays unset.
            if (image->base && entry.imageOffset && *image->base <= UINT64_MAX - *entry.imageOffset)
                frame.address = *image->base + *entry.imageOffset;
        }
        frame.offset = entry.imageOffset;
        // Symbol "main" with location 12 reads "main + 12".
        if (entry.symbol)
            frame.symbol =
                entry.symbolLocation ? *entry.symbol + " + " + std::to_string(*entry.symbolLocation) : *entry.symbol;
        report.frames.push_back(std::move(frame));
    }
    if (exception) {
        // Type "SIGSEGV", signal "11" and subtype "code 1", as ipsText writes them, become
        // "SIGSEGV (11) · code 1". Parts that are absent are left out together with their
        // punctuation.
        std::optional<std::string> first;
        if (type && signal)
            first = *type + " (" + *signal + ")";
        else if (signal)
            first = signal;
        else
            first = type;
        if (subtype)
            report.exceptionText = first ? *first + " \u00b7 " + *subtype : *subtype;
        else
            report.exceptionText = first;
        // The files of our own crashes give the signal as its number, whatever
        // number the report held, and it belongs to the crash's signature.
        if (signal) {
            // The whole string has to be a decimal number: "11" sets the signal, while "SIGSEGV"
            // or "11x" leaves it unset and shows up only in the exception text.
            std::int64_t number = 0;
            const char* end = signal->data() + signal->size();
            if (const auto [at, error] = std::from_chars(signal->data(), end, number);
                error == std::errc() && at == end)
                report.signal = number;
        }
    }
    if (termination) report.terminationReason = terminationText(nameSpace, code, indicator);
    const auto parsed = timestamp ? ipsTimestamp(*timestamp) : std::nullopt;
    report.date = parsed ? *parsed : std::chrono::system_clock::now();
    report.bundleID = bundleID;
    report.appVersion = appVersion;
    report.appBuild = buildVersion;
    report.osVersion = osVersion;
    report.architecture = cpuType;
    report.memoryRegion = vmRegionInfo;
    return report;
}

// Built at the first call, which C++ makes thread-safe for a local static, and kept until the
// program ends, so the returned reference can be held.
const std::set<std::string>& knownBundleIdentifiers() {
    static const std::set<std::string> identifiers{orv::webStoreBundleIdentifier(), orv::appStoreBundleIdentifier()};
    return identifiers;
}

bool belongsToThisApp(const CrashReport& report) {
    if (!report.bundleID) return false;
    const auto own = orv::mainBundleIdentifier();
    if (own && *own == *report.bundleID) return true;
    return knownBundleIdentifiers().contains(*report.bundleID);
}

std::string ipsText(const CrashReport& report) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(report.date.time_since_epoch()).count();
    // Cut to hundredths, as the format has two decimals: 257 ms is written as ".25" and read back
    // as 250 ms. The zero padding matters, because 50 ms written as ".5" would be read as half a
    // second.
    const auto hundredths =
        std::chrono::duration_cast<std::chrono::milliseconds>(report.date.time_since_epoch()).count() % 1000 / 10;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[48];
    const auto length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::snprintf(stamp + length, sizeof stamp - length, ".%02d +0000", static_cast<int>(hundredths));

    // The ordered JSON type keeps the keys in the order they are added here, where the plain one
    // would sort them.
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    header["timestamp"] = stamp;
    if (report.appVersion) header["app_version"] = *report.appVersion;
    if (report.appBuild) header["build_version"] = *report.appBuild;
    if (report.bundleID) header["bundleID"] = *report.bundleID;
    if (report.osVersion) header["os_version"] = *report.osVersion;

    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    if (report.architecture) body["cpuType"] = *report.architecture;
    if (report.signal) {
        auto exception = nlohmann::ordered_json::object();
        const char* name = ipsSignalName(*report.signal);
        if (name) exception["type"] = name;
        // Written as a number in a string: the reader takes the field as text and converts it
        // back. The exception code goes into the subtype and returns only as part of the exception
        // text.
        exception["signal"] = std::to_string(*report.signal);
        if (report.exceptionCode) exception["subtype"] = "code " + std::to_string(*report.exceptionCode);
        body["exception"] = std::move(exception);
    }
    if (report.memoryRegion) body["vmRegionInfo"] = *report.memoryRegion;
    // Index of the single thread written below, which is also marked as triggered.
    body["faultingThread"] = 0;
    auto images = nlohmann::ordered_json::array();
    auto frames = nlohmann::ordered_json::array();
    // Runs in step with `images`: position i in one describes position i in the other, so both
    // must be extended together. An absent name or UUID is compared as an empty string.
    std::vector<std::pair<std::string, std::string>> seen; // name, uuid of each image
    for (const auto& frame : report.frames) {
        auto entry = nlohmann::ordered_json::object();
        if (frame.offset) entry["imageOffset"] = *frame.offset;
        if (frame.binaryName || frame.binaryUUID) {
            const std::pair key{frame.binaryName.value_or(""), frame.binaryUUID.value_or("")};
            auto it = std::find(seen.begin(), seen.end(), key);
            if (it == seen.end()) {
                seen.push_back(key);
                auto image = nlohmann::ordered_json::object();
                if (frame.binaryName) image["name"] = *frame.binaryName;
                if (frame.binaryUUID) image["uuid"] = *frame.binaryUUID;
                // Reverses the reader's sum: address 0x5010 and offset 0x10 give base 0x5000. Only
                // the frame that first names an image sets its base. The comparison keeps the
                // subtraction from wrapping below zero.
                if (frame.address && frame.offset && *frame.address >= *frame.offset)
                    image["base"] = *frame.address - *frame.offset;
                images.push_back(std::move(image));
                // push_back may have moved the elements and made `it` invalid, so it is set again
                // to the new last entry before the index is taken from it.
                it = seen.end() - 1;
            }
            entry["imageIndex"] = it - seen.begin();
        }
        if (frame.symbol) entry["symbol"] = *frame.symbol;
        frames.push_back(std::move(entry));
    }
    body["threads"] = nlohmann::ordered_json::array({{{"triggered", true}, {"frames", std::move(frames)}}});
    body["usedImages"] = std::move(images);
    // The header is dumped without indentation and line feeds inside its strings are escaped, so
    // it stays on one line and the first line feed ends it, which is where the reader splits. The
    // body may span lines because the reader takes everything after that point.
    return header.dump() + "\n" + body.dump(2) + "\n";
}

} // namespace trovix::crash
