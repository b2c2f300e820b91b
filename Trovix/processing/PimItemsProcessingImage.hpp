#pragma once
// PimItemsProcessingImage — recognises the text of one image document (PNG,
// JPEG, GIF, BMP, TIFF and camera raw on TIFF, PSD, PCX, HEIC, WebP by
// content; EPS through Ghostscript), treated as a document of one page.
//
// Outcomes (other fields copied from the input):
//   unreadable or undecodable picture (any format, any label)   notSupported, 0 pages, type file, no result
//   decoded all black from a file whose pixels
//   vary (content lost in decoding)               error,        0 pages, type file, no result
//   small picture skipped (≤ 4999 pixels while
//   "ignoreSmallImagesKey", default on)           notSupported, 0 pages, type file, no result
//   the recogniser failed                         error,        0 pages, type file, no result
//   recognised                                    state kept,   1 page,  type file, the result
//
// The picture is read from the document's file open for reading
// (DocumentFile.hpp), never by its path: only its first bytes are read to
// choose the decoder, which then reads it through the same descriptor (a file
// that is gone never gets here: the dispatcher records nothing for it). Pictures whose longer side exceeds 8192
// pixels are scaled down to it before recognition. A picture without text
// (a photo, a blank page) is a success with an empty transcript. Never throws.

#include "Trovix/processing/Bitmap.hpp"
#include "Trovix/processing/ProcessingOutcome.hpp"
#include "Trovix/storage/CancellationToken.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace trovix::processing {

class PimItemsProcessingImage {
public:
    /// Pictures larger than this on their longer side are scaled down to it.
    static constexpr int maxRecognitionSide = 8192;
    /// Pictures of at most this many pixels are skipped while ignoreSmallImages().
    static constexpr long long smallImagePixels = 4999;

    /// Stops recognition of a picture when cancelled (then: no result, the
    /// item as it came). The dispatcher sets its folder's token.
    std::shared_ptr<const storage::CancellationToken> cancellationToken;

    /// The "ignoreSmallImagesKey" setting (default true).
    bool ignoreSmallImages() const;

    /// Recognises `item`'s picture from its open `file` (-1: it could not be
    /// opened); `countPage` is told of a recognised picture.
    ProcessingOutcome process(const PimItem& item, int file, const CountHandledPage& countPage);

    struct LoadedImage {
        std::optional<Bitmap> bitmap;
        bool contentLost = false; ///< decoded to black from a file whose pixels vary
    };

    /// The picture in the open `file` decoded by its content; no bitmap (with
    /// one German line on standard output) when it can't be read or decoded.
    static LoadedImage loadCGImage(int file);
    /// The same for a file of our own at `url` (a mail attachment's copy).
    static LoadedImage loadCGImage(const std::filesystem::path& url);
};

} // namespace trovix::processing
