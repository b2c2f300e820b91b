/*
 * Holds the process-wide bundle behind one mutex and does the file and console work for the JSON
 * templates in the header. Text read here goes back undecoded, and those templates parse it. The
 * bundle getter and setter pass whole values under the lock, so a reader keeps a matching folder
 * and info pair while another thread installs a new bundle.
 */
#include "UlaTools/JsonFiles.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Paths.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <iostream>
#include <mutex>

namespace fs = std::filesystem;

namespace ula {
namespace {

std::mutex bundleMutex;

fs::path executableFolder() {
    const fs::path exe = platform::paths::executable();
    std::error_code ec;
    // With the error_code, a failed lookup of the working directory gives an empty path instead of
    // throwing.
    return exe.empty() ? fs::current_path(ec) : exe.parent_path();
}

// Guarded by bundleMutex; created on first use.
Bundle& installedBundle() {
    static Bundle bundle{executableFolder() / ".." / "share" / "trovix"};
    return bundle;
}

std::string infoText(const char* key) {
    Bundle bundle = mainBundle();
    // Searches a private copy, so the mutex is already free here. find() on JSON that isn't an
    // object gives end(), so a missing key, a number such as 12 and a non-object info all end in
    // "n/a".
    auto it = bundle.info.find(key);
    if (it != bundle.info.end() && it->is_string()) return it->get<std::string>();
    return "n/a";
}

} // namespace

Bundle mainBundle() {
    std::lock_guard lock(bundleMutex);
    return installedBundle();
}

void setMainBundle(Bundle bundle) {
    std::lock_guard lock(bundleMutex);
    installedBundle() = std::move(bundle);
}

std::string appVersionString() {
    return infoText(bundleVersionKey);
}
std::string appBuildString() {
    return infoText(bundleBuildKey);
}

namespace jsonfiles {

void printLine(std::string_view line) {
    std::cout << line << std::endl;
}

void writeApplicationSupportFile(const std::string& fileName, const std::string& text) {
    try {
        platform::writeFileAtomically(applicationSupportDirectory() / fileName, text);
    } catch (const std::exception& e) {
        printLine(e.what());
    }
}

std::optional<std::string> readApplicationSupportFile(const std::string& fileName) {
    fs::path file = applicationSupportDirectory() / fileName;
    try {
        auto text = platform::readFileIfPresent(file, platform::maxJsonFileBytes);
        if (!text) printLine("The file " + file.string() + " couldn't be opened because there is no such file.");
        return text;
    } catch (const platform::FileError&) {
        printLine("The file " + file.string() + " couldn't be read.");
        return std::nullopt;
    }
}

std::optional<std::string> readBundleResource(const std::string& name, const std::string& extension) {
    const std::string fileName = name + "." + extension;
    fs::path file = mainBundle().resourcesDirectory / fileName;
    std::error_code ec;
    // A missing file, a folder of that name and a failed status query all count as false here, so
    // they share one message.
    if (!fs::is_regular_file(file, ec)) {
        printLine("Datei " + fileName + " nicht im Bundle gefunden.");
        return std::nullopt;
    }
    try {
        return platform::readFileIfPresent(file, platform::maxJsonFileBytes);
    } catch (const platform::FileError&) {
        printLine("Fehler beim Laden der JSON-Datei: " + file.string() + " couldn't be read.");
        return std::nullopt;
    }
}

} // namespace jsonfiles
} // namespace ula
