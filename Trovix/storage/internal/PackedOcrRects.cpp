// The packed form of a document's OCR rectangles (format in the header).
#include "Trovix/storage/internal/PackedOcrRects.hpp"

#include "Trovix/storage/internal/FtsCompression.hpp"

#include <bit>

namespace trovix::storage::internal {

namespace {

constexpr char packedPlainMarker = 'p';
constexpr char packedDeflatedMarker = 'z'; // deflatedText()'s marker
constexpr unsigned char packedFormatVersion = 1;
constexpr unsigned char fourCorners = 1;
constexpr unsigned rawShift = 1;
// Written into the flags byte, so changing one of these numbers would make values already stored
// read differently.
enum RawKind : unsigned char { noRaw = 0, trimmedRaw = 1, explicitRaw = 2 };

// Seven bits a byte, lowest first, with the high bit set while more follow: 300 becomes 0xAC 0x02.
// A value below 128 takes one byte; a negative page index, cast to unsigned, takes ten.
void packedPutVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

void packedPutDouble(std::string& out, double value) {
    // Shifting the bit pattern instead of copying memory fixes the byte order whatever the
    // machine's, and keeps the sign of zero.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<char>((bits >> shift) & 0xFF));
}

void packedPutText(std::string& out, std::string_view text) {
    packedPutVarint(out, text.size());
    out.append(text);
}

// Reads from a view that it shortens; every read fails once the bytes run out.
struct RecordReader {
    std::string_view bytes;
    // Never reset once set: a failed read returns zero or an empty text, so the unpacking loops
    // can read on and test this once per record.
    bool failed = false;

    std::uint64_t varint() {
        std::uint64_t value = 0;
        // Ten bytes at most, the last at shift 63; a longer run of high bits, or a view that ends
        // early, falls through to the failure.
        for (int shift = 0; shift < 64; shift += 7) {
            if (bytes.empty()) break;
            const auto byte = static_cast<unsigned char>(bytes.front());
            bytes.remove_prefix(1);
            value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) return value;
        }
        failed = true;
        return 0;
    }
    unsigned char byte() {
        if (bytes.empty()) {
            failed = true;
            return 0;
        }
        const auto value = static_cast<unsigned char>(bytes.front());
        bytes.remove_prefix(1);
        return value;
    }
    double real() {
        if (bytes.size() < 8) {
            failed = true;
            return 0;
        }
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
        bytes.remove_prefix(8);
        return std::bit_cast<double>(bits);
    }
    std::string text() {
        const auto size = varint();
        // The length comes from the stored value, so it is compared with what is left before
        // remove_prefix(), which must not pass the end.
        if (failed || size > bytes.size()) {
            failed = true;
            return {};
        }
        std::string value(bytes.substr(0, size));
        bytes.remove_prefix(size);
        return value;
    }
    void skip(std::size_t size) {
        if (size > bytes.size()) {
            failed = true;
            bytes = {};
            return;
        }
        bytes.remove_prefix(size);
    }
    void skipText() {
        const auto size = varint();
        if (!failed) skip(size);
    }
};

// The records of a stored value past their version byte (inflated into
// `inflated` when the value is deflated); nullopt when the value is no packed
// form.
std::optional<RecordReader> recordsOf(std::string_view value, std::string& inflated) {
    if (value.empty()) return std::nullopt;
    std::string_view records;
    if (value.front() == packedDeflatedMarker) {
        if (!inflatedText(value, inflated)) return std::nullopt;
        // The reader only views `inflated`, so the caller's string must outlive it unchanged.
        records = inflated;
    } else if (value.front() == packedPlainMarker) {
        records = value.substr(1);
    } else {
        return std::nullopt;
    }
    RecordReader reader{records};
    if (reader.byte() != packedFormatVersion) return std::nullopt;
    return reader;
}

bool packedIsAxisAligned(const std::array<double, 8>& c) {
    // Corners 0 bottom-left, 1 bottom-right, 2 top-right, 3 top-left; compared
    // bit for bit, so that the four stored give back exactly the eight.
    const auto same = [&](int a, int b) { return std::bit_cast<std::uint64_t>(c[a]) == std::bit_cast<std::uint64_t>(c[b]); };
    // For a box from (10, 20) to (110, 50) the eight are 10 20 110 20 110 50 10 50: bottom y,
    // right x, top y and left x each occur twice. 0.0 and -0.0 count as different here.
    return same(1, 3) && same(2, 4) && same(5, 7) && same(0, 6);
}

} // namespace

