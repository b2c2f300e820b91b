#include "Trovix/api/documents/DocumentPageTexts.hpp"

#include "Trovix/indexing/BalancedDataManager.hpp"
#include "Trovix/indexing/ExtensionSets.hpp"
#include "Trovix/processing/PageThumbnail.hpp"
#include "Trovix/processing/PimItemsProcessingText.hpp"

namespace trovix::api {
namespace {

using processing::AssembledPageText;
using processing::DocumentTextForm;

/// `text` with CR LF and lone CR as line feeds and no line feeds at its end.
std::string withLineFeeds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out.push_back(text[i]);
            continue;
        }
        out.push_back('\n');
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

/// The one page of a text document from its opened file, when it can be read and holds text.
std::optional<AssembledPageText> pageFromFile(const PimItem& item, int file) {
    const auto characters = processing::PimItemsProcessingText::readCharacters(item.url(), file);
    if (!characters) return std::nullopt;
    auto text = withLineFeeds(*characters);
    if (text.empty()) return std::nullopt;
    return AssembledPageText{0, std::move(text), DocumentTextForm::original};
}

/// The one page of a text document from the full-text store, when it holds text for it.
std::optional<AssembledPageText> pageFromFullTextStore(const ApiDocumentLookup::Result& found) {
    const auto hash = found.pimItem.combinedHash();
    auto content = found.bdm->ftsDatabaseBalancer().sqliteManager(balancerIdForHash(hash))->content(hash);
    if (!content || content->empty()) return std::nullopt;
    return AssembledPageText{0, std::move(*content), DocumentTextForm::normalized};
}

} // namespace

std::variant<std::vector<AssembledPageText>, UnreadableDocument>
documentPageTexts(const ApiDocumentLookup::Result& found, std::optional<std::int64_t> page) {
    using Pages = std::vector<AssembledPageText>;
    if (page && *page < 1) return Pages{};
    const PimItem& item = found.pimItem;
    const bool textFile = indexing::isTextFile(item.url());
    const bool indexedText = textFile && item.processingState() == PimItemProcessingStates::complete;
    if (indexedText && page && *page != 1) return Pages{};

    // The file is read only through what was opened for it; a file that is
    // gone gives nothing (no descriptor, and an empty path, name no file).
    std::optional<processing::DocumentFile> opened;
    if (textFile || processing::isDrawnAsPdf(item.url())) {
        auto opening = openIndexedDocumentIfPresent(found);
        if (auto* refusal = std::get_if<UnreadableDocument>(&opening)) return std::move(*refusal);
        opened = std::move(std::get<std::optional<processing::DocumentFile>>(opening));
    }
    if (indexedText)
        if (auto fromFile = pageFromFile(item, opened ? opened->file.get() : -1)) return Pages{std::move(*fromFile)};

    auto& store = found.bdm->ocrRectsDatabaseBalancer();
    const auto lines =
        page ? store.textLines(item.combinedHash(), *page - 1, false) : store.textLines(item.combinedHash(), 0, true);
    processing::PdfTextLayer layer(item.url(), opened ? opened->readable() : std::filesystem::path());
    auto pages = processing::PdfTextLayer::assemblePageTexts(lines, layer);
    if (pages.empty() && indexedText)
        if (auto stored = pageFromFullTextStore(found)) pages.push_back(std::move(*stored));
    return pages;
}

} // namespace trovix::api
