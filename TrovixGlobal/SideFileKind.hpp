#pragma once
// Per-document JSON side files: their kinds and where each one lives.
//
// A side file sits in the image folder of the document's folder
// (pimDataDirectoryUrl, DataDirectories.hpp) and is named
//   <document name without every ".<extension>"> "_" <kind raw value> ".json"
// so a.pdf of kind sortedAllPages gives a_sorted_all_pages.json.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace trovix {

enum class OcrTextFileUrlTypes {
    sortedFirstPage,      ///< "sorted_first_page"
    sortedAllPages,       ///< "sorted_all_pages"
    firstThirdFirstPage,  ///< "first_third_page"
    firstThirdAllPages,   ///< "first_third_all_pages"
    aiDocumentDetails,    ///< "ai_document_details"
    aiDocumentTypes,      ///< "ai_document_types"
    aiStructuredDocument, ///< "ai_document_structured"
};

/// The stored raw text of a kind.
std::string_view rawValue(OcrTextFileUrlTypes kind);
/// The kind with exactly this raw text; nothing for any other text.
std::optional<OcrTextFileUrlTypes> ocrTextFileUrlTypeFromRaw(std::string_view raw);

/// The side file of `kind` for `documentUrl` inside `rootFolderUrl`'s storage;
/// creates the image folder when missing. Any thread.
std::optional<std::filesystem::path> sideFileUrl(const std::filesystem::path& documentUrl,
                                                 const std::filesystem::path& rootFolderUrl, OcrTextFileUrlTypes kind);

/// The extension of the last path component in lower case ("" when none).
std::string lowercasedPathExtension(const std::filesystem::path& url);

} // namespace trovix

template <> struct std::hash<trovix::OcrTextFileUrlTypes> {
    std::size_t operator()(trovix::OcrTextFileUrlTypes kind) const noexcept {
        return std::hash<std::string_view>()(trovix::rawValue(kind));
    }
};
