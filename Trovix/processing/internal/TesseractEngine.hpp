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
// tesseract is switched to one thread on every thread that recognises (the
// setting is per thread): documents are recognised in parallel by our own
// workers, and thread teams inside each would only oversubscribe the cores.
//
// Limits: recognition of one image stops at a deadline and when the caller
// cancels; tesseract asks between words, so a stop takes effect within one
// word (page layout analysis, before the first word, runs to its end).

#include "Trovix/processing/Bitmap.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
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

/// An 8-bit gray picture, rows tightly packed from the top row down.
struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; ///< width * height bytes
    bool empty() const { return width <= 0 || height <= 0; }
};

/// `bitmap` in gray; transparent parts count as white paper.
GrayImage grayOf(const Bitmap& bitmap);

/// Outcome of one recognition. `engineFailed` means the engine could not run
/// (no language data, initialisation or recognition error): the lines are then
/// empty and say nothing about the image. A blank image is not a failure. A
/// recognition stopped at its deadline or by its caller has no lines.
struct TextRecognition {
    enum class Stop { none, deadline, cancelled };
    bool engineFailed = false;
    Stop stopped = Stop::none;
    std::string failure; ///< what went wrong, for the log
    std::vector<RecognizedLine> lines;
};

struct RecognitionLimits {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    /// Asked between words; true stops the recognition.
    std::function<bool()> cancelled;
};

/// The languages every recognition uses.
inline constexpr const char* recognitionLanguages = "deu+eng";

/// Recognises the text lines of `image` on the calling thread.
TextRecognition recognizeLines(const GrayImage& image, const RecognitionLimits& limits = {});

} // namespace trovix::processing::internal
