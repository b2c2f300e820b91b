/*
 * Maps each side file kind to its stored text and back through one constant table, and composes
 * the path of a document's JSON side file from it. The path starts at the folder
 * pimDataDirectoryUrl gives for the document's parent, then takes the document name stripped of
 * its extension, the kind's text and ".json". When no folder comes back, there is no path either.
 */
#include "TrovixGlobal/SideFileKind.hpp"

#include "TrovixGlobal/DataDirectories.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

namespace trovix {
namespace {

// Both lookups scan this table, so a new kind needs a row here or rawValue aborts for it. The
// texts must stay distinct, because the reverse lookup returns the first match.
constexpr std::array<std::pair<OcrTextFileUrlTypes, std::string_view>, 7> rawValues{{
    {OcrTextFileUrlTypes::sortedFirstPage, "sorted_first_page"},
    {OcrTextFileUrlTypes::sortedAllPages, "sorted_all_pages"},
    {OcrTextFileUrlTypes::firstThirdFirstPage, "first_third_page"},
    {OcrTextFileUrlTypes::firstThirdAllPages, "first_third_all_pages"},
    {OcrTextFileUrlTypes::aiDocumentDetails, "ai_document_details"},
    {OcrTextFileUrlTypes::aiDocumentTypes, "ai_document_types"},
    {OcrTextFileUrlTypes::aiStructuredDocument, "ai_document_structured"},
}};

// The extension as the file name shows it: the text after the last "." of the
// last component, none for names without a dot, names ending in "." and hidden
// names with no further dot (".profile").
std::string pathExtension(const std::filesystem::path& url) {
    std::string name = url.filename().string();
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot + 1);
}

} // namespace

std::string_view rawValue(OcrTextFileUrlTypes kind) {
    for (const auto& [k, raw] : rawValues)
        if (k == kind) return raw;
    std::abort();
}

std::optional<OcrTextFileUrlTypes> ocrTextFileUrlTypeFromRaw(std::string_view raw) {
    for (const auto& [k, text] : rawValues)
        if (text == raw) return k;
    return std::nullopt;
}

std::string lowercasedPathExtension(const std::filesystem::path& url) {
    std::string extension = pathExtension(url);
    // std::tolower is undefined for negative char values, so each byte goes in as unsigned char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

std::optional<std::filesystem::path> sideFileUrl(const std::filesystem::path& documentUrl,
                                                 const std::filesystem::path& rootFolderUrl, OcrTextFileUrlTypes kind) {
    std::filesystem::path folder = pimDataDirectoryUrl(documentUrl.parent_path(), rootFolderUrl);
    if (folder.empty()) return std::nullopt;
    std::string base = documentUrl.filename().string();
    const std::string removed = "." + pathExtension(documentUrl);
    // Searching again from the erase position removes repeated extensions too: a.pdf.pdf becomes a
    // before the kind is appended.
    for (auto at = base.find(removed); at != std::string::npos; at = base.find(removed, at))
        base.erase(at, removed.size());
    return folder / (base + "_" + std::string(rawValue(kind)) + ".json");
}

} // namespace trovix
