/*
 * Derives the extension sets from the table of file types and tests paths against them. Each test
 * reduces the path to its lower-cased extension and looks that up in sets shared by all callers.
 */
#include "Trovix/indexing/ExtensionSets.hpp"

#include <algorithm>
#include <cctype>

namespace trovix::indexing {

ExtensionSets extensionSets(std::span<const FileType> types) {
    return {.supported = extensionsOf(types),
            .image = extensionsOf(types, FileKind::image),
            .text = extensionsOf(types, FileKind::plainText),
            .cloud = officeExtensionsOf(types)};
}

namespace {

const ExtensionSets& programSets() {
    // Initialised on the first call, once even if several threads arrive together; the accessors
    // can therefore return references that stay valid.
    static const ExtensionSets sets = extensionSets(knownFileTypes());
    return sets;
}

} // namespace

const std::set<std::string>& supportedFileExtensions() { return programSets().supported; }
// The table's extensions are lower case already.
const std::set<std::string>& supportedFileExtensionsLowercased() { return programSets().supported; }
const std::set<std::string>& imageFileExtensions() { return programSets().image; }
const std::set<std::string>& textFileExtensions() { return programSets().text; }
const std::set<std::string>& cloudFileExtensions() { return programSets().cloud; }

std::string lowercasedExtension(const std::filesystem::path& path) {
    // "Scan.PDF" gives ".PDF" and ends as "pdf"; "a.tar.gz" yields only "gz", and a name like
    // ".profile" yields an empty string.
    auto ext = path.extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    // Taking unsigned char matters: std::tolower is undefined for negative values, which bytes of
    // non-ASCII names can have.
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
