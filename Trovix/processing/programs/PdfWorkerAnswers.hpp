#pragma once
// PdfWorkerAnswers — what trovix-pdf-worker answers to one request, apart
// from the socket it answers on (PdfWorker.cpp, whose comment tells how a
// document is read): a document request is answered by its records in
// order, a preview request by one preview record (PdfWorkerProtocol.hpp).
// The records are made from the file alone, the PDF given as an open
// descriptor (`file`; -1 when the request brought none: it can't be opened),
// read only through its /proc/self/fd name, so the same reading runs where
// no worker process is (the fuzz target of the worker).

#include "Trovix/processing/PdfDocument.hpp"
#include "Trovix/processing/internal/PdfWorkerProtocol.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace trovix::processing {

/// Takes each whole record as it is made; the reading goes on when it returns.
using RecordWriter = std::function<void(std::string_view record)>;

/// Answers `request`: the document record, then for an opened document a
/// page record per page (or, where the request stops at a page to
/// recognise, that record), then the end record.
void answerDocumentRequest(const internal::DocumentRequest& request, int file, const RecordWriter& write);

/// The document of the last preview, kept open while the requests bring the
/// same file (device and inode), unchanged.
class PreviewDocuments {
public:
    /// The document of the open `file`, opened again when it is another file
    /// or changed; nullptr when there is none or it is no PDF.
    PdfDocument* open(int file);

private:
    bool sameFile(const struct stat& now) const;

    std::unique_ptr<PdfDocument> document;
    struct stat identity {};
};

/// The preview record answering `request` for the PDF `file`.
internal::PreviewRecord answerPreviewRequest(PreviewDocuments& documents, const internal::PreviewRequest& request,
                                             int file);

} // namespace trovix::processing
