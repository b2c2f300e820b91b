#pragma once
// How processing and the PDF worker (trovix-pdf-worker) talk, private to
// processing. They share one socket: the worker's standard input and output.
//
// The parent sends a request record naming a document; the worker answers
// with one document record, for an opened document one page record per page
// in page order, then the end record, and waits for the next request (end of
// input ends it). A worker that stops early (killed at a deadline, crashed)
// simply stops writing.
//
// Layout, integers little-endian:
//   record   := type u32 | length u64 | payload (length bytes)
//   type     := 'R' request | 'D' document | 'P' page | 'E' end
//   string   := length u64 | bytes
//   box      := left f64 | bottom f64 | right f64 | top f64   (normalised page coordinates)
//   request  := thumbnail width i32 | page images u8 (0, 1) | low resolution u8 (0, 1) | PDF path string
//   document := opening u8 (0 opened, 1 cannot be opened, 2 locked) | page count i32
//   page     := index i32 | road u8 (PageRoad) | text-layer string | line count u32 |
//               lines | gray width i32 | gray height i32 | gray pixels string |
//               thumbnail PNG string | page image PNG string
//   line     := text string | box | word count u32 | words
//   word     := text string | box

#include "Trovix/processing/Bitmap.hpp"
#include "Trovix/processing/internal/RecognizedText.hpp"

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
    std::string path; ///< the PDF file, absolute
    int thumbnailWidth = 200;
    bool pageImages = false; ///< full page images are wanted as well as thumbnails
    bool lowRes = false;     ///< smaller renderings ("lowResImagesKey")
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
/// Longer payloads are no records of a well-behaved worker.
inline constexpr std::uint64_t maxRecordBytes = 1ull << 30;
/// Bytes of a record's type and length.
inline constexpr std::size_t recordHeaderBytes = 12;

/// Whole records, header included.
std::string encodeRecord(const DocumentRequest& record);
std::string encodeRecord(const DocumentRecord& record);
std::string encodeRecord(const PageRecord& record);
std::string encodeEndRecord();

/// Type and payload length of a record header; nullopt for a length beyond
/// maxRecordBytes.
std::optional<std::pair<std::uint32_t, std::uint64_t>> decodeHeader(std::string_view header);
/// Payloads; nullopt when malformed.
std::optional<DocumentRequest> decodeRequest(std::string_view payload);
std::optional<DocumentRecord> decodeDocument(std::string_view payload);
std::optional<PageRecord> decodePage(std::string_view payload);

} // namespace trovix::processing::internal
