// Tesseract text recognition — see TesseractEngine.hpp.
#include "Trovix/processing/internal/TesseractEngine.hpp"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

namespace trovix::processing::internal {
namespace {

// Tesseract's own size limit for one image side.
constexpr int maxTesseractSide = 32767;

void limitOpenMp() {
    // With no active nesting level allowed, every OpenMP parallel region runs
    // on the thread that reaches it, whatever num_threads clause it carries;
    // the same effect as OMP_THREAD_LIMIT=1 without needing it in the
    // environment before the program starts. libgomp keeps the setting per
    // thread, so every thread that recognises makes it once.
    thread_local bool limited = false;
    if (limited) return;
    omp_set_max_active_levels(0);
    limited = true;
}

struct Watch {
    const RecognitionLimits* limits;
    TextRecognition::Stop stopped = TextRecognition::Stop::none;
};

// tesseract's monitor asks this between words; true stops the recognition.
bool stopRequested(void* watch, int) {
    auto& w = *static_cast<Watch*>(watch);
    if (w.limits->cancelled && w.limits->cancelled())
        w.stopped = TextRecognition::Stop::cancelled;
    else if (std::chrono::steady_clock::now() >= w.limits->deadline)
        w.stopped = TextRecognition::Stop::deadline;
    return w.stopped != TextRecognition::Stop::none;
}

struct ThreadEngine {
    std::unique_ptr<tesseract::TessBaseAPI> api;
    std::optional<std::string> dataPath; // $TESSDATA_PREFIX the engine was set up with
    bool ready = false;
    std::string failure;
};

std::optional<std::string> currentDataPath() {
    const char* value = std::getenv("TESSDATA_PREFIX");
    if (!value) return std::nullopt;
    return std::string(value);
}

// "debug_file" is one of tesseract's process-wide parameters, not one of an
// engine's: setting it from every thread that makes an engine would write the
// same global string from several threads at once. It is set once, before the
// first engine is made; the engines made afterwards see it.
void silenceDiagnosticsOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Progress and resolution warnings would go to standard error for every page.
        tesseract::TessBaseAPI().SetVariable("debug_file", "/dev/null");
    });
}

ThreadEngine& threadEngine() {
    silenceDiagnosticsOnce();
    thread_local ThreadEngine engine;
    auto dataPath = currentDataPath();
    if (engine.api && engine.dataPath == dataPath) return engine;
    engine.api = std::make_unique<tesseract::TessBaseAPI>();
    engine.dataPath = dataPath;
    const int status =
        engine.api->Init(dataPath ? dataPath->c_str() : nullptr, recognitionLanguages, tesseract::OEM_DEFAULT);
    engine.ready = status == 0;
    engine.failure = engine.ready ? "" : std::string("tesseract could not load the languages ") + recognitionLanguages;
    if (engine.ready) engine.api->SetPageSegMode(tesseract::PSM_AUTO);
    return engine;
}

std::string fromTesseract(char* text) {
    std::string result = text ? text : "";
    delete[] text;
    return result;
}

std::string withoutTrailingBreaks(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

NormalizedBox normalised(int left, int top, int right, int bottom, int width, int height) {
    const double w = width;
    const double h = height;
    return {left / w, 1.0 - bottom / h, right / w, 1.0 - top / h};
}

} // namespace

TextRecognition recognizeLines(const GrayImage& image, const RecognitionLimits& limits) {
    TextRecognition result;
    if (image.empty()) return result;
    if (image.width > maxTesseractSide || image.height > maxTesseractSide ||
        image.pixels.size() < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
        result.engineFailed = true;
        result.failure = "image too large or incomplete for recognition";
        return result;
    }
    limitOpenMp();
    auto& engine = threadEngine();
    if (!engine.ready) {
        result.engineFailed = true;
        result.failure = engine.failure;
        return result;
    }
    auto& api = *engine.api;
    api.SetImage(image.pixels.data(), image.width, image.height, 1, image.width);
    Watch watch{&limits};
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = stopRequested;
    monitor.cancel_this = &watch;
    const int status = api.Recognize(&monitor);
    if (watch.stopped != TextRecognition::Stop::none) {
        api.Clear();
        result.stopped = watch.stopped;
        return result;
    }
    if (status != 0) {
        api.Clear();
        result.engineFailed = true;
        result.failure = "tesseract recognition failed";
        return result;
    }
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it) {
        RecognizedLine* line = nullptr;
        do {
            if (it->Empty(tesseract::RIL_WORD)) continue;
            if (!line || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                int l = 0, t = 0, r = 0, b = 0;
                it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b);
                result.lines.push_back({withoutTrailingBreaks(fromTesseract(it->GetUTF8Text(tesseract::RIL_TEXTLINE))),
                                        normalised(l, t, r, b, image.width, image.height),
                                        {}});
                line = &result.lines.back();
            }
            int l = 0, t = 0, r = 0, b = 0;
            it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b);
            line->words.push_back({fromTesseract(it->GetUTF8Text(tesseract::RIL_WORD)),
                                   normalised(l, t, r, b, image.width, image.height)});
        } while (it->Next(tesseract::RIL_WORD));
    }
    api.Clear();
    return result;
}

} // namespace trovix::processing::internal
