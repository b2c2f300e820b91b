#include "Trovix/indexing/ExtensionSets.hpp"

#include <algorithm>
#include <cctype>

namespace trovix::indexing {

const std::set<std::string>& imageFileExtensions() {
    static const std::set<std::string> set{"heic", "eps", "pcx", "bmp", "jpeg", "jpg",
                                           "png",  "tif", "tiff", "psd", "gif", "raw"};
    return set;
}

const std::set<std::string>& textFileExtensions() {
    static const std::set<std::string> set{"txt", "rtf", "rtfd", "swift", "md"};
    return set;
}

const std::set<std::string>& cloudFileExtensions() {
    static const std::set<std::string> set{"odt",   "ods",   "odp",   "keynote", "pptx", "key",  "pages", "docx",
                                           "doc",   "dotx",  "numbers", "xlsx",  "xlsm", "xls",  "csv"};
    return set;
}

const std::set<std::string>& supportedFileExtensions() {
    static const std::set<std::string> set = [] {
        std::set<std::string> all{"pdf"};
        for (const auto* part : {&imageFileExtensions(), &textFileExtensions(), &cloudFileExtensions()})
            all.insert(part->begin(), part->end());
        return all;
    }();
    return set;
}

const std::set<std::string>& supportedFileExtensionsLowercased() {
    static const std::set<std::string> set = [] {
        std::set<std::string> lower;
        for (auto e : supportedFileExtensions()) {
            std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
            lower.insert(e);
        }
        return lower;
    }();
    return set;
}

std::string lowercasedExtension(const std::filesystem::path& path) {
    auto ext = path.extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

bool isSupportedFile(const std::filesystem::path& path) {
    return supportedFileExtensionsLowercased().count(lowercasedExtension(path)) > 0;
}
bool isImageFile(const std::filesystem::path& path) { return imageFileExtensions().count(lowercasedExtension(path)) > 0; }
bool isTextFile(const std::filesystem::path& path) { return textFileExtensions().count(lowercasedExtension(path)) > 0; }
bool isCloudFile(const std::filesystem::path& path) { return cloudFileExtensions().count(lowercasedExtension(path)) > 0; }

} // namespace trovix::indexing
