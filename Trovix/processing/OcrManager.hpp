#pragma once
// OcrManager — recognises the region a user selects on the document canvas:
// its text lines, then its barcodes, returned as one plain text for display.
// Each text line ends with a line feed; each barcode adds the line
// "[" + symbology + "] " + payload (a QR code gives "[QR] …").
//
// One manager per canvas; calls run on the calling thread and are not meant
// to overlap on one instance.

#include "Trovix/processing/Bitmap.hpp"

#include <functional>
#include <string>

namespace trovix::processing {

class OcrManager {
public:
    using Completion = std::function<void(const std::string&)>;

    /// Recognises `image` and calls `completion` exactly once, before it
    /// returns, with the recognised text (the empty text when there is none,
    /// when the image is empty or when recognition fails).
    void recognize(const Bitmap& image, Completion completion);

    /// The text of the last recognition.
    const std::string& ocrResult() const { return result; }

private:
    Completion ocrCompletionHandler;
    std::string result;
};

} // namespace trovix::processing
