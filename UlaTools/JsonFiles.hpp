#pragma once
// JSON coding of values to and from files, texts and bundle resources, and the
// application's version texts.
//
// A value "can be coded to JSON" when nlohmann::json can convert it (to_json /
// from_json found by argument-dependent lookup, or a built-in type). Files and
// texts written here are pretty-printed (two-space indent); keys keep their
// declared order when the type's to_json takes any basic_json (a template, or
// NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE for nlohmann::ordered_json), else sorted;
// jsonData() gives the compact form. Files go to applicationSupportDirectory()
// and are replaced atomically (temporary file, fsync, rename), so a crash never
// leaves half a file.
//
// Nothing here throws: every failure prints one line on standard output and
// gives nothing. No state, no locking: two writers of one file name at once
// leave one of the two contents. Any thread.

#include "UlaTools/Utf8.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace ula {

/// Where the application's read-only resources live and what it knows about its
/// own build. The program entry installs its own with setMainBundle().
struct Bundle {
    /// Folder of the resource files ("<name>.<extension>").
    std::filesystem::path resourcesDirectory;
    /// Information entries; the version texts are read from bundleVersionKey
    /// and bundleBuildKey.
    nlohmann::json info = nlohmann::json::object();
};

inline constexpr const char* bundleVersionKey = "version";
inline constexpr const char* bundleBuildKey = "build";

/// The installed bundle; until setMainBundle() is called, resources in
/// <folder of the executable>/../share/trovix and no information entries.
Bundle mainBundle();
/// Installs the main bundle. Any thread; meant for program start.
void setMainBundle(Bundle bundle);

/// The information entry bundleVersionKey when it is a text, else "n/a".
std::string appVersionString();
/// The information entry bundleBuildKey when it is a text, else "n/a".
std::string appBuildString();

namespace jsonfiles {
void printLine(std::string_view line);
/// Writes applicationSupportDirectory()/fileName; prints the failure.
void writeApplicationSupportFile(const std::string& fileName, const std::string& text);
/// Reads applicationSupportDirectory()/fileName; prints the failure.
std::optional<std::string> readApplicationSupportFile(const std::string& fileName);
/// Reads a resource of the main bundle; prints the failures with their own texts.
std::optional<std::string> readBundleResource(const std::string& name, const std::string& extension);

template <class T> std::optional<std::string> dump(const T& value, int indent, bool printFailure) {
    try {
        // Types that code themselves into ordered_json keep their declared key
        // order; the others come out in nlohmann::json's sorted order.
        if constexpr (std::is_constructible_v<nlohmann::ordered_json, const T&>)
            return nlohmann::ordered_json(value).dump(indent);
        else
            return nlohmann::json(value).dump(indent);
    } catch (const std::exception& e) {
        if (printFailure) printLine(e.what());
        return std::nullopt;
    }
}

template <class T> std::optional<T> parse(std::string_view text, std::string_view prefix) {
    try {
        return nlohmann::json::parse(text).get<T>();
    } catch (const std::exception& e) {
        printLine(std::string(prefix) + e.what());
        return std::nullopt;
    }
}
} // namespace jsonfiles

/// Writes `value` pretty-printed to applicationSupportDirectory()/fileName.
template <class T> void saveJson(const T& value, const std::string& fileName) {
    if (auto text = jsonfiles::dump(value, 2, true)) jsonfiles::writeApplicationSupportFile(fileName, *text);
}

/// Reads applicationSupportDirectory()/fileName as a T; nothing when the file
/// is missing, unreadable or not a T.
template <class T> std::optional<T> loadJson(const std::string& fileName) {
    auto text = jsonfiles::readApplicationSupportFile(fileName);
    if (!text) return std::nullopt;
    return jsonfiles::parse<T>(*text, "");
}

/// The pretty-printed JSON text of `value`.
template <class T> std::optional<std::string> jsonString(const T& value) {
    return jsonfiles::dump(value, 2, true);
}

/// Decodes JSON text as a T.
template <class T> std::optional<T> valueFromJsonText(std::string_view text) {
    return jsonfiles::parse<T>(text, "");
}

/// Reads the main bundle's resource "<name>.<extension>" as a T. Prints
/// "Datei <name>.<extension> nicht im Bundle gefunden." when there is none.
template <class T> std::optional<T> loadJsonFromBundle(const std::string& name, const std::string& extension) {
    auto text = jsonfiles::readBundleResource(name, extension);
    if (!text) return std::nullopt;
    return jsonfiles::parse<T>(*text, "Fehler beim Laden der JSON-Datei: ");
}

/// The compact JSON bytes of `value`; nothing, silently, when it can't be coded.
template <class T> std::optional<std::string> jsonData(const T& value) {
    return jsonfiles::dump(value, -1, false);
}

/// Decodes JSON text as a T. Text that is not UTF-8 prints
/// "Fehler: Ungültiger JSON-String."; a decoding failure prints
/// "Fehler beim Parsen des JSON: " and the reason.
template <class T> std::optional<T> decodeJson(std::string_view text) {
    if (!ula::isValidUtf8(text)) {
        jsonfiles::printLine("Fehler: Ungültiger JSON-String.");
        return std::nullopt;
    }
    return jsonfiles::parse<T>(text, "Fehler beim Parsen des JSON: ");
}

} // namespace ula
