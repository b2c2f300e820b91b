// The text document processor — see PimItemsProcessingText.hpp.
#include "Trovix/processing/PimItemsProcessingText.hpp"

#include "Trovix/processing/PdfDocument.hpp"
#include "Trovix/processing/PdfToImageGenerator.hpp"
#include "Trovix/processing/internal/OcrResults.hpp"
#include "Trovix/processing/internal/TextReaders.hpp"
#include "Trovix/storage/FtsTools.hpp"
#include "UlaTools/FileHelpers.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <fstream>
#include <sstream>

namespace trovix::processing {
namespace {

std::optional<std::string> readFile(const std::filesystem::path& url) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(url, ec)) return std::nullopt;
    std::ifstream in(url, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return bytes.str();
}

std::optional<AttributedText> readAttributedText(const std::filesystem::path& url) {
    std::string extension = url.extension().string();
    for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".rtfd")
        if (auto text = internal::readRtfd(url)) return text;
    const auto bytes = readFile(url);
    if (!bytes) return std::nullopt;
    if (auto text = internal::readRtf(*bytes)) return text;
    if (auto text = internal::readPlainText(*bytes)) return text;
    return internal::readDetectedEncoding(*bytes);
}

} // namespace

std::optional<std::string> PimItemsProcessingText::readCharacters(const std::filesystem::path& url) {
    if (ula::fileSize(url) > maxFileBytes) return std::nullopt;
    auto text = readAttributedText(url);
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

std::optional<int> PimItemsProcessingText::renderPageImages(const AttributedText& text,
                                                            const std::filesystem::path& rootFolderUrl,
                                                            const std::filesystem::path& fileUrl,
                                                            std::vector<DrawnLine>* drawnLines) {
    auto pdf = TextToPdfGenerator::pdfData(text, drawnLines);
    if (!pdf) return std::nullopt;
    const auto document = PdfDocument::openData(std::move(*pdf));
    if (!document) return std::nullopt;
    return PdfToImageGenerator(rootFolderUrl).generatePageImages(*document, fileUrl);
}

ProcessingOutcome PimItemsProcessingText::process(const PimItem& item, const CountOcrPage& countOcrPage) {
    using States = PimItemProcessingStates;
    const auto url = item.url();
    std::error_code ec;
    if (!std::filesystem::exists(url, ec)) return {updatedItem(item, 0, States::error, false), {}};
    if (ula::fileSize(url) > maxFileBytes) return {updatedItem(item, -1, States::notSupported, false), {}};

    const auto text = readAttributedText(url);
    if (!text) return {updatedItem(item, -1, States::notSupported, false), {}};
    auto normalized = storage::FtsTools::normalize(text->string, true);
    if (normalized.empty()) return {updatedItem(item, -1, States::notSupported, false), {}};

    if (ula::characterCount(normalized) > longTextCharacters || lineCount(normalized) >= longTextLines) {
        if (countOcrPage) countOcrPage();
        SlimOcrResult result;
        result.transcript = std::move(normalized);
        result.pageCount = 1;
        return {updatedItem(item, 1, item.processingState(), false), std::move(result)};
    }

    std::vector<DrawnLine> drawn;
    const auto rendered = renderPageImages(*text, item.rootFolderUrl(), url, &drawn);
    if (!rendered) return {updatedItem(item, 1, States::notSupported, false), {}};

    // The one page's records come from where its lines were drawn.
    std::vector<RecognizedLine> lines;
    for (auto& line : drawn)
        lines.push_back({std::move(line.text), {line.left, line.bottom, line.right, line.top}, {}});
    std::vector<std::string> transcripts{std::string()};
    std::unordered_set<storage::OcrRectDisplayResult> rects;
    for (int i = 0; i < *rendered; ++i) {
        auto page = internal::makeResult(i == 0 ? lines : std::vector<RecognizedLine>{}, i, 1);
        transcripts.push_back(std::move(page.transcript));
        rects.merge(*page.ocrRectDisplayResults);
        if (countOcrPage) countOcrPage();
    }
    SlimOcrResult result;
    for (std::size_t i = 0; i < transcripts.size(); ++i) {
        if (i > 0) result.transcript += ' ';
        result.transcript += transcripts[i];
    }
    result.pageCount = *rendered;
    result.ocrRectDisplayResults = std::move(rects);
    return {updatedItem(item, *rendered, item.processingState(), false), std::move(result)};
}

} // namespace trovix::processing
