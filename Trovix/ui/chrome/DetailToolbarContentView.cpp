#include "Trovix/ui/chrome/DetailToolbarContentView.hpp"

#include "Trovix/ui/chrome/PageStripPopup.hpp"
#include "Trovix/ui/chrome/ToolbarIconButton.hpp"

#include <QHBoxLayout>
#include <QShortcut>
#include <QSlider>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace trovix::ui {

using detail::OcrViewFit;

namespace {

// The slider works in hundredths of the zoom level.
constexpr int sliderScale = 100;
// A fitted page is drawn 480 wide at zoom 1, inside a 50-point margin.
constexpr double fitPageWidth = 480;
constexpr double fitMargin = 50;

} // namespace

const std::set<std::string>& zoomableFileExtensions() {
    static const std::set<std::string> extensions{
        "txt",  "rtf",  "rtfd", "swift",   "md",   "odt",  "ods",  "odp",  "keynote", "pptx", "key",  "pages",
        "docx", "doc",  "dotx", "numbers", "xlsx", "xlsm", "xls",  "csv",  "pdf",     "heic", "eps",  "pcx",
        "bmp",  "jpeg", "jpg",  "png",     "tif",  "tiff", "psd",  "gif",  "raw"};
    return extensions;
}

bool isZoomable(const std::optional<PimItem>& item) {
    if (!item || item->processingState() != PimItemProcessingStates::complete) return false;
    std::string extension = item->url().extension().string();
    if (extension.empty()) return false;
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return zoomableFileExtensions().contains(extension);
}

bool hasSeveralPages(const std::optional<PimItem>& item) {
    return item && item->totalPageCount() > 1;
}

shell::TranscriptVisibleTypes nextTranscriptMode(shell::TranscriptVisibleTypes mode) {
    using enum shell::TranscriptVisibleTypes;
    switch (mode) {
    case hidden: return split;
    case split: return searchResultsFocus;
    case searchResultsFocus: return hidden;
    }
    std::abort();
}

double fittedZoom(OcrViewFit fit, double zoom, double& restoreZoom, QSizeF canvasSize,
                  std::optional<double> heightRatio) {
    switch (fit) {
    case OcrViewFit::height:
        restoreZoom = zoom;
        return (canvasSize.height() - fitMargin) / fitPageWidth / heightRatio.value_or(1.0);
    case OcrViewFit::width:
        restoreZoom = zoom;
        return (canvasSize.width() - fitMargin) / fitPageWidth;
    case OcrViewFit::none: return restoreZoom;
    }
    std::abort();
}

