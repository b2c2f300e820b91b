// The PDF worker's records — see PdfWorkerProtocol.hpp.
#include "Trovix/processing/internal/PdfWorkerProtocol.hpp"

#include <bit>
#include <cstring>

namespace trovix::processing::internal {
namespace {

// Turns the worker's records into byte strings and back, with no state kept between calls. Each
// encoder feeds its fields to a Writer, which puts the type and length in front. On the reading
// side decodeHeader comes first: it yields the type and payload length, by which the caller picks
// the decoder for the payload. The decoders take the fields through a Reader and give nullopt for
// the whole record at the first thing that doesn't fit. An encoder and its decoder must name the
// same fields, in the same order and widths.
static_assert(std::endian::native == std::endian::little, "records are written in the machine's byte order");

// Builds one record: the header's place is kept at the front and filled in
// at the end, so the payload is not copied again.
class Writer {
public:
    Writer() : out(recordHeaderBytes, '\0') {}
    // T sets the width on the wire, so callers name it wherever a field is an int or a size; a
    // deduced type would tie the format to the struct's declaration.
    template <typename T> void value(T v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
    // The length goes in front, so the bytes may hold zeros: pixels and PNG data travel this way
    // too. An empty string still takes 8 bytes.
    void string(std::string_view s) {
        value<std::uint64_t>(s.size());
        out.append(s);
    }
    void box(const NormalizedBox& b) {
        value(b.left);
        value(b.bottom);
        value(b.right);
        value(b.top);
    }
    // Callable only on an expiring Writer, because it gives its buffer away. The length leaves out
    // the header: a document request has 4 + 1 + 1 + 1 = 7 payload bytes, so `out` holds 19 and 7
    // is written.
    std::string record(std::uint32_t type) && {
        const std::uint64_t length = out.size() - recordHeaderBytes;
        std::memcpy(out.data(), &type, sizeof type);
        // The length sits at offset 4, which isn't aligned for a 64-bit integer, hence a copy and
        // not a store through a cast pointer.
        std::memcpy(out.data() + sizeof type, &length, sizeof length);
        return std::move(out);
    }

private:
    std::string out;
};

// Takes values off the front of a view it doesn't own, so the payload must outlive it. A failed
// read may already have consumed a length, so callers must give up at the first false.
class Reader {
public:
    explicit Reader(std::string_view in) : in(in) {}
    template <typename T> bool value(T& v) {
        if (in.size() < sizeof v) return false;
        std::memcpy(&v, in.data(), sizeof v);
        in.remove_prefix(sizeof v);
        return true;
    }
    bool string(std::string& s) {
        std::uint64_t length = 0;
        // The length is compared with what remains after its own 8 bytes, before anything is
        // allocated: a claimed 100 with 20 bytes left fails here.
        if (!value(length) || length > in.size()) return false;
        s.assign(in.substr(0, static_cast<std::size_t>(length)));
        in.remove_prefix(static_cast<std::size_t>(length));
        return true;
    }
    bool bytes(std::vector<std::uint8_t>& v) {
        std::uint64_t length = 0;
        if (!value(length) || length > in.size()) return false;
        v.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(length));
        in.remove_prefix(static_cast<std::size_t>(length));
        return true;
    }
    bool box(NormalizedBox& b) { return value(b.left) && value(b.bottom) && value(b.right) && value(b.top); }
    bool done() const { return in.empty(); }
    std::size_t left() const { return in.size(); }

private:
    std::string_view in;
};

} // namespace

std::string encodeRecord(const DocumentRequest& record) {
    Writer w;
    w.value<std::int32_t>(record.thumbnailWidth);
    w.value<std::uint8_t>(record.pageImages ? 1 : 0);
    w.value<std::uint8_t>(record.lowRes ? 1 : 0);
    w.value<std::uint8_t>(record.stopAtPageToRecognise ? 1 : 0);
    return std::move(w).record(requestRecordType);
}

std::string encodeRecord(const DocumentRecord& record) {
    Writer w;
    // The enumerator's number is what travels, so reordering Opening changes the protocol.
    w.value(static_cast<std::uint8_t>(record.opening));
    w.value<std::int32_t>(record.pageCount);
    return std::move(w).record(documentRecordType);
}

std::string encodeRecord(const PageRecord& record) {
    Writer w;
    w.value<std::int32_t>(record.index);
    w.value(static_cast<std::uint8_t>(record.road));
    w.string(record.text);
    w.value<std::uint32_t>(static_cast<std::uint32_t>(record.lines.size()));
    for (const auto& line : record.lines) {
        w.string(line.text);
        w.box(line.box);
        w.value<std::uint32_t>(static_cast<std::uint32_t>(line.words.size()));
        for (const auto& word : line.words) {
            w.string(word.text);
            w.box(word.box);
        }
    }
    w.value<std::int32_t>(record.gray.width);
    w.value<std::int32_t>(record.gray.height);
    // Written as a string but read back with Reader::bytes, which expects the same layout and
    // fills a vector of bytes.
    w.string(std::string_view(reinterpret_cast<const char*>(record.gray.pixels.data()), record.gray.pixels.size()));
    w.string(record.thumbnailPng);
    w.string(record.pageImagePng);
    return std::move(w).record(pageRecordType);
}

std::string encodeEndRecord() {
    // The temporary Writer has an empty payload, so the record is the bare 12-byte header with
    // length 0.
    return Writer().record(endRecordType);
}

std::string encodeOutOfMemoryRecord() {
    return Writer().record(outOfMemoryRecordType);
}

std::string encodeRecord(const PreviewRequest& record) {
    Writer w;
    w.value<std::int32_t>(record.pageIndex);
    w.value<std::uint8_t>(record.lowRes ? 1 : 0);
    w.value<std::int32_t>(record.thumbnailWidth);
    return std::move(w).record(previewRequestRecordType);
}

std::string encodeRecord(const PreviewRecord& record) {
    Writer w;
    w.value(static_cast<std::uint8_t>(record.outcome));
    w.value<std::int32_t>(record.bitmap.width);
    w.value<std::int32_t>(record.bitmap.height);
    w.string(std::string_view(reinterpret_cast<const char*>(record.bitmap.rgba.data()), record.bitmap.rgba.size()));
    return std::move(w).record(previewRecordType);
}

std::string encodeRecord(const PageToRecogniseRecord& record) {
    Writer w;
    w.value<std::int32_t>(record.index);
    return std::move(w).record(pageToRecogniseRecordType);
}

// Unknown types pass through, so the caller must check the type. Bytes after the header are
// ignored, and a length of exactly maxRecordBytes is accepted.
std::optional<std::pair<std::uint32_t, std::uint64_t>> decodeHeader(std::string_view header) {
    Reader r(header);
    std::uint32_t type = 0;
    std::uint64_t length = 0;
    if (!r.value(type) || !r.value(length) || length > maxRecordBytes) return std::nullopt;
    return std::pair{type, length};
}

std::optional<DocumentRequest> decodeRequest(std::string_view payload) {
    Reader r(payload);
    DocumentRequest request;
    std::int32_t width = 0;
    std::uint8_t pageImages = 0, lowRes = 0, stop = 0;
    if (!r.value(width) || !r.value(pageImages) || !r.value(lowRes) || !r.value(stop) || !r.done() || width < 0 ||
        pageImages > 1 || lowRes > 1 || stop > 1)
        return std::nullopt;
    request.thumbnailWidth = width;
    request.pageImages = pageImages == 1;
    request.lowRes = lowRes == 1;
    request.stopAtPageToRecognise = stop == 1;
    return request;
}

std::optional<DocumentRecord> decodeDocument(std::string_view payload) {
    Reader r(payload);
    std::uint8_t opening = 0;
    std::int32_t pageCount = 0;
    // The bound 2 is the last enumerator of Opening and is checked before the cast; a new
    // enumerator needs it raised.
    if (!r.value(opening) || !r.value(pageCount) || !r.done() || opening > 2 || pageCount < 0) return std::nullopt;
    return DocumentRecord{static_cast<Opening>(opening), pageCount};
}

std::optional<PageRecord> decodePage(std::string_view payload) {
    Reader r(payload);
    PageRecord page;
    std::int32_t index = 0;
    std::uint8_t road = 0;
    std::uint32_t lineCount = 0;
    if (!r.value(index) || !r.value(road) || road > 3 || !r.string(page.text) || !r.value(lineCount))
        return std::nullopt;
    page.index = index;
    page.road = static_cast<PageRoad>(road);
    // The count is never used to reserve memory. A false count of four billion ends at the first
    // line or word with fewer than 40 bytes left (8 for a length, 32 for a box).
    for (std::uint32_t i = 0; i < lineCount; ++i) {
        RecognizedLine line;
        std::uint32_t wordCount = 0;
        // Every line and word takes at least a string length and a box.
        if (r.left() < 40 || !r.string(line.text) || !r.box(line.box) || !r.value(wordCount)) return std::nullopt;
        for (std::uint32_t k = 0; k < wordCount; ++k) {
            RecognizedWord word;
            if (r.left() < 40 || !r.string(word.text) || !r.box(word.box)) return std::nullopt;
            line.words.push_back(std::move(word));
        }
        page.lines.push_back(std::move(line));
    }
    std::int32_t width = 0, height = 0;
    if (!r.value(width) || !r.value(height) || !r.bytes(page.gray.pixels)) return std::nullopt;
    // The signs are tested first, since a negative side would turn into a huge size_t. A 100 by 50
    // picture needs exactly 5000 pixel bytes, and a page without one passes as 0 by 0 with none.
    if (width < 0 || height < 0 ||
        page.gray.pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return std::nullopt;
    page.gray.width = width;
    page.gray.height = height;
    if (!r.string(page.thumbnailPng) || !r.string(page.pageImagePng) || !r.done()) return std::nullopt;
    return page;
}

std::optional<PreviewRequest> decodePreviewRequest(std::string_view payload) {
    Reader r(payload);
    PreviewRequest request;
    std::int32_t index = 0;
    std::uint8_t lowRes = 0;
    std::int32_t thumbnailWidth = 0;
    // Only a negative index is refused here; the page count isn't known at this point, so an index
    // past the last page passes.
    if (!r.value(index) || !r.value(lowRes) || !r.value(thumbnailWidth) || !r.done() || index < 0 || lowRes > 1 ||
        thumbnailWidth < 0)
        return std::nullopt;
    request.pageIndex = index;
    request.lowRes = lowRes == 1;
    request.thumbnailWidth = thumbnailWidth;
    return request;
}

std::optional<PreviewRecord> decodePreview(std::string_view payload) {
    Reader r(payload);
    PreviewRecord preview;
    std::uint8_t outcome = 0;
    std::int32_t width = 0, height = 0;
    if (!r.value(outcome) || outcome > 3 || !r.value(width) || !r.value(height) || !r.bytes(preview.bitmap.rgba) ||
        !r.done() || width < 0 || height < 0)
        return std::nullopt;
    preview.outcome = static_cast<PreviewOutcome>(outcome);
    const bool rendered = preview.outcome == PreviewOutcome::rendered;
    // Both sides are positive exactly when the outcome is rendered: 10 by 20 then needs 800 bytes,
    // while any other outcome needs a zero side and no pixels. Even the two largest i32 sides
    // times 4 stay just below 2^64, so the product can't wrap in a 64-bit size_t.
    if (rendered != (width > 0 && height > 0) ||
        preview.bitmap.rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        return std::nullopt;
    preview.bitmap.width = width;
    preview.bitmap.height = height;
    return preview;
}

std::optional<PageToRecogniseRecord> decodePageToRecognise(std::string_view payload) {
    Reader r(payload);
    std::int32_t index = 0;
    if (!r.value(index) || !r.done() || index < 0) return std::nullopt;
    return PageToRecogniseRecord{index};
}

} // namespace trovix::processing::internal
