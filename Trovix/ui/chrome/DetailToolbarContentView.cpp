/*
 * Builds a row of zoom, page and transcript controls and keeps it in step with the detail pane's
 * model and the global state. Buttons and keys only write to those models; their change signals
 * lead back to refresh, which sets visibility, slider and counter anew. The width arithmetic is
 * shared: sizeHint, minimumSizeHint and fitZoomGroup all go through widthBeside, so the size asked
 * for and the point where the zoom group hides agree. refresh and fitZoomGroup need all three
 * groups to exist, so the constructor calls refresh last.
 */
#include "Trovix/ui/chrome/DetailToolbarContentView.hpp"

#include "Trovix/ui/chrome/PageStripPopup.hpp"
#include "Trovix/ui/chrome/ToolbarIconButton.hpp"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QShortcut>
#include <QSlider>
#include <QStyleOptionToolButton>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace trovix::ui {

using models::detail::OcrViewFit;

namespace {

// The slider works in hundredths of the zoom level.
constexpr int sliderScale = 100;
// A fitted page is drawn 480 wide at zoom 1, inside a 50-point margin.
constexpr double fitPageWidth = 480;
constexpr double fitMargin = 50;
// The toolbar content is at least this wide; between its groups, and
// between the controls of a group.
constexpr int minimumContentWidth = 300;
constexpr int groupSpacing = 6;
constexpr int controlSpacing = 2;
// The zoom slider is 80 wide where there is room and gives way down to this.
constexpr int sliderWidth = 80;
constexpr int sliderMinimumWidth = 40;

// The page comes as text so that setTotalPageCount can pass a run of widest digits in place of a
// real number.
QString pageCounterText(const QString& page, qint64 totalPageCount) {
    return QStringLiteral("%1 : %2").arg(page).arg(totalPageCount);
}

// The page counter asks for the width of its widest text for the document,
// so its text is never cut and the counter does not change width while the
// pages are turned.
class PageCounterButton : public QToolButton {
public:
    using QToolButton::QToolButton;

    void setTotalPageCount(qint64 totalPageCount) {
        // The page number has at most as many digits as the page count,
        // each at most as wide as the font's widest digit.
        const QFontMetrics metrics = fontMetrics();
        QChar widestDigit = u'0';
        for (char16_t digit = u'1'; digit <= u'9'; ++digit)
            if (metrics.horizontalAdvance(QChar(digit)) > metrics.horizontalAdvance(widestDigit)) widestDigit = digit;
        // Zero or a negative count is measured with a single digit.
        const qint64 count = std::max<qint64>(totalPageCount, 1);
        // With 128 pages and 8 as the widest digit this is "888 : 128", at least as wide as any
        // real page of that document.
        const QString text = pageCounterText(QString(QString::number(count).size(), widestDigit), totalPageCount);
        // refresh calls this on every model change; the layout is only disturbed when the widest
        // text really is another one.
        if (text == widestText) return;
        widestText = text;
        updateGeometry();
    }

    QSize sizeHint() const override { return QToolButton::sizeHint().expandedTo(sizeFor(widestText)); }
    // Equal to the size hint, so a narrow layout cannot squeeze the counter and cut its text.
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    // What QToolButton asks for a text-only button showing `text`.
    QSize sizeFor(const QString& text) const {
        QStyleOptionToolButton option;
        initStyleOption(&option);
        const QFontMetrics metrics = fontMetrics();
        QSize size = metrics.size(Qt::TextShowMnemonic, text);
        // Room for one space on either side of the text.
        size.rwidth() += 2 * metrics.horizontalAdvance(u' ');
        option.rect.setSize(size);
        return style()->sizeFromContents(QStyle::CT_ToolButton, &option, size, this);
    }

    QString widestText;
};

} // namespace

const std::set<std::string>& zoomableFileExtensions() {
    static const auto extensions = extensionsOf(knownFileTypes());
    return extensions;
}

// The extension from the path starts with a dot, which is removed before the lookup: "Scan.PDF" is
// looked up as "pdf". No item, an unfinished one or a name without extension gives false.
bool isZoomable(const std::optional<PimItem>& item, std::span<const FileType> types) {
    if (!item || item->processingState() != PimItemProcessingStates::complete) return false;
    std::string extension = item->url().extension().string();
    if (extension.empty()) return false;
    extension.erase(0, 1);
    // tolower takes the character as unsigned char, because a negative char value would be
    // undefined behaviour.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return fileKind(extension, types).has_value();
}

bool hasSeveralPages(const std::optional<PimItem>& item) {
    return item && item->totalPageCount() > 1;
}

