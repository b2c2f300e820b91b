#pragma once
// The text of one indexed document, page by page, as the text endpoint
// (GET /api/v1/documents/:id/text, and so the MCP tool and resource) and the
// export endpoint give it.
//
// A document's pages come from the lines its processing stored in the OCR
// store, assembled by PdfTextLayer: a page is in original form when every
// line kept its original spelling or the PDF's text layer stands in, else in
// normalized form.
//
// A text document (txt, rtf, rtfd, swift, md) that is indexed has one page,
// its text, and no such lines to stand for it: a long text is indexed from its
// characters and stores no lines at all, a short one only the lines that fit
// on its one drawn page. Its page is therefore, in this order:
//   1. the characters of its file, read as the text processor reads them
//      (within the same size limit), line breaks as line feeds, without line
//      breaks at the end                                        original
//   2. the stored lines, as for any document                    (their form)
//   3. the full-text store's content of the document            normalized
// A page other than 1 of a text document has no text.
//
// The file of a text document or a PDF is opened once, through its folder
// (IndexedDocumentFile), and read only through that descriptor; one whose
// path now leads outside its folder gives no pages at all, one that is gone
// only loses what its file would have given.
//
// Any thread; reads the file and the stores, keeps nothing.

#include "Trovix/api/documents/ApiDocumentLookup.hpp"
#include "Trovix/api/documents/IndexedDocumentFile.hpp"
#include "Trovix/processing/PdfTextLayer.hpp"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace trovix::api {

/// The pages of `found`'s document that have text, in ascending order: all of
/// them, or only the 1-based `page` when one is given (none below 1); the
/// reason when its file must not be read (see above).
std::variant<std::vector<processing::AssembledPageText>, UnreadableDocument>
documentPageTexts(const ApiDocumentLookup::Result& found, std::optional<std::int64_t> page);

} // namespace trovix::api
