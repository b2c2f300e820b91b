// Canvas-region recognition with barcodes — see OcrManager.hpp.
#include "Trovix/processing/OcrManager.hpp"

#include "Trovix/processing/internal/BarcodeReading.hpp"
#include "Trovix/processing/internal/TesseractEngine.hpp"

#include <iostream>

namespace trovix::processing {

// Joins the recognised text lines and the barcode lines of one picture into a single text and
// hands it to the completion.
void OcrManager::recognize(const Bitmap& image, Completion completion) {
    ocrCompletionHandler = std::move(completion);
    // Stores the text before the call, so ocrResult() already returns it inside the completion.
    auto finish = [this](std::string text) {
        result = std::move(text);
        if (ocrCompletionHandler) ocrCompletionHandler(result);
    };
    if (image.empty()) {
        std::cout << "Errors 38fg2 8939ejsassss92" << std::endl;
        finish({});
        return;
    }

    std::string text;
    const auto recognition = internal::recognizeLines(grayOf(image));
    for (const auto& line : recognition.lines) {
        text += line.text;
        text += '\n';
    }
    // Barcodes are read from the original picture, not the gray copy.
    text += internal::barcodeLines(image);
    finish(std::move(text));
}

} // namespace trovix::processing
