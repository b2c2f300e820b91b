#pragma once
// Text recognition on tesseract, private to processing: text lines with their
// word boxes (RecognizedText.hpp).
//
// Engine setup: one TessBaseAPI per thread, created on the thread's first
// recognition with the languages "deu+eng", the default engine mode, page
// segmentation "auto" (the defaults of the tesseract program). Language data
// comes from $TESSDATA_PREFIX when set, else from tesseract's built-in folder;
// a thread re-initialises its engine when that variable changes.
//
// Turned pages: a page lying sideways or on its head reads as a few words of
// little confidence. A reading whose mean word confidence is below
// turnedPageConfidence has its page's orientation detected (tesseract's
// "osd" data, one engine for the process: it is asked rarely, and holds
// some 50 MB); a page found turned is read again turned upright, and that
// reading is kept when tesseract trusts it more. Its word boxes are turned
// back, so they lie on the image as given. Without the "osd" data a page is
// read as it lies. OpenMP inside
// tesseract is switched to one thread on every thread that recognises (the
// setting is per thread): documents are recognised in parallel by our own
// workers, and thread teams inside each would only oversubscribe the cores.
//
// Limits: recognition of one image stops at a deadline and when the caller
// cancels; tesseract asks between words, so a stop takes effect within one
// word (page layout analysis, before the first word, runs to its end).

#include "Trovix/processing/Bitmap.hpp"
#include "Trovix/processing/RecognizedText.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace trovix::processing::internal {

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
