// Page texts in reading order — see PdfTextLayer.hpp.
#include "Trovix/processing/PdfTextLayer.hpp"

#include "Trovix/processing/internal/OcrResults.hpp"
#include "Trovix/storage/FtsTools.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace trovix::processing {
namespace {

using storage::OcrTextLine;

// Every row except the very first is preceded by a line feed, also where a new column starts, so
// the text never ends in one and column borders look like ordinary row breaks. With `useRawText`,
// a line lacking raw text would add nothing but its blank; assemblePageTexts therefore passes true
// only when every line has some.
std::string buildPageText(const std::vector<OcrTextLine>& lines, bool useRawText) {
    std::string text;
    bool firstRow = true;
    for (const auto& column : PdfTextLayer::splitColumns(lines)) {
        for (const auto& row : PdfTextLayer::readingRows(column)) {
            if (!firstRow) text += '\n';
            firstRow = false;
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (i > 0) text += ' ';
                text += useRawText ? row[i].rawText.value_or("") : row[i].text;
            }
        }
    }
    return text;
}

} // namespace

std::string_view rawValue(DocumentTextForm form) {
    switch (form) {
    case DocumentTextForm::original:
        return "original";
    case DocumentTextForm::normalized:
        return "normalized";
    }
    std::abort();
}

std::optional<DocumentTextForm> documentTextFormFromRawValue(std::string_view raw) {
    if (raw == "original") return DocumentTextForm::original;
    if (raw == "normalized") return DocumentTextForm::normalized;
    return std::nullopt;
}

// `url` must be copied before it is moved from: members initialise in declaration order, fileUrl
// first.
PdfTextLayer::PdfTextLayer(std::filesystem::path url) : fileUrl(url), readFrom(std::move(url)) {}
PdfTextLayer::PdfTextLayer(std::filesystem::path url, std::filesystem::path file)
    : fileUrl(std::move(url)), readFrom(std::move(file)) {}
PdfTextLayer::~PdfTextLayer() = default;

const PdfDocument* PdfTextLayer::document() {
    if (!opened) {
        // Set before the attempt, so a file that fails to open isn't tried again and later calls
        // keep returning nullptr.
        opened = true;
        auto extension = fileUrl.extension().string();
        for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::error_code ec;
        // The extension comes from fileUrl because a descriptor path in readFrom need not carry
        // one. The error_code overload keeps a failing existence check from throwing.
        if (extension == ".pdf" && std::filesystem::exists(readFrom, ec)) pdf = PdfDocument::open(readFrom);
    }
    return pdf.get();
}

std::vector<AssembledPageText> PdfTextLayer::assemblePageTexts(const std::vector<OcrTextLine>& lines,
                                                               PdfTextLayer& textLayer) {
    // The ordered map yields ascending pages whatever the order of `lines`, and leaves out pages
    // without lines.
    std::map<long long, std::vector<OcrTextLine>> pages;
    for (const auto& line : lines) pages[line.pageIndex].push_back(line);
    std::vector<AssembledPageText> result;
    for (const auto& [pageIndex, pageLines] : pages) {
        // A single line without raw text rules out the raw road for the whole page, so one page
        // never mixes printed and folded text.
        const bool allRaw = std::all_of(pageLines.begin(), pageLines.end(),
                                        [](const OcrTextLine& l) { return l.rawText && !l.rawText->empty(); });
        if (allRaw) {
            result.push_back({pageIndex, buildPageText(pageLines, true), DocumentTextForm::original});
            continue;
        }
        // Asked for only here, so a document whose lines all kept raw text never has its PDF
        // opened. The bound keeps the cast to int from overflowing.
        if (const auto* document = textLayer.document(); document && pageIndex <= INT32_MAX) {
            const auto layer = internal::trimmed(document->pageText(static_cast<int>(pageIndex)).value_or(""));
            if (!layer.empty()) {
                result.push_back({pageIndex, layer, DocumentTextForm::original});
                continue;
            }
        }
        result.push_back({pageIndex, buildPageText(pageLines, false), DocumentTextForm::normalized});
    }
    return result;
}

