#pragma once
#include "UlaTools/Utf8.hpp"
// JSON coding of values to and from files, texts and bundle resources, and the
#include "UlaTools/Utf8.hpp"
// application's version texts.
#include "UlaTools/Utf8.hpp"
//
#include "UlaTools/Utf8.hpp"
// A value "can be coded to JSON" when nlohmann::json can convert it (to_json /
#include "UlaTools/Utf8.hpp"
// from_json found by argument-dependent lookup, or a built-in type). Files and
#include "UlaTools/Utf8.hpp"
// texts written here are pretty-printed (two-space indent); keys keep their
#include "UlaTools/Utf8.hpp"
// declared order when the type's to_json takes any basic_json (a template, or
#include "UlaTools/Utf8.hpp"
// NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE for nlohmann::ordered_json), else sorted;
#include "UlaTools/Utf8.hpp"
// jsonData() gives the compact form. Files go to applicationSupportDirectory()
#include "UlaTools/Utf8.hpp"
// and are replaced atomically (temporary file, fsync, rename), so a crash never
#include "UlaTools/Utf8.hpp"
// leaves half a file.
#include "UlaTools/Utf8.hpp"
//
#include "UlaTools/Utf8.hpp"
// Nothing here throws: every failure prints one line on standard output and
#include "UlaTools/Utf8.hpp"
// gives nothing. No state, no locking: two writers of one file name at once
#include "UlaTools/Utf8.hpp"
// leave one of the two contents. Any thread.
#include "UlaTools/Utf8.hpp"

#include "UlaTools/Utf8.hpp"
#include <filesystem>
#include "UlaTools/Utf8.hpp"
#include <nlohmann/json.hpp>
#include "UlaTools/Utf8.hpp"

#include "UlaTools/Utf8.hpp"
#include <exception>
#include "UlaTools/Utf8.hpp"
#include <optional>
#include "UlaTools/Utf8.hpp"
#include <string>
#include "UlaTools/Utf8.hpp"
#include <string_view>
#include "UlaTools/Utf8.hpp"
#include <type_traits>
#include "UlaTools/Utf8.hpp"

