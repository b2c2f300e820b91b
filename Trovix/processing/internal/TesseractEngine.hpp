#pragma once
// Text recognition on tesseract, private to processing: text lines with their
// word boxes, in the page's normalised coordinates (0 to 1, origin at the lower
// left corner, y upwards), which is what the stored word rectangles use.
//
// Engine setup: one TessBaseAPI per thread, created on the thread's first
// recognition with the languages "deu+eng", the default engine mode, page
// segmentation "auto" (the defaults of the tesseract program). Language data
// comes from $TESSDATA_PREFIX when set, else from tesseract's built-in folder;
// a thread re-initialises its engine when that variable changes. OpenMP inside
// tesseract is switched to one thread: documents are recognised in parallel by
// our own workers, and nested thread teams only oversubscribe the cores.

#include "Trovix/processing/Bitmap.hpp"

#include <string>
#include <vector>

namespace trovix::processing::internal {

/// An axis-parallel box in normalised coordinates, y upwards.
struct NormalizedBox {
    double left = 0, bottom = 0, right = 0, top = 0;
};

struct RecognizedWord {
    std::string text; ///< UTF-8 as recognised
    NormalizedBox box;
};

struct RecognizedLine {
    std::string text; ///< UTF-8 as recognised, without the line break
    NormalizedBox box;
    std::vector<RecognizedWord> words;
};

/// Outcome of one recognition. `engineFailed` means the engine could not run
/// (no language data, initialisation or recognition error): the lines are then
/// empty and say nothing about the image. A blank image is not a failure.
struct TextRecognition {
    bool engineFailed = false;
    std::string failure; ///< what went wrong, for the log
    std::vector<RecognizedLine> lines;
};

/// The languages every recognition uses.
inline constexpr const char* recognitionLanguages = "deu+eng";

/// Recognises the text lines of `bitmap` on the calling thread.
TextRecognition recognizeLines(const Bitmap& bitmap);

} // namespace trovix::processing::internal