// The switch names each mode without a default; a value outside the three reaches the abort.
state::TranscriptVisibleTypes nextTranscriptMode(state::TranscriptVisibleTypes mode) {
    using enum state::TranscriptVisibleTypes;
    switch (mode) {
    case hidden: return split;
    case split: return searchResultsFocus;
    case searchResultsFocus: return hidden;
    }
    std::abort();
}

// A canvas 770 high with a height ratio of 1.5 gives (770 - 50) / 480 / 1.5 = 1.0; one 1250 wide
// gives (1250 - 50) / 480 = 2.5. A missing ratio counts as 1, a page as high as it is wide.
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

// The groups are made from left to right with stretches between them. Without a details model its
// signals are not connected, and the zoom and page actions do nothing.
DetailToolbarContentView::DetailToolbarContentView(const style::PimStyle& style, state::GlobalStateViewModel& gs,
                                                   models::detail::DetailsViewModel* details, double fontSize,
                                                   const models::detail::TranscriptSearchResultsViewModel* hitPages,
                                                   QWidget* parent)
    : QWidget(parent), gs(gs), details(details), style(style), transcriptResults(hitPages), fontSize(fontSize) {
    setObjectName("DetailControls");
    const double symbolSize = fontSize + 3;
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(groupSpacing);
    auto group = [this](const char* name) {
        auto* widget = new QWidget(this);
        widget->setObjectName(name);
        auto* row = new QHBoxLayout(widget);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(controlSpacing);
        return widget;
    };
    // A button's tool tip names its first key, which every keyboard layout
    // can type; the keys after it are the same command on the keys of the
    // layout it was first made for. The zoom group hides where the toolbar
    // has no room for it, so its keys sit on the view and follow whether
    // the shown document zooms.
    auto button = [&](QWidget* into, const char* icon, const QString& help, const QList<QKeySequence>& keys,
                      std::function<void()> action) {
        // The first key is read without a check, so the key list must not be empty.
        const QString tip = help + " (" + keys.front().toString(QKeySequence::NativeText) + ")";
        auto* b = new ToolbarIconButton(style, icon, symbolSize, tip.toStdString(), false, action, into);
        b->setObjectName(icon);
        into->layout()->addWidget(b);
        for (const QKeySequence& key : keys) {
            // A shortcut whose parent widget is hidden does not fire. Page and transcript keys
            // therefore stop with their group, while the zoom keys need the view as parent. The
            // comparison relies on the zoom member being set before the first button is made.
            auto* shortcut = new QShortcut(key, into == zoom ? this : into);
            shortcut->setContext(Qt::WindowShortcut);
            connect(shortcut, &QShortcut::activated, into, action);
            if (into == zoom) zoomKeys.push_back(shortcut);
        }
        return b;
    };
    // A further key for a command, without a button or a tool tip; it rests while its group is
    // hidden.
    auto hiddenKey = [](QWidget* into, const QKeySequence& key, std::function<void()> action) {
        auto* shortcut = new QShortcut(key, into);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, into, action);
    };
    // Wraps an action on the model so that a null details pointer is checked at the time of the
    // click or key press.
    auto withDetails = [this](auto work) {
        return [this, work] {
            if (this->details) work(*this->details);
        };
    };
    // The key names are read as UTF-8 because one of them holds a letter outside ASCII.
    auto keys = [](std::initializer_list<const char*> portable) {
        QList<QKeySequence> list;
        for (const char* key : portable) list << QKeySequence(QString::fromUtf8(key), QKeySequence::PortableText);
        return list;
    };

    zoom = group("zoomControls");
    // Out divides by the factor that Zoom In multiplies by, so one step each way returns to the
    // start (1.0, 1.2, 1.0) unless a limit of the model cuts in.
    button(zoom, "minus.magnifyingglass", tr("Zoom Out"), keys({"Ctrl+-"}),
           withDetails([](models::detail::DetailsViewModel& d) { d.setZoomLevel(d.zoomLevel() / zoomStep); }));
    slider = new QSlider(Qt::Horizontal, zoom);
    slider->setObjectName("zoomSlider");
    slider->setAccessibleName(tr("Zoom"));
    // A horizontal slider is Expanding by default and would make the zoom group claim the spare
    // width meant for the stretches.
    slider->setSizePolicy(QSizePolicy::Preferred, slider->sizePolicy().verticalPolicy());
    slider->setMinimumWidth(sliderMinimumWidth);
    slider->setMaximumWidth(sliderWidth);
    // The zoom limits 0.2 and 5.0 become slider positions 20 and 500.
    slider->setRange(static_cast<int>(models::detail::DetailsViewModel::globalMinZoomLevel * sliderScale),
                     static_cast<int>(models::detail::DetailsViewModel::globalMaxZoomLevel * sliderScale));
    zoom->layout()->addWidget(slider);
    // Unlike valueChanged, sliderMoved stays quiet when refresh sets the value of a slider that is
    // not held down. A zoom of 1.728 reached by the buttons is thus shown as 173 but not written
    // back as 1.73.
    connect(slider, &QSlider::sliderMoved, this, [this](int value) {
        if (this->details) this->details->setZoomLevel(double(value) / sliderScale);
    });
    button(zoom, "plus.magnifyingglass", tr("Zoom In"), keys({"Ctrl++", "Ctrl+="}),
           withDetails([](models::detail::DetailsViewModel& d) { d.setZoomLevel(d.zoomLevel() * zoomStep); }));
    button(zoom, "rectangle.arrowtriangle.2.inward", tr("Fit Height"), keys({"Ctrl+Alt+H", "Ctrl+\u00c4"}),
           [this] { toggleFit(OcrViewFit::height); });
    button(zoom, "rectangle.portrait.arrowtriangle.2.inward", tr("Fit Width"), keys({"Ctrl+Alt+W", "Ctrl+#"}),
           [this] { toggleFit(OcrViewFit::width); });
    layout->addWidget(zoom);
    layout->addStretch(1);

    pages = group("pageControls");
    // Both actions serve a button and a hidden key. They do not check the ends of the document;
    // the model keeps the index within its limits.
    auto previous = withDetails([](models::detail::DetailsViewModel& d) { d.setPageIndex(d.pageIndex() - 1); });
    auto next = withDetails([](models::detail::DetailsViewModel& d) { d.setPageIndex(d.pageIndex() + 1); });
    hiddenKey(pages, QKeySequence(Qt::ALT | Qt::Key_Up), previous);
    button(pages, "chevron.left.2", tr("Jump to first page."), keys({"Ctrl+Up"}),
           withDetails([](models::detail::DetailsViewModel& d) { d.setPageIndex(0); }));
    button(pages, "chevron.backward", tr("Previous Page"), keys({"PgUp"}), previous);
    auto* counterButton = new PageCounterButton(pages);
    counterButton->setObjectName("pageCounter");
    counterButton->setAutoRaise(true);
    counterButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    counterButton->setToolTip(tr("Show the pages"));
    QFont counterFont = counterButton->font();
    // The font has to be set before the first refresh, because the counter's widest text is
    // measured with it.
    counterFont.setPixelSize(static_cast<int>(std::lround(fontSize)));
    counterButton->setFont(counterFont);
    connect(counterButton, &QToolButton::clicked, this, &DetailToolbarContentView::showPageStrip);
    counter = counterButton;
    pages->layout()->addWidget(counter);
    button(pages, "chevron.forward", tr("Next Page"), keys({"PgDown"}), next);
    // Page indexes start at 0, so the last page is the count less one.
    button(pages, "chevron.right.2", tr("Jump to last page."), keys({"Ctrl+Down"}),
           withDetails([](models::detail::DetailsViewModel& d) { d.setPageIndex(d.pimImageContainer().totalPageCount - 1); }));
    hiddenKey(pages, QKeySequence(Qt::ALT | Qt::Key_Down), next);
    layout->addWidget(pages);
    layout->addStretch(1);

    auto* transcriptRow = group("transcriptControls");
    button(transcriptRow, "sidebar.right", tr("Show or hide the transcript view."), keys({"Ctrl+T"}),
           [this] { this->gs.setTranscriptVisibleType(nextTranscriptMode(this->gs.transcriptVisibleType())); });
    transcript = transcriptRow;
    layout->addWidget(transcriptRow);

    // The start screen's state decides whether the transcript button shows, so this connection is
    // needed even without a details model.
    connect(&gs, &state::GlobalStateViewModel::showTemplatesChanged, this, &DetailToolbarContentView::refresh);
    if (details) {
        connect(details, &models::detail::DetailsViewModel::itemChanged, this, &DetailToolbarContentView::refresh);
        connect(details, &models::detail::DetailsViewModel::zoomLevelChanged, this, &DetailToolbarContentView::refresh);
        connect(details, &models::detail::DetailsViewModel::pageIndexChanged, this, &DetailToolbarContentView::refresh);
        connect(details, &models::detail::DetailsViewModel::pimImageContainerChanged, this,
                &DetailToolbarContentView::refresh);
    }
    refresh();
}

