#pragma once
// How processing and the PDF worker (trovix-pdf-worker) talk, private to
// processing. They share one socket: the worker's standard input and output.
//
// The parent sends a request record for a document; the worker answers
// with one document record, for an opened document one page record per page
// in page order, then the end record, and waits for the next request (end of
// input ends it). A request that stops at a page to recognise gets, in place
// of the first page without a usable text layer (PdfPageRoads.hpp), a page to
// recognise record, then the end record. A preview request names one
// page to show: the worker answers with one preview record, the page drawn
// at the preview scale (PdfPagePreview.hpp) or, with a thumbnail width, that
// many pixels wide. A worker that stops early (killed at a deadline,
// crashed) simply stops writing. A worker that runs out of memory on a
// request (std::bad_alloc, as under an address-space limit) writes the out of
// memory record in place of what was still to come, and ends.
//
// The PDF of a request (document or preview) is no path: the parent opens it
// (through its folder, for a document of a searchable folder) and passes the
// open descriptor with the record's first byte (SCM_RIGHTS). The worker reads
// only that descriptor, so a name swapped for a link meanwhile changes
// nothing; a request that comes without one is answered as a file that can't
// be opened.
//
// Layout, integers little-endian:
//   record   := type u32 | length u64 | payload (length bytes)
//   type     := 'R' request | 'D' document | 'P' page | 'E' end |
//               'V' preview request | 'I' preview | 'X' page to recognise |
//               'M' out of memory (no payload)
//   string   := length u64 | bytes
//   box      := left f64 | bottom f64 | right f64 | top f64   (normalised page coordinates)
//   request  := thumbnail width i32 | page images u8 (0, 1) | low resolution u8 (0, 1) |
//               stop at a page to recognise u8 (0, 1)                 (+ the PDF's descriptor)
//   document := opening u8 (0 opened, 1 cannot be opened, 2 locked) | page count i32
//   page     := index i32 | road u8 (PageRoad) | text-layer string | line count u32 |
//               lines | gray width i32 | gray height i32 | gray pixels string |
//               thumbnail PNG string | page image PNG string
//   line     := text string | box | word count u32 | words
//   word     := text string | box
//   preview request := page index i32 | low resolution u8 (0, 1) | thumbnail width i32
//                      (+ the PDF's descriptor)
//   preview  := outcome u8 (PreviewOutcome) | width i32 | height i32 |
//               pixels string (RGBA, rows from the top, width * height * 4 bytes;
//               empty unless rendered)
//   page to recognise := page index i32

#include "Trovix/processing/Bitmap.hpp"
#include "Trovix/processing/RecognizedText.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::processing::internal {

enum class Opening : std::uint8_t { opened, cannotOpen, locked };

/// How the worker read a page.
enum class PageRoad : std::uint8_t {
    textLayer,    ///< `lines` from the usable text layer
    recognise,    ///< `gray` to be recognised
    unrenderable, ///< to be recognised, but it could not be rendered
    skipped,      ///< after an unrenderable page: only its text layer's text
};

struct DocumentRequest {
    int thumbnailWidth = 200; ///< 0: no thumbnails
    /// Full page images are wanted too. Without them, pages read from their
    /// text layer get no thumbnail (it is drawn when looked at); recognised
    /// pages get one, from the picture drawn to recognise them.
    bool pageImages = false;
    bool lowRes = false;     ///< smaller renderings ("lowResImagesKey")
    /// The reading ends at the first page without a usable text layer,
    /// before that page is rendered: the document is one for recognition.
    bool stopAtPageToRecognise = false;
};

/// One page to show, drawn at the preview scale or as a thumbnail.
struct PreviewRequest {
    int pageIndex = 0;
    bool lowRes = false;    ///< at the smaller scale of low-resolution page images
    int thumbnailWidth = 0; ///< > 0: drawn that many pixels wide (thumbnailSize), lowRes aside
};

enum class PreviewOutcome : std::uint8_t {
    rendered,
    cannotOpen, ///< damaged, not a PDF
    locked,     ///< no pages, or a password is needed
    noPage,     ///< no such page, or it could not be drawn
};

struct PreviewRecord {
    PreviewOutcome outcome = PreviewOutcome::noPage;
    Bitmap bitmap; ///< empty unless rendered
};

/// The page at which a reading that stops at a page to recognise stopped.
struct PageToRecogniseRecord {
    int index = 0;
};

struct DocumentRecord {
    Opening opening = Opening::cannotOpen;
    int pageCount = 0;
};

struct PageRecord {
    int index = 0;
    PageRoad road = PageRoad::skipped;
    std::string text; ///< the page's text-layer text, for the document's digital text
    std::vector<RecognizedLine> lines;
    GrayImage gray;
    std::string thumbnailPng; ///< empty when there is none
    std::string pageImagePng; ///< empty unless page images were asked for
};

inline constexpr std::uint32_t requestRecordType = 'R';
inline constexpr std::uint32_t documentRecordType = 'D';
inline constexpr std::uint32_t pageRecordType = 'P';
inline constexpr std::uint32_t endRecordType = 'E';
inline constexpr std::uint32_t previewRequestRecordType = 'V';
inline constexpr std::uint32_t previewRecordType = 'I';
inline constexpr std::uint32_t pageToRecogniseRecordType = 'X';
inline constexpr std::uint32_t outOfMemoryRecordType = 'M';
/// Longer payloads are no records of a well-behaved worker.
inline constexpr std::uint64_t maxRecordBytes = 1ull << 30;
/// Bytes of a record's type and length.
inline constexpr std::size_t recordHeaderBytes = 12;

/// Whole records, header included.
std::string encodeRecord(const DocumentRequest& record);
std::string encodeRecord(const DocumentRecord& record);
std::string encodeRecord(const PageRecord& record);
std::string encodeEndRecord();
std::string encodeOutOfMemoryRecord();
std::string encodeRecord(const PreviewRequest& record);
std::string encodeRecord(const PreviewRecord& record);
std::string encodeRecord(const PageToRecogniseRecord& record);

/// Type and payload length of a record header; nullopt for a length beyond
/// maxRecordBytes.
std::optional<std::pair<std::uint32_t, std::uint64_t>> decodeHeader(std::string_view header);
/// Payloads; nullopt when malformed.
std::optional<DocumentRequest> decodeRequest(std::string_view payload);
std::optional<DocumentRecord> decodeDocument(std::string_view payload);
std::optional<PageRecord> decodePage(std::string_view payload);
std::optional<PreviewRequest> decodePreviewRequest(std::string_view payload);
std::optional<PreviewRecord> decodePreview(std::string_view payload);
std::optional<PageToRecogniseRecord> decodePageToRecognise(std::string_view payload);

} // namespace trovix::processing::internal
