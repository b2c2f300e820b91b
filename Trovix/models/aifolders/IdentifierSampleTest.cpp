#include "Trovix/models/aifolders/IdentifierSampleTest.hpp"

#include "Trovix/processing/PdfPageReader.hpp"
#include "Trovix/processing/SlimOcr.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <string>

namespace trovix::models::aifolders {

namespace {

constexpr std::size_t sampleTestMinimumIdentifierLength = 5;

/// The first page's text lines joined by line feeds; nothing when the page
/// can't be read or recognised.
std::optional<std::string> firstPageText(const std::filesystem::path& sample) {
    processing::PdfPageReader reader(sample, processing::SlimOcr::defaultPageTimeLimit);
    if (reader.opening() != processing::PdfReading::Opening::opened || reader.pageCount() < 1) return std::nullopt;
    const auto page = reader.nextPage();
    if (!page) return std::nullopt;
    const auto lines = page->lines(processing::SlimOcr());
    if (!lines || lines->ocrResultStates != processing::OcrResultStates::success) return std::nullopt;
    std::string text;
    for (const auto& line : lines->lines) {
        if (!text.empty()) text += '\n';
        text += line.text;
    }
    return text;
}

} // namespace

trovix::aifolders::AiContextCheckResult recognizeInvoiceIdentifier(std::string_view identifierText,
                                                           const std::filesystem::path& sample) {
    // Too short an identifier can't match whatever the sample shows: spare the reading.
    if (ula::characterCount(identifierText) < sampleTestMinimumIdentifierLength) return {};
    const auto text = firstPageText(sample);
    if (!text) return {};
    return trovix::aifolders::aiContextCheck(identifierText, *text);
}

} // namespace trovix::models::aifolders