// The strip is made on the first click, kept as a child of this view and shown again on later
// clicks.
void DetailToolbarContentView::showPageStrip() {
    if (!details) return;
    if (!strip) strip = new PageStripPopup(style, *details, transcriptResults, fontSize, this);
    strip->showBelow(counter);
}

// Choosing the mode that is already on turns it off: the second Ctrl+Alt+H passes none to
// fittedZoom, which returns the zoom saved by the first.
void DetailToolbarContentView::toggleFit(OcrViewFit fit) {
    if (!details) return;
    const OcrViewFit now = details->ocrViewFitSelection() == fit ? OcrViewFit::none : fit;
    details->setOcrViewFitSelection(now);
    details->setZoomLevel(fittedZoom(now, details->zoomLevel(), restoreZoom, details->canvasSize(),
                                     details->heightRatio()));
}

// Adds up the buttons and the full slider width instead of asking the zoom group, whose own hint
// would shrink while the slider is hidden.
QSize DetailToolbarContentView::sizeHint() const {
    const int zoomWidth = zoomable ? zoomButtonsWidth() + controlSpacing + sliderWidth : 0;
    return {std::max(minimumContentWidth, widthBeside(zoomWidth)), QWidget::sizeHint().height()};
}

// A zoom width of 0 lets the parent layout make the toolbar narrower than the zoom group needs;
// fitZoomGroup then hides it.
QSize DetailToolbarContentView::minimumSizeHint() const {
    return {std::max(minimumContentWidth, widthBeside(0)), QWidget::minimumSizeHint().height()};
}

void DetailToolbarContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitZoomGroup();
}

// Starting one spacing below zero leaves one gap fewer than there are buttons: four buttons of 20
// give -2 + 4 * 22 = 86. The slider is not included, and without buttons the result is 0.
int DetailToolbarContentView::zoomButtonsWidth() const {
    int width = -controlSpacing;
    for (const auto* b : zoom->findChildren<ToolbarIconButton*>(Qt::FindDirectChildrenOnly))
        width += b->sizeHint().width() + controlSpacing;
    return std::max(width, 0);
}

int DetailToolbarContentView::widthBeside(int zoomWidth) const {
    int width = 0;
    // isHidden reports only an explicit hide, so the sum is also right before the window is first
    // shown, when isVisible would still be false.
    for (int part : {zoomWidth, pages->isHidden() ? 0 : pages->sizeHint().width(),
                     transcript->isHidden() ? 0 : transcript->sizeHint().width()})
        if (part > 0) width += (width > 0 ? groupSpacing : 0) + part;
    return width;
}

void DetailToolbarContentView::fitZoomGroup() {
    // Where the toolbar gives less than everything needs, the flexible
    // spaces go first, then the slider shrinks, then it hides, and last the
    // whole zoom group; the page counter and the transcript button keep
    // their widths.
    const int buttons = zoomButtonsWidth();
    // If the buttons need 86, the slider needs 86 + 2 + 40 = 128 in the zoom group's share, while
    // the group itself stays down to 86.
    slider->setVisible(width() >= widthBeside(buttons + controlSpacing + sliderMinimumWidth));
    zoom->setVisible(zoomable && width() >= widthBeside(buttons));
}

// Reads everything anew from the models, so it can serve any of their signals. The visibility of
// the page and transcript groups must be settled before fitZoomGroup, which counts only groups
// that are not hidden.
void DetailToolbarContentView::refresh() {
    const auto item = details ? details->item() : std::nullopt;
    zoomable = isZoomable(item);
    for (QShortcut* key : zoomKeys) key->setEnabled(zoomable);
    // Several pages are not enough: an unfinished document or one of an unknown kind gets no page
    // controls.
    pages->setVisible(zoomable && hasSeveralPages(item));
    transcript->setVisible(!gs.showTemplates());
    if (details) {
        slider->setValue(static_cast<int>(std::lround(details->zoomLevel() * sliderScale)));
        const qint64 totalPageCount = details->pimImageContainer().totalPageCount;
        // The cast holds because the constructor stores a PageCounterButton in counter.
        static_cast<PageCounterButton*>(counter)->setTotalPageCount(totalPageCount);
        counter->setText(pageCounterText(QString::number(details->pageIndex() + 1), totalPageCount));
    }
    // The size hint depends on what was just changed, so the parent layout has to ask again. That
    // need not lead to a resize, hence the direct call of fitZoomGroup.
    updateGeometry();
    fitZoomGroup();
}

} // namespace trovix::ui