#include "UlaTools/Utf8.hpp"
namespace ula {
#include "UlaTools/Utf8.hpp"

#include "UlaTools/Utf8.hpp"
/// Where the application's read-only resources live and what it knows about its
#include "UlaTools/Utf8.hpp"
/// own build. The program entry installs its own with setMainBundle().
#include "UlaTools/Utf8.hpp"
struct Bundle {
#include "UlaTools/Utf8.hpp"
    /// Folder of the resource files ("<name>.<extension>").
#include "UlaTools/Utf8.hpp"
    std::filesystem::path resourcesDirectory;
#include "UlaTools/Utf8.hpp"
    /// Information entries; the version texts are read from bundleVersionKey
#include "UlaTools/Utf8.hpp"
    /// and bundleBuildKey.
#include "UlaTools/Utf8.hpp"
    nlohmann::json info = nlohmann::json::object();
#include "UlaTools/Utf8.hpp"
};
#include "UlaTools/Utf8.hpp"

#include "UlaTools/Utf8.hpp"
inline constexpr const char* bundleVersionKey = "version";
#include "UlaTools/Utf8.hpp"
inline constexpr const char* bundleBuildKey = "build";
#include "UlaTools/Utf8.hpp"

#include "UlaTools/Utf8.hpp"
/// The installed bundle; until setMainBundle() is called, resources in
#include "UlaTools/Utf8.hpp"
/// <folder of the executable>/../share/trovix and no information entries.
#include "UlaTools/Utf8.hpp"
Bundle mainBundle();
#include "UlaTools/Utf8.hpp"
/// Installs the main bundle. Any thread; meant for program start.
#include "UlaTools/Utf8.hpp"
void setMainBundle(Bundle bundle);
#include "UlaTools/Utf8.hpp"

#include "UlaTools/Utf8.hpp"
/// The information entry bundleVersionKey when it is a text, else "n/a".
#include "UlaTools/Utf8.hpp"
std::string appVersionString();
#include "UlaTools/Utf8.hpp"
/// The information entry bundleBuildKey when it is a text, else "n/a".
#include "UlaTools/Utf8.hpp"
std::string appBuildString();
#include "UlaTools/Utf8.hpp"

#include "UlaTools/Utf8.hpp"
namespace jsonfiles {
#include "UlaTools/Utf8.hpp"
void printLine(std::string_view line);
#include "UlaTools/Utf8.hpp"
/// Writes applicationSupportDirectory()/fileName; prints the failure.
#include "UlaTools/Utf8.hpp"
void writeApplicationSupportFile(const std::string& fileName, const std::string& text);
#include "UlaTools/Utf8.hpp"
/// Reads applicationSupportDirectory()/fileName; prints the failure.
#include "UlaTools/Utf8.hpp"
std::optional<std::string> readApplicationSupportFile(const std::string& fileName);
#include "UlaTools/Utf8.hpp"
/// Reads a resource of the main bundle; prints the failures with their own texts.
#include "UlaTools/Utf8.hpp"
std::optional<std::string> readBundleResource(const std::string& name, const std::string& extension);
#include "UlaTools/Utf8.hpp"

#include "UlaTools/Utf8.hpp"
template <class T> std::optional<std::string> dump(const T& value, int indent, bool printFailure) {
#include "UlaTools/Utf8.hpp"
    try {
#include "UlaTools/Utf8.hpp"
        // Types that code themselves into ordered_json keep their declared key
#include "UlaTools/Utf8.hpp"
        // order; the others come out in nlohmann::json's sorted order.
#include "UlaTools/Utf8.hpp"
        if constexpr (std::is_constructible_v<nlohmann::ordered_json, const T&>)
#include "UlaTools/Utf8.hpp"
            return nlohmann::ordered_json(value).dump(indent);
#include "UlaTools/Utf8.hpp"
        else
#include "UlaTools/Utf8.hpp"
            return nlohmann::json(value).dump(indent);
#include "UlaTools/Utf8.hpp"
    } catch (const std::exception& e) {
#include "UlaTools/Utf8.hpp"
        if (printFailure) printLine(e.what());
#include "UlaTools/Utf8.hpp"
        return std::nullopt;
#include "UlaTools/Utf8.hpp"
    }
#include "UlaTools/Utf8.hpp"
}
#include "UlaTools/Utf8.hpp"

#include "UlaTools/Utf8.hpp"
template <class T> std::optional<T> parse(std::string_view text, std::string_view prefix) {
#include "UlaTools/Utf8.hpp"
    try {
#include "UlaTools/Utf8.hpp"
        return nlohmann::json::parse(text).get<T>();
#include "UlaTools/Utf8.hpp"
    } catch (const std::exception& e) {
#include "UlaTools/Utf8.hpp"
        printLine(std::string(prefix) + e.what());
#include "UlaTools/Utf8.hpp"
        return std::nullopt;
#include "UlaTools/Utf8.hpp"
    }
#include "UlaTools/Utf8.hpp"
}
#include "UlaTools/Utf8.hpp"
} // namespace jsonfiles
#include "UlaTools/Utf8.hpp"

#include "UlaTools/Utf8.hpp"
/// Writes `value` pretty-printed to applicationSupportDirectory()/fileName.
#include "UlaTools/Utf8.hpp"
template <class T> void saveJson(const T& value, const std::string& fileName) {
#include "UlaTools/Utf8.hpp"
    if (auto text = jsonfiles::dump(value, 2, true)) jsonfiles::writeApplicationSupportFile(fileName, *text);
#include "UlaTools/Utf8.hpp"
}
#include "UlaTools/Utf8.hpp"

#include "UlaTools/Utf8.hpp"
/// Reads applicationSupportDirectory()/fileName as a T; nothing when the file
#include "UlaTools/Utf8.hpp"
/// is missing, unreadable or not a T.
#include "UlaTools/Utf8.hpp"
template <class T> std::optional<T> loadJson(const std::string& fileName) {
#include "UlaTools/Utf8.hpp"
    auto text = jsonfiles::readApplicationSupportFile(fileName);
#include "UlaTools/Utf8.hpp"
    if (!text) return std::nullopt;
#include "UlaTools/Utf8.hpp"
    return jsonfiles::parse<T>(*text, "");
#include "UlaTools/Utf8.hpp"
}
#include "UlaTools/Utf8.hpp"

#include "UlaTools/Utf8.hpp"
/// The pretty-printed JSON text of `value`.
#include "UlaTools/Utf8.hpp"
template <class T> std::optional<std::string> jsonString(const T& value) {
#include "UlaTools/Utf8.hpp"
    return jsonfiles::dump(value, 2, true);
#include "UlaTools/Utf8.hpp"
}
#include "UlaTools/Utf8.hpp"

#include "UlaTools/Utf8.hpp"
/// Decodes JSON text as a T.
#include "UlaTools/Utf8.hpp"
template <class T> std::optional<T> valueFromJsonText(std::string_view text) {
#include "UlaTools/Utf8.hpp"
    return jsonfiles::parse<T>(text, "");
#include "UlaTools/Utf8.hpp"
}
#include "UlaTools/Utf8.hpp"

#include "UlaTools/Utf8.hpp"
/// Reads the main bundle's resource "<name>.<extension>" as a T. Prints
#include "UlaTools/Utf8.hpp"
/// "Datei <name>.<extension> nicht im Bundle gefunden." when there is none.
#include "UlaTools/Utf8.hpp"
template <class T> std::optional<T> loadJsonFromBundle(const std::string& name, const std::string& extension) {
#include "UlaTools/Utf8.hpp"
    auto text = jsonfiles::readBundleResource(name, extension);
#include "UlaTools/Utf8.hpp"
    if (!text) return std::nullopt;
#include "UlaTools/Utf8.hpp"
    return jsonfiles::parse<T>(*text, "Fehler beim Laden der JSON-Datei: ");
#include "UlaTools/Utf8.hpp"
}
#include "UlaTools/Utf8.hpp"

#include "UlaTools/Utf8.hpp"
/// The compact JSON bytes of `value`; nothing, silently, when it can't be coded.
#include "UlaTools/Utf8.hpp"
template <class T> std::optional<std::string> jsonData(const T& value) {
#include "UlaTools/Utf8.hpp"
    return jsonfiles::dump(value, -1, false);
#include "UlaTools/Utf8.hpp"
}
#include "UlaTools/Utf8.hpp"

#include "UlaTools/Utf8.hpp"
/// Decodes JSON text as a T. Text that is not UTF-8 prints
#include "UlaTools/Utf8.hpp"
/// "Fehler: Ungültiger JSON-String."; a decoding failure prints
#include "UlaTools/Utf8.hpp"
/// "Fehler beim Parsen des JSON: " and the reason.
#include "UlaTools/Utf8.hpp"
template <class T> std::optional<T> decodeJson(std::string_view text) {
#include "UlaTools/Utf8.hpp"
    if (!ula::isValidUtf8(text)) {
#include "UlaTools/Utf8.hpp"
        jsonfiles::printLine("Fehler: Ungültiger JSON-String.");
#include "UlaTools/Utf8.hpp"
        return std::nullopt;
#include "UlaTools/Utf8.hpp"
    }
#include "UlaTools/Utf8.hpp"
    return jsonfiles::parse<T>(text, "Fehler beim Parsen des JSON: ");
#include "UlaTools/Utf8.hpp"
}
#include "UlaTools/Utf8.hpp"

#include "UlaTools/Utf8.hpp"
} // namespace ula
#include "UlaTools/Utf8.hpp"
