// Tesseract text recognition — see TesseractEngine.hpp.
#include "Trovix/processing/internal/TesseractEngine.hpp"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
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
    static std::once_flag once;
    // With no active nesting level allowed, every OpenMP parallel region runs
    // on the thread that reaches it, whatever num_threads clause it carries;
    // the same effect as OMP_THREAD_LIMIT=1 without needing it in the
    // environment before the program starts.
    std::call_once(once, [] { omp_set_max_active_levels(0); });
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

ThreadEngine& threadEngine() {
    thread_local ThreadEngine engine;
    auto dataPath = currentDataPath();
    if (engine.api && engine.dataPath == dataPath) return engine;
    limitOpenMp();
    engine.api = std::make_unique<tesseract::TessBaseAPI>();
    engine.dataPath = dataPath;
    // Progress and resolution warnings would go to standard error for every page.
    engine.api->SetVariable("debug_file", "/dev/null");
    const int status =
        engine.api->Init(dataPath ? dataPath->c_str() : nullptr, recognitionLanguages, tesseract::OEM_DEFAULT);
    engine.ready = status == 0;
    engine.failure = engine.ready ? "" : std::string("tesseract could not load the languages ") + recognitionLanguages;
    if (engine.ready) engine.api->SetPageSegMode(tesseract::PSM_AUTO);
    return engine;
}

std::vector<unsigned char> toGray(const Bitmap& bitmap) {
    std::vector<unsigned char> gray(static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height));
    const auto* px = bitmap.rgba.data();
    for (std::size_t i = 0; i < gray.size(); ++i, px += 4) {
        // Transparent parts count as white paper.
        const unsigned a = px[3];
        const unsigned luma = (px[0] * 299u + px[1] * 587u + px[2] * 114u) / 1000u;
        gray[i] = static_cast<unsigned char>((luma * a + 255u * (255u - a)) / 255u);
    }
    return gray;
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

TextRecognition recognizeLines(const Bitmap& bitmap) {
    TextRecognition result;
    if (bitmap.empty()) return result;
    if (bitmap.width > maxTesseractSide || bitmap.height > maxTesseractSide ||
        bitmap.rgba.size() < static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height) * 4) {
        result.engineFailed = true;
        result.failure = "image too large or incomplete for recognition";
        return result;
    }
    auto& engine = threadEngine();
    if (!engine.ready) {
        result.engineFailed = true;
        result.failure = engine.failure;
        return result;
    }
    const auto gray = toGray(bitmap);
    auto& api = *engine.api;
    api.SetImage(gray.data(), bitmap.width, bitmap.height, 1, bitmap.width);
    if (api.Recognize(nullptr) != 0) {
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
                                        normalised(l, t, r, b, bitmap.width, bitmap.height),
                                        {}});
                line = &result.lines.back();
            }
            int l = 0, t = 0, r = 0, b = 0;
            it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b);
            line->words.push_back({fromTesseract(it->GetUTF8Text(tesseract::RIL_WORD)),
                                   normalised(l, t, r, b, bitmap.width, bitmap.height)});
        } while (it->Next(tesseract::RIL_WORD));
    }
    api.Clear();
    return result;
}

} // namespace trovix::processing::internal
