// Image metadata figures on one core, over JPEGs of 1600 × 1200 pixels with
// noise (about a megabyte each, like photographs) that carry a camera's EXIF,
// a position, an IPTC description and an XMP rating:
//
//   readMetadata: ImageMetadata::read of FILES pictures (default 1,000), one
//       after the other; the counter is files read per second.
//   saveOneField: a changed title written into SAVES pictures (default 200)
//       with ImageMetadataWriter::write, each the file's first save (the
//       backup is made), as the batch editor saves; the counter is files
//       saved per second.
//   batchSave: the batch editor's model saving BATCH pictures (default 500,
//       1024 × 768) with three fields switched on (camera make, creator,
//       keywords merged), from save() to its end, the files already read; the
//       model runs on the main executor's thread and writes on its worker.
//       Counters: files saved per second, and the CPU time the main thread
//       spent in that while (publishing statuses and progress).
//   editorOpen, editorKeystroke: the single-image editor window (offscreen)
//       of a JPEG holding KEYWORDS keywords (default 10,000): from show() until
//       the file is read and the window laid out and painted; and, in a window
//       open on it, one letter typed into the title until the window is laid
//       out and painted again. Both are work on the main thread, which must
//       stay bounded whatever the file holds.
//
//   build/bench/MetadataBench                                     the figures
//   TROVIX_BENCH_FILES=100 TROVIX_BENCH_SAVES=20 TROVIX_BENCH_BATCH=50 build/bench/MetadataBench   a shorter run
//   build/bench/MetadataBench --benchmark_filter=editor            the editor figures only
#include "Trovix/metadata/ImageMetadataWriter.hpp"

#include "TestSupport/ImageFixtures.hpp"
#include "TestSupport/QtApplication.hpp"
#include "TestSupport/TempHome.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/metadata/ImageMetadata.hpp"
#include "Trovix/metadata/MetadataPresetStore.hpp"
#include "Trovix/ui/metadata/ExifEditorView.hpp"
#include "Trovix/ui/metadata/ExifEditorWindowController.hpp"
#include "Trovix/models/metadata/ExifBatchEditorViewModel.hpp"
#include "UlaViewModels/QtMainExecutor.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

namespace fs = std::filesystem;
using trovix::metadata::ImageMetadata;
using trovix::metadata::ImageMetadataWriter;

int envCount(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value ? std::max(1, std::atoi(value)) : fallback;
}

// FILES copies of one picture with a camera's metadata, in a fresh home.
class Pictures {
public:
    explicit Pictures(int width = 1600, int height = 1200) {
        fs::create_directories(folder);
        testsupport::writePhotoLikePicture(original, width, height);
        testsupport::plantMetadata(original, {{"Exif.Image.Make", "Canon"},
                                              {"Exif.Image.Model", "EOS R6"},
                                              {"Exif.Image.Software", "Firmware 1.8"},
                                              {"Exif.Image.Orientation", "1"},
                                              {"Exif.Photo.DateTimeOriginal", "2024:03:05 14:07:09"},
                                              {"Exif.Photo.DateTimeDigitized", "2024:03:05 14:07:09"},
                                              {"Exif.Photo.OffsetTimeOriginal", "+01:00"},
                                              {"Exif.Photo.ExposureTime", "1/125"},
                                              {"Exif.Photo.FNumber", "28/10"},
                                              {"Exif.Photo.ISOSpeedRatings", "400"},
                                              {"Exif.Photo.Flash", "16"},
                                              {"Exif.Photo.FocalLength", "50/1"},
                                              {"Exif.Photo.LensModel", "RF50mm F1.8 STM"},
                                              {"Exif.GPSInfo.GPSLatitude", "48/1 12/1 0/1"},
                                              {"Exif.GPSInfo.GPSLatitudeRef", "N"},
                                              {"Exif.GPSInfo.GPSLongitude", "16/1 22/1 12/1"},
                                              {"Exif.GPSInfo.GPSLongitudeRef", "E"},
                                              {"Iptc.Application2.ObjectName", "Stephansplatz"},
                                              {"Iptc.Application2.Keywords", "Wien"},
                                              {"Iptc.Application2.Keywords", "Dom"},
                                              {"Iptc.Application2.Byline", "Ann"},
                                              {"Xmp.xmp.Rating", "4"}});
    }