std::vector<OcrTextLine> PdfTextLayer::normalizedPageLines() {
    std::vector<OcrTextLine> lines;
    const auto* pdfDocument = document();
    if (!pdfDocument) return lines;
    for (int i = 0; i < pdfDocument->pageCount(); ++i) {
        const auto text = pdfDocument->pageText(i);
        if (!text || text->empty()) continue;
        // Pages without text are skipped, but `i` stays the real page index, so the numbering may
        // have gaps.
        lines.push_back({i, storage::FtsTools::normalize(*text, false), std::nullopt, 0, 0, 0, 1});
    }
    return lines;
}

DocumentTextForm PdfTextLayer::overallForm(const std::vector<AssembledPageText>& pages) {
    if (pages.empty()) return DocumentTextForm::normalized;
    for (const auto& page : pages)
        if (page.form == DocumentTextForm::normalized) return DocumentTextForm::normalized;
    return DocumentTextForm::original;
}

std::vector<std::vector<OcrTextLine>> PdfTextLayer::splitColumns(const std::vector<OcrTextLine>& lines) {
    if (lines.size() <= 5) return {lines};
    auto sorted = lines;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const OcrTextLine& a, const OcrTextLine& b) { return a.leftX < b.leftX; });
    // Safe to index, since more than five lines remain here; it also gives the left part at least
    // three lines.
    double rightmost = std::max({sorted[0].rightX, sorted[1].rightX, sorted[2].rightX});
    for (std::size_t i = 3; i < sorted.size(); ++i) {
        // The gap is measured from the furthest right edge so far: at 0.45, a line starting at
        // 0.48 splits and one at 0.46 doesn't. One wide heading reaching 0.9 thus prevents a split
        // below it. Fewer than three lines never form a right column.
        if (sorted[i].leftX > rightmost + 0.02 && sorted.size() - i >= 3) {
            // Both parts are shorter than the input, so the recursion ends; left before right
            // keeps the columns in reading order.
            auto left = splitColumns(std::vector<OcrTextLine>(sorted.begin(), sorted.begin() + static_cast<long>(i)));
            auto right = splitColumns(std::vector<OcrTextLine>(sorted.begin() + static_cast<long>(i), sorted.end()));
            left.insert(left.end(), std::make_move_iterator(right.begin()), std::make_move_iterator(right.end()));
            return left;
        }
        rightmost = std::max(rightmost, sorted[i].rightX);
    }
    return {lines};
}

std::vector<std::vector<OcrTextLine>> PdfTextLayer::readingRows(const std::vector<OcrTextLine>& column) {
    auto centre = [](const OcrTextLine& l) { return (l.bottomY + l.topY) / 2; };
    auto sorted = column;
    // Y grows upwards, so the larger centre comes first.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const OcrTextLine& a, const OcrTextLine& b) { return centre(a) > centre(b); });
    std::vector<std::vector<OcrTextLine>> rows;
    double rowCentre = 0;
    double rowHeight = 0;
    for (const auto& line : sorted) {
        const double height = std::abs(line.topY - line.bottomY);
        // Half the smaller height decides: heights 0.04 and 0.01 allow 0.005, so a small line
        // doesn't join a tall neighbour's row too easily. The floor of 0.002 serves lines with
        // almost no height.
        const double tolerance = std::max(0.002, std::min(rowHeight, height) / 2);
        if (!rows.empty() && std::abs(centre(line) - rowCentre) <= tolerance) {
            rows.back().push_back(line);
            continue;
        }
        rows.push_back({line});
        // The row keeps its first line's centre, so it can't drift down the page: with heights of
        // 0.02, centres 0.500 and 0.492 share a row, but 0.484 starts a new one.
        rowCentre = centre(line);
        rowHeight = height;
    }
    for (auto& row : rows)
        std::stable_sort(row.begin(), row.end(),
                         [](const OcrTextLine& a, const OcrTextLine& b) { return a.leftX < b.leftX; });
    return rows;
}

} // namespace trovix::processing
