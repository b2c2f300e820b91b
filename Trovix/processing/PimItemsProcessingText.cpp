// The text document processor — see PimItemsProcessingText.hpp.
#include "Trovix/processing/PimItemsProcessingText.hpp"

#include "Platform/DirectoryHandles.hpp"
#include "Trovix/processing/PdfDocument.hpp"
#include "Trovix/processing/SavePimImagesHelper.hpp"
#include "Trovix/processing/internal/OcrResults.hpp"
#include "Trovix/processing/internal/PageRendering.hpp"
#include "Trovix/processing/internal/PdfPageRoads.hpp"
#include "Trovix/processing/internal/TextReaders.hpp"
#include "Trovix/storage/FtsTools.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <sys/stat.h>

namespace trovix::processing {
namespace {

// The size of the open `file`; 0 when it can't be told.
std::int64_t sizeOf(int file) {
    struct stat status {};
    return file >= 0 && ::fstat(file, &status) == 0 ? static_cast<std::int64_t>(status.st_size) : 0;
}

// The whole of the open regular `file`, at most maxFileBytes.
std::optional<std::string> readFile(int file) {
    struct stat status {};
    if (file < 0 || ::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    std::string bytes;
    if (!platform::readWhole(file, bytes, static_cast<std::size_t>(PimItemsProcessingText::maxFileBytes)))
        return std::nullopt;
    return bytes;
}

// The text of the document `url` (its extension tells the kind), read from
// its open `file`.
std::optional<AttributedText> readAttributedText(const std::filesystem::path& url, int file) {
    std::string extension = url.extension().string();
    for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".rtfd")
        if (auto text = internal::readRtfd(file)) return text;
    const auto bytes = readFile(file);
    if (!bytes) return std::nullopt;
    if (auto text = internal::readRtf(*bytes)) return text;
    if (auto text = internal::readPlainText(*bytes)) return text;
    return internal::readDetectedEncoding(*bytes);
}

// The folded characters of the document's `text`; nothing when the reader
// made it of bytes that are no text. A text in any script is folded whole:
// a long Greek, Russian or Japanese note is indexed like a German one.
std::optional<std::string> foldedText(const AttributedText& text) {
    if (!internal::readsAsText(text.string)) return std::nullopt;
    return storage::FtsTools::normalize(text.string, false);
}

} // namespace

std::optional<std::string> PimItemsProcessingText::readCharacters(const std::filesystem::path& url, int file) {
    if (sizeOf(file) > maxFileBytes) return std::nullopt;
    auto text = readAttributedText(url, file);
    if (!text) return std::nullopt;
    return std::move(text->string);
}

std::size_t PimItemsProcessingText::lineCount(std::string_view text) {
    std::size_t lines = 0;
    bool lineOpen = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t terminator = 0;
        if (c == '\n')
            terminator = 1;
        else if (c == '\r')
            terminator = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
            terminator = 2;
        else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            terminator = 3;
        if (terminator > 0) {
            ++lines; // the line this terminator ends, empty or not
            lineOpen = false;
            i += terminator - 1;
        } else {
            lineOpen = true;
        }
    }
    return lines + (lineOpen ? 1 : 0);
}

bool PimItemsProcessingText::isShort(std::string_view folded) {
    // A character takes at least a byte: a text of few bytes needs no count,
    // and a longer one is counted only until it is known to be long.
    if (lineCount(folded) >= longTextLines) return false;
    return folded.size() <= longTextCharacters ||
           ula::characterCount(folded, longTextCharacters + 1) <= longTextCharacters;
}

std::unique_ptr<PdfDocument> PimItemsProcessingText::laidOutPage(const std::filesystem::path& url, int file,
                                                                 std::int64_t pageIndex) {
    if (pageIndex != 0 || sizeOf(file) > maxFileBytes) return nullptr;
    const auto text = readAttributedText(url, file);
    if (!text) return nullptr;
    const auto folded = foldedText(*text);
    if (!folded || !isShort(*folded)) return nullptr;
    auto pdf = TextToPdfGenerator::pdfData(*text);
    if (!pdf) return nullptr;
    return PdfDocument::openData(std::move(*pdf));
}

std::optional<Bitmap> PimItemsProcessingText::drawPage(const std::filesystem::path& url, int file,
                                                       std::int64_t pageIndex, bool lowRes) {
    const auto document = laidOutPage(url, file, pageIndex);
    if (!document) return std::nullopt;
    return internal::renderPage(*document, 0, lowRes);
}

std::optional<Bitmap> PimItemsProcessingText::drawThumbnail(const std::filesystem::path& url, int file,
                                                            std::int64_t pageIndex, int width) {
    const auto document = laidOutPage(url, file, pageIndex);
    if (!document || width <= 0) return std::nullopt;
    const auto bounds = document->pageBounds(0);
    if (!bounds || bounds->width <= 0) return std::nullopt;
    return document->renderPage(0, width, width * bounds->height / bounds->width);
}

ProcessingOutcome PimItemsProcessingText::process(const PimItem& item, int file, const CountHandledPage& countPage) {
    using States = PimItemProcessingStates;
    const auto url = item.url();
    if (sizeOf(file) > maxFileBytes) return {updatedItem(item, -1, States::notSupported, false), {}};

    const auto text = readAttributedText(url, file);
    if (!text) return {updatedItem(item, -1, States::notSupported, false), {}};
    auto folded = foldedText(*text);
    if (!folded || folded->empty()) return {updatedItem(item, -1, States::notSupported, false), {}};
    auto normalized = std::move(*folded);

    if (!isShort(normalized)) {
        if (countPage) countPage(PageReading::read);
        SlimOcrResult result;
        result.transcript = std::move(normalized);
        result.pageCount = 1;
        return {updatedItem(item, 1, item.processingState(), false), std::move(result)};
    }

    // Laid out, not drawn: the page's picture is drawn when it is looked at
    // (drawPage). A picture stored for an earlier version of the file would
    // show the old text, so it goes.
    auto drawn = TextToPdfGenerator::drawnLines(*text);
    if (!drawn) return {updatedItem(item, 1, States::notSupported, false), {}};
    SavePimImagesHelper(item.rootFolderUrl()).removePictures(0, url);

    // The one page's records come from where its lines were drawn.
    std::vector<RecognizedLine> lines;
    for (auto& line : *drawn)
        lines.push_back({std::move(line.text), {line.left, line.bottom, line.right, line.top}, {}});
    auto page = internal::makeResult(lines, 0, 1);
    if (countPage) countPage(PageReading::read);
    SlimOcrResult result;
    result.transcript = " " + page.transcript;
    result.pageCount = 1;
    result.ocrRectDisplayResults = std::move(page.ocrRectDisplayResults);
    return {updatedItem(item, 1, item.processingState(), false), std::move(result)};
}

} // namespace trovix::processing
