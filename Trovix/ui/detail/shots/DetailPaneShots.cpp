// detail-pane-shots <folder>: writes the detail pane's looks as PNG files
// into <folder> (see CMakeLists.txt). The scanned page's word rectangles come
// from real recognition of its drawn page, stored as processing stores them.

#include "Trovix/ui/detail/DocumentCanvasView.hpp"
#include "Trovix/ui/detail/DocumentView.hpp"
#include "Trovix/ui/detail/tests/DetailPaneWorld.hpp"

#include "Platform/DirectoryHandles.hpp"
#include "Trovix/processing/PimItemsProcessingText.hpp"
#include "Trovix/processing/SlimOcr.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include "UlaViews/StylePalette.hpp"

#include <fstream>
#include <iostream>

#include <fcntl.h>

namespace {

using detailpane::DetailPaneWorld;
using trovix::PimItemProcessingStates;

/// A one-page PDF of `text` (a scan when `scanned`) whose stored rows are
/// what recognition finds on its drawn page.
trovix::PimItem recognisedPdf(DetailPaneWorld& world, const std::string& name, const std::string& text, bool scanned,
                              testsupport::PdfPageStyle style) {
    // The document is registered with a placeholder row first, which gives an item to store under;
    // the PDF is then written to the same path and the recognised rows are saved for that item.
    const auto file = world.root / name;
    auto item = world.folders.addRecognizedDocument(world.root, file, {{0, "placeholder"}});
    if (scanned)
        testsupport::writeScannedPdf(file, {text}, style);
    else
        testsupport::writeTextPdf(file, {text}, style);
    trovix::processing::PdfPagePreview renderer;
    const platform::UniqueFd opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const auto page = trovix::models::detail::renderPdfPagePreview(renderer, item, opened.get(), 0);
    // Recognition reads the drawn picture and not the PDF's text, so scans and text PDFs take the
    // same way to their rows.
    const auto result = trovix::processing::SlimOcr().recognizeText(page.value(), 0, 1);
    world.registry().manager(world.root)->saveProcessingResult(
        item, result->transcript, {item, item.combinedHash(), *result->ocrRectDisplayResults});
    // Writing the file gave it the present time; this sets it back to day 0, the day the records
    // of DetailPaneWorld carry too.
    ula::setFileModificationDate(file, searchtest::day(0));
    // `item` is the copy from before the result was stored, so the caller gets the registry's
    // present record.
    return world.registry().currentItem(item).value();
}

/// A short note processed as processing does it: its words and boxes are
/// stored, its page is drawn when the pane shows it.
trovix::PimItem processedNote(DetailPaneWorld& world, const std::string& name, const std::string& text) {
    const auto file = world.root / name;
    auto item = world.folders.addRecognizedDocument(world.root, file, {{0, "placeholder"}});
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the file is opened for reading.
    std::ofstream(file, std::ios::trunc) << text;
    const platform::UniqueFd opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    // The text processing itself yields the transcript and the boxes, so no page is drawn or
    // recognised here.
    const auto outcome = trovix::processing::PimItemsProcessingText().process(item, opened.get(), {});
    world.registry().manager(world.root)->saveProcessingResult(
        item, outcome.result->transcript, {item, item.combinedHash(), *outcome.result->ocrRectDisplayResults});
    ula::setFileModificationDate(file, searchtest::day(0));
    return world.registry().currentItem(item).value();
}

void save(QWidget& widget, const QString& path) {
    // grab() paints the widget into a pixmap, and the path's suffix chooses the format. A failed
    // write is reported and the run goes on.
    if (!widget.grab().save(path)) std::cerr << "cannot write " << path.toStdString() << "\n";
}

void shoot(const QString& folder, ula::viewmodels::StyleTypes look, const QString& suffix) {
    // Each look gets a world of its own. It is built before qApp is used, as main creates no
    // application object.
    DetailPaneWorld world(look);
    ula::views::followStyle(*qApp, world.theme.style);
    world.panel->resize(700, 560);
    auto& panel = *world.panel;

    world.gs->setAnimateOcrRects(true);
    world.showDocument(recognisedPdf(world, "Rechnung-4711.pdf", "Rechnung 4711\nBetrag 99,00 EUR\nRechnung bezahlt",
                                     true, {.width = 420, .height = 300, .fontSize = 30}),
                       "rechnung");
    QTest::qWait(300); // a moment into the pulse
    save(panel, folder + "/scanned-hits-" + suffix + ".png");

    // With the pulse off, the remaining pictures do not depend on the moment of the grab.
    world.gs->setAnimateOcrRects(false);
    world.showDocument(recognisedPdf(world, "Brief.pdf", "Sehr geehrte Damen und Herren,\nanbei die Rechnung.", false,
                                     {.width = 420, .height = 300, .fontSize = 20}),
                       "rechnung");
    save(panel, folder + "/text-pdf-" + suffix + ".png");

    world.showDocument(processedNote(world, "Notiz.txt", "Einkaufen am Samstag\nKaffeemaschine zur Reparatur\nMilch, Brot, Kaffee\n"),
                       "kaffee");
    save(panel, folder + "/short-text-" + suffix + ".png");

    // Items that no folder stores, each in a state that leads to a placeholder; the second value
    // names the picture.
    const auto shots = std::vector<std::pair<trovix::PimItem, QString>>{
        {world.record("Vertrag-geheim.pdf", PimItemProcessingStates::pdfLocked), "locked-pdf"},
        {world.record("Angebot.docx", PimItemProcessingStates::readyForProcessing), "cloud-offer"},
        {world.record("Scan-0815.pdf", PimItemProcessingStates::readyForProcessing), "not-processed"},
        {world.record("Alt.wpd", PimItemProcessingStates::notSupported), "not-supported"},
    };
    for (const auto& [item, name] : shots) {
        world.select(item, std::nullopt);
        world.waitFor([&] { return panel.contentView() && panel.contentView()->objectName() != "DocumentView"; });
        save(panel, folder + "/" + name + "-" + suffix + ".png");
    }
    // Consent and switch are set only now, since the cloud-offer picture above needs the
    // conversion turned off.
    DetailPaneWorld::settings().set("officeConversionConsentVersionKey",
                                    trovix::OfficeConversionConsent::currentConsentVersion);
    DetailPaneWorld::settings().set(trovix::SettingsKeys::useCloudServiceKey, true);
    world.select(world.record("Angebot.docx", PimItemProcessingStates::cloudRejected), std::nullopt);
    world.waitFor([&] { return panel.currentContent() == trovix::ui::detail::DetailContent::notProcessedYet; });
    save(panel, folder + "/cloud-rejected-" + suffix + ".png");
    // Selecting nothing brings up the empty state, the last picture of each look.
    world.select(std::nullopt, std::nullopt);
    world.waitFor([&] { return panel.currentContent() == trovix::ui::detail::DetailContent::emptyState; });
    save(panel, folder + "/empty-" + suffix + ".png");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: detail-pane-shots <folder>\n";
        return 2;
    }
    // The folder has to exist, since saving a picture creates no directories. Each look writes
    // nine pictures, told apart by the suffix, so a full run leaves eighteen.
    const QString folder = QString::fromLocal8Bit(argv[1]);
    shoot(folder, ula::viewmodels::StyleTypes::light, "light");
    shoot(folder, ula::viewmodels::StyleTypes::dark, "dark");
    return 0;
}
