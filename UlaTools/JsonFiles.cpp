#include "UlaTools/JsonFiles.hpp"

#include "Platform/AtomicFile.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <iostream>
#include <mutex>

namespace fs = std::filesystem;

namespace ula {
namespace {

std::mutex bundleMutex;

fs::path executableFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path(ec) : exe.parent_path();
}

// Guarded by bundleMutex; created on first use.
Bundle& installedBundle() {
    static Bundle bundle{executableFolder() / ".." / "share" / "trovix"};
    return bundle;
}

std::string infoText(const char* key) {
    Bundle bundle = mainBundle();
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
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        printLine("The file " + file.string() + " couldn't be opened because there is no such file.");
        return std::nullopt;
    }
    std::string text;
    if (!platform::readWholeFile(file, text)) {
        printLine("The file " + file.string() + " couldn't be read.");
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> readBundleResource(const std::string& name, const std::string& extension) {
    const std::string fileName = name + "." + extension;
    fs::path file = mainBundle().resourcesDirectory / fileName;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        printLine("Datei " + fileName + " nicht im Bundle gefunden.");
        return std::nullopt;
    }
    std::string text;
    if (!platform::readWholeFile(file, text)) {
        printLine("Fehler beim Laden der JSON-Datei: " + file.string() + " couldn't be read.");
        return std::nullopt;
    }
    return text;
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t length;
        char32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

} // namespace jsonfiles
} // namespace ula