DetailToolbarContentView::DetailToolbarContentView(const PimStyle& style, shell::GlobalStateViewModel& gs,
                                                   detail::DetailsViewModel* details, double fontSize,
                                                   const detail::TranscriptSearchResultsViewModel* hitPages,
                                                   QWidget* parent)
    : QWidget(parent), gs(gs), details(details), style(style), transcriptResults(hitPages), fontSize(fontSize) {
    setObjectName("DetailControls");
    setMinimumWidth(300);
    const double symbolSize = fontSize + 3;
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto group = [this](const char* name) {
        auto* widget = new QWidget(this);
        widget->setObjectName(name);
        auto* row = new QHBoxLayout(widget);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(2);
        return widget;
    };
    // A button's tool tip names its first key, which every keyboard layout
    // can type; the keys after it are the same command on the keys of the
    // layout it was first made for.
    auto button = [&](QWidget* into, const char* icon, const QString& help, const QList<QKeySequence>& keys,
                      std::function<void()> action) {
        const QString tip = help + " (" + keys.front().toString(QKeySequence::NativeText) + ")";
        auto* b = new ToolbarIconButton(style, icon, symbolSize, tip.toStdString(), false, action, into);
        b->setObjectName(icon);
        into->layout()->addWidget(b);
        for (const QKeySequence& key : keys) {
            auto* shortcut = new QShortcut(key, into);
            shortcut->setContext(Qt::WindowShortcut);
            connect(shortcut, &QShortcut::activated, into, action);
        }
        return b;
    };
    auto hiddenKey = [](QWidget* into, const QKeySequence& key, std::function<void()> action) {
        auto* shortcut = new QShortcut(key, into);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, into, action);
    };
    auto withDetails = [this](auto work) {
        return [this, work] {
            if (this->details) work(*this->details);
        };
    };
    auto keys = [](std::initializer_list<const char*> portable) {
        QList<QKeySequence> list;
        for (const char* key : portable) list << QKeySequence(QString::fromUtf8(key), QKeySequence::PortableText);
        return list;
    };

    zoom = group("zoomControls");
    button(zoom, "minus.magnifyingglass", tr("Zoom Out"), keys({"Ctrl+-"}),
           withDetails([](detail::DetailsViewModel& d) { d.setZoomLevel(d.zoomLevel() / zoomStep); }));
    slider = new QSlider(Qt::Horizontal, zoom);
    slider->setObjectName("zoomSlider");
    slider->setFixedWidth(80);
    slider->setRange(static_cast<int>(detail::DetailsViewModel::globalMinZoomLevel * sliderScale),
                     static_cast<int>(detail::DetailsViewModel::globalMaxZoomLevel * sliderScale));
    zoom->layout()->addWidget(slider);
    connect(slider, &QSlider::sliderMoved, this, [this](int value) {
        if (this->details) this->details->setZoomLevel(double(value) / sliderScale);
    });
    button(zoom, "plus.magnifyingglass", tr("Zoom In"), keys({"Ctrl++", "Ctrl+="}),
           withDetails([](detail::DetailsViewModel& d) { d.setZoomLevel(d.zoomLevel() * zoomStep); }));
    button(zoom, "rectangle.arrowtriangle.2.inward", tr("Fit Height"), keys({"Ctrl+Alt+H", "Ctrl+\u00c4"}),
           [this] { toggleFit(OcrViewFit::height); });
    button(zoom, "rectangle.portrait.arrowtriangle.2.inward", tr("Fit Width"), keys({"Ctrl+Alt+W", "Ctrl+#"}),
           [this] { toggleFit(OcrViewFit::width); });
    layout->addWidget(zoom);
    layout->addStretch(1);

    pages = group("pageControls");
    auto previous = withDetails([](detail::DetailsViewModel& d) { d.setPageIndex(d.pageIndex() - 1); });
    auto next = withDetails([](detail::DetailsViewModel& d) { d.setPageIndex(d.pageIndex() + 1); });
    hiddenKey(pages, QKeySequence(Qt::ALT | Qt::Key_Up), previous);
    button(pages, "chevron.left.2", tr("Jump to first page."), keys({"Ctrl+Up"}),
           withDetails([](detail::DetailsViewModel& d) { d.setPageIndex(0); }));
    button(pages, "chevron.backward", tr("Previous Page"), keys({"PgUp"}), previous);
    auto* counterButton = new QToolButton(pages);
    counterButton->setObjectName("pageCounter");
    counterButton->setAutoRaise(true);
    counterButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    counterButton->setToolTip(tr("Show the pages"));
    QFont counterFont = counterButton->font();
    counterFont.setPixelSize(static_cast<int>(std::lround(fontSize)));
    counterButton->setFont(counterFont);
    connect(counterButton, &QToolButton::clicked, this, &DetailToolbarContentView::showPageStrip);
    counter = counterButton;
    pages->layout()->addWidget(counter);
    button(pages, "chevron.forward", tr("Next Page"), keys({"PgDown"}), next);
    button(pages, "chevron.right.2", tr("Jump to last page."), keys({"Ctrl+Down"}),
           withDetails([](detail::DetailsViewModel& d) { d.setPageIndex(d.pimImageContainer().totalPageCount - 1); }));
    hiddenKey(pages, QKeySequence(Qt::ALT | Qt::Key_Down), next);
    layout->addWidget(pages);
    layout->addStretch(1);

    auto* transcriptRow = group("transcriptControls");
    button(transcriptRow, "sidebar.right", tr("Show or hide the transcript view."), keys({"Ctrl+T"}),
           [this] { this->gs.setTranscriptVisibleType(nextTranscriptMode(this->gs.transcriptVisibleType())); });
    transcript = transcriptRow;
    layout->addWidget(transcriptRow);

    connect(&gs, &shell::GlobalStateViewModel::showTemplatesChanged, this, &DetailToolbarContentView::refresh);
    if (details) {
        connect(details, &detail::DetailsViewModel::itemChanged, this, &DetailToolbarContentView::refresh);
        connect(details, &detail::DetailsViewModel::zoomLevelChanged, this, &DetailToolbarContentView::refresh);
        connect(details, &detail::DetailsViewModel::pageIndexChanged, this, &DetailToolbarContentView::refresh);
        connect(details, &detail::DetailsViewModel::pimImageContainerChanged, this,
                &DetailToolbarContentView::refresh);
    }
    refresh();
}

void DetailToolbarContentView::showPageStrip() {
    if (!details) return;
    if (!strip) strip = new PageStripPopup(style, *details, transcriptResults, fontSize, this);
    strip->showBelow(counter);
}

void DetailToolbarContentView::toggleFit(OcrViewFit fit) {
    if (!details) return;
    const OcrViewFit now = details->ocrViewFitSelection() == fit ? OcrViewFit::none : fit;
    details->setOcrViewFitSelection(now);
    details->setZoomLevel(fittedZoom(now, details->zoomLevel(), restoreZoom, details->canvasSize(),
                                     details->heightRatio()));
}

void DetailToolbarContentView::refresh() {
    const auto item = details ? details->item() : std::nullopt;
    const bool zoomable = isZoomable(item);
    zoom->setVisible(zoomable);
    pages->setVisible(zoomable && hasSeveralPages(item));
    transcript->setVisible(!gs.showTemplates());
    if (!details) return;
    slider->setValue(static_cast<int>(std::lround(details->zoomLevel() * sliderScale)));
    counter->setText(QStringLiteral("%1 : %2").arg(details->pageIndex() + 1).arg(details->pimImageContainer().totalPageCount));
}

} // namespace trovix::ui
