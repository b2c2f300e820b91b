#pragma once
// PdfTextLayer — the text of each page of one document, in reading order and
// preferably as printed: the stored OCR lines of the document combined with
// the digital text layer of its PDF file.
//
// Per page with OCR lines: when every line kept its raw text, the raw texts in
// reading order (form `original`); otherwise the page's text-layer string,
// trimmed, when the PDF has one (form `original`); otherwise the folded texts
// in reading order (form `normalized`). Reading order: the lines are split
// into columns at horizontal gaps (splitColumns), each column into rows by
// vertical centre (readingRows); rows are joined with line feeds, the lines
// of a row with blanks.
//
// The PDF is opened lazily, at most once per instance, and only for a file
// whose extension is "pdf" in any case (the document's, where it is read from
// a descriptor). One thread at a time per instance.

#include "Trovix/processing/PdfDocument.hpp"
#include "Trovix/storage/OcrTextLine.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::processing {

enum class DocumentTextForm { original, normalized };

/// "original" / "normalized".
std::string_view rawValue(DocumentTextForm form);
/// The form of a raw value; nullopt for any other text (case matters).
std::optional<DocumentTextForm> documentTextFormFromRawValue(std::string_view raw);

struct AssembledPageText {
    long long pageIndex = 0;
    std::string text;
    DocumentTextForm form = DocumentTextForm::normalized;

    friend bool operator==(const AssembledPageText&, const AssembledPageText&) = default;
};

class PdfTextLayer {
public:
    explicit PdfTextLayer(std::filesystem::path url);
    /// The text layer of the document `url`, read from `file`: the
    /// descriptor path of what was opened for it (platform::descriptorPath).
    PdfTextLayer(std::filesystem::path url, std::filesystem::path file);
    ~PdfTextLayer();

    const std::filesystem::path& url() const { return fileUrl; }
    /// The opened PDF, or nullptr when the file is no readable PDF.
    const PdfDocument* document();

    /// One text per page that has OCR lines, in ascending page order.
    static std::vector<AssembledPageText> assemblePageTexts(const std::vector<storage::OcrTextLine>& lines,
                                                            PdfTextLayer& textLayer);

    /// One line per page with a non-empty text-layer string: the page string
    /// folded with the length rule off, spanning the full page width.
    std::vector<storage::OcrTextLine> normalizedPageLines();

    /// `normalized` when there is no page or any page is normalized.
    static DocumentTextForm overallForm(const std::vector<AssembledPageText>& pages);

    /// Columns of `lines` (see the file comment); at most 5 lines stay one column.
    static std::vector<std::vector<storage::OcrTextLine>> splitColumns(const std::vector<storage::OcrTextLine>& lines);
    /// Rows of one column, top to bottom, each sorted left to right.
    static std::vector<std::vector<storage::OcrTextLine>> readingRows(const std::vector<storage::OcrTextLine>& column);

private:
    std::filesystem::path fileUrl;
    std::filesystem::path readFrom; ///< what is opened: fileUrl, or a descriptor path
    bool opened = false;
    std::unique_ptr<PdfDocument> pdf;
};

} // namespace trovix::processing
