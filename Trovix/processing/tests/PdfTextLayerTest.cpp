// Page texts in reading order from stored OCR lines and the PDF text layer.
#include "Trovix/processing/PdfTextLayer.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

namespace trovix::processing {
namespace {

using storage::OcrTextLine;

// Takes the edges as left, bottom, right, top and reorders them for the struct, which wants
// bottom, top, left, right. Heights grow upwards, so a line with larger values stands higher on
// the page.
OcrTextLine line(long long page, std::string text, std::optional<std::string> raw, double left, double bottom,
                 double right, double top) {
    return {page, std::move(text), std::move(raw), bottom, top, left, right};
}

class PdfTextLayerTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
};

TEST_F(PdfTextLayerTest, formsFollowRawTextAndTextLayer) {
    // The capital extension must still be taken for a PDF. The PNG path has no layer and needs no
    // file.
    const auto pdf = home.scratch() / "Scan.PDF";
    testsupport::writeTextPdf(pdf, {"  Printed Heading  ", "second page"});
    PdfTextLayer layer(pdf);
    PdfTextLayer noLayer(home.scratch() / "photo.png");

    // The line of page 0 has no raw text, so its page depends on the layer. Both lines of page 1
    // have raw text.
    const std::vector<OcrTextLine> lines = {
        line(0, "printed", std::nullopt, 0.1, 0.8, 0.5, 0.85),
        line(1, "second", "Second", 0.1, 0.8, 0.3, 0.85),
        line(1, "page", "Page", 0.35, 0.8, 0.5, 0.85),
    };
    const auto pages = PdfTextLayer::assemblePageTexts(lines, layer);
    ASSERT_EQ(pages.size(), 2u);
    // The layer's text replaces the normalized line, with its outer spaces trimmed.
    EXPECT_EQ(pages[0], (AssembledPageText{0, "Printed Heading", DocumentTextForm::original}));
    // Raw text goes before the layer, which says "second page" in lower case. Both lines share a
    // row and are joined by a space.
    EXPECT_EQ(pages[1], (AssembledPageText{1, "Second Page", DocumentTextForm::original}));
    EXPECT_EQ(PdfTextLayer::overallForm(pages), DocumentTextForm::original);

    const auto imagePages = PdfTextLayer::assemblePageTexts(lines, noLayer);
    // With neither raw text nor a layer, the normalized text is all that is left.
    EXPECT_EQ(imagePages[0], (AssembledPageText{0, "printed", DocumentTextForm::normalized}));
    // Page 1 is still original here, but one normalized page makes the whole document normalized.
    EXPECT_EQ(PdfTextLayer::overallForm(imagePages), DocumentTextForm::normalized);
    EXPECT_TRUE(PdfTextLayer::assemblePageTexts({}, layer).empty());
    EXPECT_EQ(PdfTextLayer::overallForm({}), DocumentTextForm::normalized);

    const auto pageLines = layer.normalizedPageLines();
    ASSERT_EQ(pageLines.size(), 2u);
    EXPECT_NE(pageLines[0].text.find("printed heading"), std::string::npos);
    // Lines from the layer reach the right edge, 1.
    EXPECT_DOUBLE_EQ(pageLines[1].rightX, 1);
    EXPECT_TRUE(noLayer.normalizedPageLines().empty());
    EXPECT_TRUE(PdfTextLayer(home.scratch() / "missing.pdf").normalizedPageLines().empty());
}

TEST(PdfTextLayerOrder, rowsJoinByCentreDistance) {
    // The centres are 0.51 and 0.511, close enough for one row, which is then sorted from left to
    // right.
    auto rows =
        PdfTextLayer::readingRows({line(0, "b", "b", 0.5, 0.5, 0.6, 0.52), line(0, "a", "a", 0.1, 0.501, 0.2, 0.521)});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].text, "a");
    // The centres are 0.499 and 0.51. A distance of 0.011 separates the rows, and the higher one
    // comes first.
    rows = PdfTextLayer::readingRows(
        {line(0, "low", "low", 0.1, 0.489, 0.2, 0.509), line(0, "high", "high", 0.1, 0.5, 0.2, 0.52)});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0].text, "high");
}

TEST(PdfTextLayerOrder, columnsSplitAtGapsButNotForFiveLines) {
    std::vector<OcrTextLine> lines;
    // Three rows in two columns, with a gap from 0.45 to 0.5 between them.
    for (int i = 0; i < 3; ++i) {
        lines.push_back(
            line(0, "L" + std::to_string(i), "L" + std::to_string(i), 0.1, 0.8 - i * 0.1, 0.45, 0.82 - i * 0.1));
        lines.push_back(
            line(0, "R" + std::to_string(i), "R" + std::to_string(i), 0.5, 0.8 - i * 0.1, 0.9, 0.82 - i * 0.1));
    }
    const auto columns = PdfTextLayer::splitColumns(lines);
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].size(), 3u);
    PdfTextLayer none("/nonexistent.png");
    const auto pages = PdfTextLayer::assemblePageTexts(lines, none);
    // The left column is read to its end before the right one starts.
    EXPECT_EQ(pages[0].text, "L0\nL1\nL2\nR0\nR1\nR2");
    // Five lines with the same gap stay one column.
    lines.pop_back();
    EXPECT_EQ(PdfTextLayer::splitColumns(lines).size(), 1u);
}

TEST(PdfTextLayerOrder, formRawValues) {
    EXPECT_EQ(documentTextFormFromRawValue("normalized"), DocumentTextForm::normalized);
    EXPECT_EQ(documentTextFormFromRawValue("original"), DocumentTextForm::original);
    // Names are matched with their case.
    EXPECT_EQ(documentTextFormFromRawValue("Normalized"), std::nullopt);
    EXPECT_EQ(rawValue(DocumentTextForm::original), "original");
}

} // namespace
} // namespace trovix::processing
