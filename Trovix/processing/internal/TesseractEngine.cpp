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
#include <utility>

namespace trovix::processing::internal {
namespace {

// Tesseract's own size limit for one image side.
constexpr int maxTesseractSide = 32767;

// Mean word confidence (0–100) below which a reading may be of a turned
// page: upright print reads at 85 and more, a page on its side or head at 30
// to 50, as tesseract forces its words out of glyphs turned away.
constexpr int turnedPageConfidence = 60;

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

// The orientation engine: one for the process, behind its mutex; made on
// the first page of little confidence, and made again when
// $TESSDATA_PREFIX changes.
struct OrientationEngine {
    std::mutex mutex;
    std::unique_ptr<tesseract::TessBaseAPI> api; // guarded by mutex
    std::optional<std::string> dataPath;         // guarded by mutex
    bool ready = false;                          // guarded by mutex
};

OrientationEngine& orientationEngine() {
    static OrientationEngine engine;
    return engine;
}

/// Quarter turns clockwise that set `image` upright as tesseract sees it: 0
/// when it stands upright, shows too few letters to tell, or there is no
/// "osd" data. A weak guess is fine: the reading turned is kept only when
/// tesseract trusts it more than the one of the page as it lies.
int uprightQuarterTurns(const GrayImage& image) {
    auto& engine = orientationEngine();
    std::lock_guard lock(engine.mutex);
    const auto dataPath = currentDataPath();
    if (!engine.api || engine.dataPath != dataPath) {
        engine.api = std::make_unique<tesseract::TessBaseAPI>();
        engine.dataPath = dataPath;
        engine.ready = engine.api->Init(dataPath ? dataPath->c_str() : nullptr, "osd", tesseract::OEM_DEFAULT) == 0;
    }
    if (!engine.ready) return 0;
    engine.api->SetImage(image.pixels.data(), image.width, image.height, 1, image.width);
    int degrees = 0; // how far the page is turned clockwise
    float orientationConfidence = 0;
    const char* script = nullptr;
    float scriptConfidence = 0;
    const bool found = engine.api->DetectOrientationScript(&degrees, &orientationConfidence, &script, &scriptConfidence);
    engine.api->Clear();
    if (!found) return 0;
    return (4 - degrees / 90 % 4) % 4;
}

/// `image` turned clockwise by `quarterTurns` (1 to 3) quarter turns.
GrayImage turnedClockwise(const GrayImage& image, int quarterTurns) {
    const int w = image.width;
    const int h = image.height;
    GrayImage turned;
    turned.width = quarterTurns == 2 ? w : h;
    turned.height = quarterTurns == 2 ? h : w;
    turned.pixels.resize(image.pixels.size());
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            const auto [tx, ty] = quarterTurns == 1   ? std::pair(h - 1 - y, x)
                                  : quarterTurns == 2 ? std::pair(w - 1 - x, h - 1 - y)
                                                      : std::pair(y, w - 1 - x);
            turned.pixels[static_cast<std::size_t>(ty) * turned.width + tx] = row[x];
        }
    }
    return turned;
}

/// `box` of an image, where it lies on that image turned clockwise by
/// `quarterTurns` (0 to 3) quarter turns. One turn takes the point (x, y),
/// y upwards, to (y, 1 − x).
NormalizedBox turnedClockwise(NormalizedBox box, int quarterTurns) {
    for (int i = 0; i < quarterTurns; ++i)
        box = {box.bottom, 1.0 - box.right, box.top, 1.0 - box.left};
    return box;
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

/// One reading of `image` by the thread's engine `api`; `confidence` is its
/// mean word confidence.
TextRecognition readImage(tesseract::TessBaseAPI& api, const GrayImage& image, const RecognitionLimits& limits,
                          int& confidence) {
    TextRecognition result;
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
    confidence = api.MeanTextConf();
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
    int confidence = 0;
    result = readImage(*engine.api, image, limits, confidence);
    if (result.engineFailed || result.stopped != TextRecognition::Stop::none || result.lines.empty() ||
        confidence >= turnedPageConfidence)
        return result;
    const int turns = uprightQuarterTurns(image);
    if (turns == 0) return result;
    int uprightConfidence = 0;
    TextRecognition upright = readImage(*engine.api, turnedClockwise(image, turns), limits, uprightConfidence);
    // A caller's stop holds; a reading turned that failed or ran out of time
    // leaves the one of the page as it lies.
    if (upright.stopped == TextRecognition::Stop::cancelled) return upright;
    if (upright.engineFailed || upright.stopped != TextRecognition::Stop::none || uprightConfidence <= confidence)
        return result;
    const int back = (4 - turns) % 4;
    for (auto& line : upright.lines) {
        line.box = turnedClockwise(line.box, back);
        for (auto& word : line.words) word.box = turnedClockwise(word.box, back);
    }
    return upright;
}

} // namespace trovix::processing::internal