std::string trimmedOcrText(std::string_view text) {
    constexpr std::string_view trimmedCharacters = " \t\n\r\v\f";
    const auto begin = text.find_first_not_of(trimmedCharacters);
    if (begin == std::string_view::npos) return {};
    return std::string(text.substr(begin, text.find_last_not_of(trimmedCharacters) - begin + 1));
}

// No count is written: the records follow one another to the end. An empty list still gives a
// value, holding the version byte alone, which unpacks to an empty list and not to nullopt.
std::string packOcrRects(const std::vector<PackedOcrRect>& rects) {
    std::string records(1, static_cast<char>(packedFormatVersion));
    for (const auto& rect : rects) {
        packedPutVarint(records, static_cast<std::uint64_t>(rect.pageIndex));
        const bool four = packedIsAxisAligned(rect.corners);
        RawKind raw = noRaw;
        // With rawIsTrimmedText set, the two texts aren't compared and rawText's content isn't
        // stored, so the flag must be true of it. Without rawText the flag has no effect.
        if (rect.rawText) raw = (rect.rawIsTrimmedText || *rect.rawText == trimmedOcrText(rect.text)) ? trimmedRaw : explicitRaw;
        // Four corners with a trimmed raw text give 1 | (1 << 1) = 3, with an explicit one 1 | (2
        // << 1) = 5.
        records.push_back(static_cast<char>((four ? fourCorners : 0) | (raw << rawShift)));
        if (four)
            for (const int i : {0, 1, 2, 5}) packedPutDouble(records, rect.corners[i]);
        else
            for (const double corner : rect.corners) packedPutDouble(records, corner);
        packedPutText(records, rect.text);
        if (raw == explicitRaw) packedPutText(records, *rect.rawText);
    }
    std::string deflated = deflatedText(records);
    // deflatedText() puts its own marker in front; an empty result selects the plain form.
    if (!deflated.empty()) return deflated;
    return packedPlainMarker + records;
}

std::optional<std::vector<PackedOcrRect>> unpackOcrRects(std::string_view value) {
    std::string inflated;
    auto reader = recordsOf(value, inflated);
    if (!reader) return std::nullopt;
    std::vector<PackedOcrRect> rects;
    while (!reader->bytes.empty() && !reader->failed) {
        PackedOcrRect rect;
        rect.pageIndex = static_cast<std::int64_t>(reader->varint());
        const unsigned char flags = reader->byte();
        if ((flags & fourCorners) != 0) {
            // Separate declarators are initialised left to right, which keeps the reads in the
            // order written.
            const double x0 = reader->real(), y0 = reader->real(), x1 = reader->real(), y1 = reader->real();
            rect.corners = {x0, y0, x1, y0, x1, y1, x0, y1};
        } else {
            for (double& corner : rect.corners) corner = reader->real();
        }
        rect.text = reader->text();
        switch (flags >> rawShift) {
        case noRaw: break;
        case trimmedRaw:
            rect.rawText = trimmedOcrText(rect.text);
            rect.rawIsTrimmedText = true;
            break;
        case explicitRaw: rect.rawText = reader->text(); break;
        // Raw kind 3, or a higher bit set in the flags, refuses the whole value.
        default: return std::nullopt;
        }
        rects.push_back(std::move(rect));
    }
    // A record cut short may have been pushed with zeros and empty texts, so the whole list is
    // dropped.
    if (reader->failed) return std::nullopt;
    return rects;
}

bool unpackOcrFoldedLines(std::string_view value, std::vector<OcrFoldedLine>& lines) {
    std::string inflated;
    auto reader = recordsOf(value, inflated);
    if (!reader) return false;
    // The caller's `lines` may already hold entries; a failure cuts back to this length.
    const std::size_t before = lines.size();
    while (!reader->bytes.empty() && !reader->failed) {
        const auto page = static_cast<std::int64_t>(reader->varint());
        const unsigned char flags = reader->byte();
        reader->skip((flags & fourCorners) != 0 ? 4 * sizeof(double) : 8 * sizeof(double));
        auto text = reader->text();
        switch (flags >> rawShift) {
        case noRaw:
        case trimmedRaw: break;
        case explicitRaw: reader->skipText(); break;
        // `continue` goes to the loop's condition, which sees the flag, so the value is refused as
        // in unpackOcrRects().
        default: reader->failed = true; continue;
        }
        lines.push_back({page, std::move(text)});
    }
    if (!reader->failed) return true;
    lines.resize(before);
    return false;
}

} // namespace trovix::storage::internal