    /// `count` fresh copies of the picture (earlier copies and their backups go).
    std::vector<fs::path> copies(int count) {
        fs::remove_all(folder / "copies");
        fs::create_directories(folder / "copies");
        std::vector<fs::path> files;
        for (int n = 0; n < count; ++n) {
            files.push_back(folder / "copies" / ("IMG_" + std::to_string(1000 + n) + ".JPG"));
            fs::copy_file(original, files.back());
        }
        return files;
    }

    std::uintmax_t pictureBytes() const { return fs::file_size(original); }

private:
    testsupport::TempHome home;
    const fs::path folder = home.scratch() / "Fotos";
    const fs::path original = folder / "original.jpg";
};

void readMetadata(benchmark::State& state) {
    Pictures pictures;
    const auto files = pictures.copies(envCount("TROVIX_BENCH_FILES", 1000));
    for (auto _ : state)
        for (const auto& file : files)
            if (!ImageMetadata::read(file)) throw std::runtime_error("unreadable " + file.string());
    state.counters["files_per_s"] =
        benchmark::Counter(static_cast<double>(files.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["picture_bytes"] = static_cast<double>(pictures.pictureBytes());
}

void saveOneField(benchmark::State& state) {
    Pictures pictures;
    const int count = envCount("TROVIX_BENCH_SAVES", 200);
    for (auto _ : state) {
        state.PauseTiming();
        const auto files = pictures.copies(count);
        std::vector<ImageMetadata> read;
        for (const auto& file : files) read.push_back(ImageMetadata::read(file).value());
        state.ResumeTiming();
        for (std::size_t n = 0; n < files.size(); ++n) {
            auto edited = read[n];
            edited.iptc->title = "Stephansdom";
            if (const auto result = ImageMetadataWriter::write(read[n], edited, files[n]); result.error)
                throw *result.error;
        }
    }
    state.counters["files_per_s"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
}

// CPU time of the calling thread, in milliseconds.
double threadCpuMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Runs `work` on the main executor's thread and waits for its result.
template <typename Work> auto onMainThread(Work work) {
    std::promise<decltype(work())> done;
    auto result = done.get_future();
    platform::mainExecutor().post([&] { done.set_value(work()); });
    return result.get();
}

void batchSave(benchmark::State& state) {
    using trovix::models::metadata::BatchMetadataField;
    using trovix::models::metadata::ExifBatchEditorViewModel;
    Pictures pictures(1024, 768);
    const int count = envCount("TROVIX_BENCH_BATCH", 500);
    double mainCpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto files = pictures.copies(count);
        std::promise<void> loaded;
        auto model = onMainThread([&] {
            auto created = std::make_shared<ExifBatchEditorViewModel>(files);
            created->changeEdits([](ImageMetadata& edits) {
                edits.camera = trovix::metadata::CameraInfo{.make = "Leica"};
                edits.iptc = trovix::metadata::IptcInfo{.keywords = std::vector<std::string>{"Wien", "Urlaub"},
                                                        .creator = "Ann Berger"};
            });
            for (const auto field :
                 {BatchMetadataField::cameraMake, BatchMetadataField::iptcCreator, BatchMetadataField::iptcKeywords})
                created->setFieldEnabled(field, true);
            auto reported = std::make_shared<bool>(false);
            QObject::connect(created.get(), &ExifBatchEditorViewModel::itemsChanged,
                             [&loaded, reported, model = created.get()] {
                                 for (const auto& item : model->items())
                                     if (!item.isLoaded || *reported) return;
                                 *reported = true;
                                 loaded.set_value();
                             });
            created->loadAllMetadata();
            return created;
        });
        loaded.get_future().wait();
        state.ResumeTiming();

        std::promise<int> saved;
        const double cpuBefore = onMainThread([&] {
            QObject::connect(model.get(), &ExifBatchEditorViewModel::saveFinished,
                             [&saved](int written) { saved.set_value(written); });
            const double before = threadCpuMilliseconds();
            model->save();
            return before;
        });
        if (saved.get_future().get() != count) throw std::runtime_error("not every file was written");
        mainCpu += onMainThread(threadCpuMilliseconds) - cpuBefore;

        state.PauseTiming();
        onMainThread([&] {
            model.reset();
            return 0;
        });
        state.ResumeTiming();
    }
    state.counters["files_per_s"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["main_thread_cpu_ms"] = benchmark::Counter(mainCpu, benchmark::Counter::kAvgIterations);
}

// A JPEG whose IPTC holds `count` keywords, the window's Qt objects and the
// Qt main executor, for the editor figures.
class KeywordPhotoEditor {
public:
    explicit KeywordPhotoEditor(int count) {
        ula::viewmodels::installQtMainExecutor();
        fs::create_directories(photo.parent_path());
        testsupport::writePicture(photo, 1024, 768);
        std::vector<testsupport::PlantedValue> keywords{{"Iptc.Application2.ObjectName", "Archiv"}};
        for (int n = 0; n < count; ++n)
            keywords.push_back({"Iptc.Application2.Keywords", "Schlagwort " + std::to_string(10000 + n)});
        testsupport::plantMetadata(photo, keywords);
        if (ImageMetadata::read(photo)->iptc->keywords->size() != static_cast<std::size_t>(count))
            throw std::runtime_error("the keywords did not reach the photo");
    }
    ~KeywordPhotoEditor() {
        close();
        platform::setMainExecutor(nullptr);
    }

    /// Shows the editor of the photo and waits until it is read, laid out and painted.
    trovix::ui::metadata::ExifEditorView& open() {
        trovix::ui::metadata::ExifEditorWindowController::show(photo, {style, settings, presets});
        QWidget* window = trovix::ui::metadata::ExifEditorWindowController::window(photo);
        auto* view = window->findChild<trovix::ui::metadata::ExifEditorView*>();
        while (view->model().isLoading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        settle(*window);
        return *view;
    }
    void close() {
        if (QWidget* window = trovix::ui::metadata::ExifEditorWindowController::window(photo)) window->close();
        while (trovix::ui::metadata::ExifEditorWindowController::openCount() > 0) testsupport::pumpMainQueue();
    }
    /// Runs what is posted (layouts among it) and paints the window.
    static void settle(QWidget& window) {
        testsupport::pumpMainQueue();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        window.repaint();
        testsupport::pumpMainQueue();
    }

private:
    testsupport::TempHome home;
    const fs::path photo = home.scratch() / "Archiv" / "schlagworte.jpg";
    platform::SettingsStore settings{platform::paths::settingsFile()};
    trovix::style::PimStyle style{settings, home.scratch() / "defaultStyle.json"};
    trovix::metadata::MetadataPresetStore presets{settings};
};

void editorOpen(benchmark::State& state) {
    KeywordPhotoEditor editor(envCount("TROVIX_BENCH_KEYWORDS", 10000));
    for (auto _ : state) {
        editor.open();
        state.PauseTiming();
        editor.close();
        state.ResumeTiming();
    }
}

void editorKeystroke(benchmark::State& state) {
    KeywordPhotoEditor editor(envCount("TROVIX_BENCH_KEYWORDS", 10000));
    auto& view = editor.open();
    auto* title = view.findChild<QLineEdit*>("title");
    title->setFocus();
    for (auto _ : state) {
        QTest::keyClick(title, Qt::Key_A);
        KeywordPhotoEditor::settle(*view.window());
    }
    if (!view.model().hasChanges()) throw std::runtime_error("the keystrokes did not reach the model");
}

} // namespace

BENCHMARK(readMetadata)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(saveOneField)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(batchSave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(editorOpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(editorKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // Qt takes the thread of its first object for the main thread: the
    // application comes first, before batchSave makes its model elsewhere.
    testsupport::qtApplication<QApplication>();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
