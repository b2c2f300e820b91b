/*
 * Opens one window that shows the program's buttons, rows, icons and colours side by side, or
 * saves a picture of that window and ends. runWidgetGallery reads the options, sets up two styles
 * over a temporary settings folder and places one card from each builder function in a grid. The
 * builders return widgets without a parent, and placing them in a layout hands them over to Qt.
 * Cards, captions and swatches keep a reference to the style and redraw on its signals, so the
 * styles have to outlive the window. Some texts and pixmaps are made once while a card is built,
 * so the look must be applied before that.
 */
#include "Trovix/ui/gallery/WidgetGallery.hpp"

#include "Platform/SettingsStore.hpp"
#include "Trovix/ui/chrome/AnimatedImageButton.hpp"
#include "Trovix/ui/chrome/BottomProgressBarView.hpp"
#include "Trovix/ui/chrome/ContentViewTrvxIcon.hpp"
#include "Trovix/ui/chrome/DragableWindow.hpp"
#include "Trovix/ui/chrome/HoverableButton.hpp"
#include "Trovix/ui/chrome/NumberView.hpp"
#include "Trovix/ui/chrome/PimButton.hpp"
#include "Trovix/ui/chrome/PimImageButton.hpp"
#include "Trovix/ui/chrome/PimViewModifiers.hpp"
#include "Trovix/ui/chrome/ToolbarIconButton.hpp"
#include "Trovix/ui/root/AppRootView.hpp"
#include "Trovix/ui/sheets/BigButtonView.hpp"
#include "Trovix/ui/sheets/LegalLanguageHint.hpp"
#include "Trovix/ui/sheets/PimUnderlineButton.hpp"
#include "Trovix/ui/sheets/StoredColor.hpp"
#include "UlaViewModels/QtMainExecutor.hpp"
#include "UlaViews/BusyIndicatorView.hpp"
#include "UlaViews/BusyOverlay.hpp"
#include "UlaViews/ImageButton.hpp"
#include "UlaViews/OpenWithView.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"
#include "UlaViews/UlaContentView.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>

#include <fstream>
#include <optional>

namespace trovix::ui {
namespace {

struct Options {
    bool dark = false;
    // Without a file the window stays open until the user closes it.
    std::optional<QString> screenshot;
};

// Returns nothing for an argument it doesn't know, which the caller answers with the usage text.
// Counting starts at 1 to skip the program name. A --screenshot in last place has no file after
// it, so it fails the second test and ends up in the last branch as unknown.
std::optional<Options> parseOptions(const QStringList& arguments) {
    Options options;
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--dark") {
            options.dark = true;
        } else if (arguments[i] == "--screenshot" && i + 1 < arguments.size()) {
            // The increment consumes the file name, so the loop doesn't judge it as an option.
            options.screenshot = arguments[++i];
        } else if (arguments[i] != "--widget-gallery") {
            return std::nullopt;
        }
    }
    return options;
}

// A titled panel in the style's control background.
class Card : public QWidget {
public:
    Card(const style::PimStyle& style, const QString& title, QWidget* parent = nullptr)
        : QWidget(parent), style(style) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(14, 10, 14, 12);
        column->setSpacing(8);
        auto* heading = new QLabel(title);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        column->addWidget(heading);
        body = new QVBoxLayout;
        body->setSpacing(8);
        column->addLayout(body);
        column->addStretch(1);
        // update has several overloads, and qOverload<>() picks the one without arguments. With
        // the card as receiver, the connection ends when the card is destroyed.
        connect(&style, &ula::viewmodels::UlaStyle::styleChanged, this, qOverload<>(&QWidget::update));
    }
    // Builders add their content here, below the heading. The stretch that follows it in the outer
    // column keeps the content at the top when the grid makes the card taller than it needs.
    QVBoxLayout* body;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath panel;
        // Half a pixel in from each side, the 1-pixel pen runs along pixel centres and isn't cut
        // off at the widget's edge.
        panel.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        p.fillPath(panel, ula::views::toQColor(style.tertiaryBackground()));
        QColor edge = ula::views::toQColor(style.secondaryDisabled());
        // Replaces whatever alpha the style's colour has, so the border stays faint in either
        // look.
        edge.setAlphaF(0.35f);
        p.setPen(QPen(edge, 1));
        p.drawPath(panel);
    }

private:
    // Not owned. It has to live longer than the card, since each repaint reads it.
    const style::PimStyle& style;
};

// The returned layout and its widgets have no parent yet; adding the layout to a card's body gives
// them to that card. Vertical centring leaves each widget at its own height, and the stretch at
// the end takes up the spare width so that the widgets stay to the left.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets, bool stretch = true) {
    auto* layout = new QHBoxLayout;
    layout->setSpacing(10);
    for (QWidget* w : widgets) layout->addWidget(w, 0, Qt::AlignVCenter);
    if (stretch) layout->addStretch(1);
    return layout;
}

// A note in the style's secondary colour, at full strength to stay readable.
QLabel* caption(const style::PimStyle& style, const QString& text) {
    auto* label = new QLabel(text);
    // Runs long after caption has returned. That works because the captured reference leads to the
    // caller's PimStyle and not to a local, and the label is captured as a copied pointer.
    auto recolour = [label, &style] {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, ula::views::toQColor(style.secondary()));
        label->setPalette(p);
    };
    // The signal reports later changes only, so the first colour is set by a direct call.
    recolour();
    // The label is the receiver, so the lambda is no longer called once the label is gone.
    QObject::connect(&style, &ula::viewmodels::UlaStyle::styleChanged, label, recolour);
    return label;
}

// Gives a widget its hover look without a pointer over it, by way of its normal event handling.
// sendEvent delivers before it returns, so the event can live on the stack; postEvent would need
// one from the heap.
void hoverOver(QWidget* widget) {
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(widget, &enter);
}

// A colour chip with its name and colour text, kept current.
class Swatch : public QWidget {
public:
    // The colour comes as a function and not as a value, so each repaint asks the style again. The
    // minimum height of 28 is two text lines of 14, the name and the colour text.
    Swatch(const style::PimStyle& style, QString name, std::function<std::optional<ula::viewmodels::Color>()> color)
        : style(style), name(std::move(name)), color(std::move(color)) {
        setMinimumSize(210, 28);
        connect(&style, &ula::viewmodels::UlaStyle::styleChanged, this, qOverload<>(&QWidget::update));
        // A change of a mark colour arrives through a signal of its own, so both connections are
        // needed. In front of :: the compiler looks for namespaces and types only, so
        // style::PimStyle is found although a parameter is called style too.
        connect(&style, &style::PimStyle::markColorChanged, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto value = color();
        const QRectF chip(1, 3, 20, 20);
        // A checkerboard shows through translucent colours.
        p.fillRect(chip, QColor(200, 200, 200));
        // Two white squares on one diagonal of the grey chip make the 2 × 2 pattern.
        p.fillRect(QRectF(chip.x(), chip.y(), 10, 10), Qt::white);
        p.fillRect(QRectF(chip.x() + 10, chip.y() + 10, 10, 10), Qt::white);
        // Without a value the pattern stays bare and the text below reads unset.
        if (value) p.fillRect(chip, ula::views::toQColor(*value));
        p.setPen(ula::views::toQColor(style.secondaryDisabled()));
        p.drawRect(chip);
        p.setPen(ula::views::toQColor(style.primaryOrLabel()));
        p.drawText(QRectF(28, 0, width() - 28, 14), Qt::AlignLeft | Qt::AlignTop, name);
        // Set after the name is drawn, so that just the second line gets the smaller font.
        QFont small = font();
        small.setPixelSize(10);
        p.setFont(small);
        p.setPen(ula::views::toQColor(style.secondary()));
        p.drawText(QRectF(28, 14, width() - 28, 14), Qt::AlignLeft | Qt::AlignTop,
                   value ? QString::fromStdString(colorRawValue(*value)) : QStringLiteral("unset"));
    }

private:
    const style::PimStyle& style;
    const QString name;
    const std::function<std::optional<ula::viewmodels::Color>()> color;
};

QWidget* styleCard(const style::PimStyle& style) {
    auto* card = new Card(style, "Application style");
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    using C = ula::viewmodels::StyleColor;
    // The lambdas outlive this array because each Swatch keeps a copy. What they capture is a
    // reference to the caller's style, so they stay valid for as long as that object does.
    const std::pair<const char*, std::function<std::optional<ula::viewmodels::Color>()>> colours[] = {
        {"tint", [&] { return style.tint(); }},
        {"tintInactive", [&] { return style.tintInactive(); }},
        {"background", [&] { return style.background(); }},
        {"secondaryBackground", [&] { return style.secondaryBackground(); }},
        {"tertiaryBackground", [&] { return style.tertiaryBackground(); }},
        {"primary", [&] { return style.primary(); }},
        {"secondary", [&] { return style.secondary(); }},
        {"secondaryDisabled", [&] { return style.secondaryDisabled(); }},
        {"buttonBackground", [&] { return style.color(C::buttonBackground); }},
        {"ocrRectsColor", [&] { return style.markColor(style::MarkColor::ocrRectsColor); }},
        {"animatedOcrRectsColor", [&] { return style.markColor(style::MarkColor::animatedOcrRectsColor); }},
        {"userOcrTextSelection", [&] { return style.markColor(style::MarkColor::userOcrTextSelectionColor); }},
        {"transcriptCheckbox",
         [&] { return style.markColor(style::MarkColor::transscriptCheckboxSelectionBackground); }},
    };
    int i = 0;
    for (const auto& [name, color] : colours) {
        // Two columns, filled row by row: entry 9, ocrRectsColor, goes to row 4, column 1, and the
        // thirteenth entry stands alone in row 6.
        grid->addWidget(new Swatch(style, name, color), i / 2, i % 2);
        ++i;
    }
    card->body->addLayout(grid);
    // Unlike the swatches, this text is put together once and doesn't follow a later change of
    // look. The comparison with true makes anything else read as light.
    card->body->addWidget(caption(style, QStringLiteral("Look: %1 · stored choice: %2")
                                             .arg(style.isDarkMode() == true ? "dark" : "light",
                                                  QString::fromStdString(style.selectedStyleType()))));
    return card;
}

QWidget* symbolsCard(const style::PimStyle& style) {
    auto* card = new Card(style, "Symbols");
    auto* grid = new QGridLayout;
    grid->setSpacing(6);
    const auto names = ula::views::symbolNames();
    const int columns = 14;
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto* symbol = new QLabel;
        // Rendered for the label's pixel ratio to stay sharp on dense screens, and done once, so
        // these colours stay as they are if the style changes. Every fifth symbol, starting with
        // the first, takes the tint to show both colours.
        symbol->setPixmap(ula::views::symbolPixmap(
            names[i], 24, ula::views::toQColor(i % 5 == 0 ? style.tint() : style.primaryOrLabel()),
            symbol->devicePixelRatioF()));
        // The length is passed along with the pointer, so the name needs no terminating zero.
        symbol->setToolTip(QString::fromUtf8(names[i].data(), static_cast<int>(names[i].size())));
        // With 14 columns, symbol 30 lands in row 2, column 2.
        grid->addWidget(symbol, static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    }
    card->body->addLayout(grid);
    card->body->addWidget(caption(style, QStringLiteral("%1 names, our own drawings").arg(names.size())));
    return card;
}

QWidget* busyCard(const style::PimStyle& style) {
    auto* card = new Card(style, "Busy indicator and overlay");
    auto* indicator = new ula::views::BusyIndicatorView(style.tint(), 1.0);
    auto* form = new QWidget;
    auto* formLayout = new QVBoxLayout(form);
    formLayout->addWidget(new QLabel("Sharing with the phone"));
    formLayout->addWidget(new QCheckBox("Share this folder"));
    formLayout->addWidget(new QPushButton("Pair a device…"));
    // From here on the overlay stands for the form: it goes into the row, and the form isn't added
    // anywhere by itself. The tint is handed over as it is now.
    auto* overlay = ula::views::busy(form, style.tint(), 0.8);
    overlay->setLoading(true);
    overlay->setMinimumSize(220, 130);
    card->body->addLayout(row({indicator, overlay}));
    return card;
}

QWidget* buttonsCard(const style::PimStyle& style, const style::PimStyle& filledStyle) {
    auto* card = new Card(style, "Buttons");
    auto* idle = new PimHoverButton(style, {});
    idle->setText("Hover style");
    auto* hovered = new PimHoverButton(style, {});
    hovered->setText("Hovered");
    // Set by hand because no pointer rests on the button, least of all in a screenshot.
    hovered->setHovered(true);
    auto* circle = new PimHoverButton(style, {std::nullopt, std::nullopt, true, true});
    circle->setSymbol("plus.circle", 16);
    circle->setHovered(true);
    auto* toolbar = new ToolbarIconButton(style, "sidebar.left", 16, std::string("Toggle Sidebar"), false, [] {});
    auto* toolbarActive = new ToolbarIconButton(style, "square.3.layers.3d.middle.filled", 16, std::nullopt, true, [] {});
    toolbarActive->setHovered(true);
    card->body->addLayout(row({idle, hovered, circle, toolbar, toolbarActive}));

    auto* sort = new HoverableButton;
    sort->setText("Name");
    sort->setSymbol("chevron.right", 12);
    auto* filter = new HoverableButton;
    filter->setText("Filter");
    filter->setSymbol("line.3.horizontal.decrease.circle", 14);
    // This button gets an enter event, the same kind a real pointer would cause, where the others
    // are told through setHovered.
    hoverOver(filter);
    auto* kitImage = new ula::views::ImageButton("info.circle", style.tint(), std::nullopt, [] {});
    auto* animated = new AnimatedImageButton(style, "folder.badge.plus", [] {});
    card->body->addLayout(row({sort, filter, kitImage, animated}));

    auto* borderless = new PimImageButton(style, "xmark.circle", true, std::nullopt, true, [] {});
    borderless->setHovered(true);
    auto* plain = new PimImageButton(style, "arrow.clockwise.icloud", false, std::nullopt, false, [] {});
    // Takes filledStyle, whose button background is switched on, and so shows the filled look next
    // to the flat one.
    auto* filled = new PimImageButton(filledStyle, "arrow.down.doc", false, std::nullopt, false, [] {});
    auto* text = new PimButton(style, "Continue", std::nullopt, [] {});
    auto* disabled = new PimButton(style, "Disabled", std::nullopt, [] {});
    // Disabled explicitly, so it stays that way after it is placed in the enabled card.
    disabled->setEnabled(false);
    auto* fixed = new PimButton(filledStyle, "Fixed width", 130, [] {});
    card->body->addLayout(row({borderless, plain, filled, text, disabled, fixed}));
    card->body->addWidget(caption(style, "hover style · toolbar icons · flat · image · animated · themed symbol · text"));
    return card;
}

QWidget* bigButtonsCard(const style::PimStyle& style) {
    auto* card = new Card(style, "Big button and link buttons");
    card->body->addWidget(new BigButtonView(style, "Add Searchable Folder", [] {}));
    auto* fixed = new BigButtonView(style, "Select", [] {}, 200);
    card->body->addLayout(row({fixed}));
    auto* link = new PimUnderlineButton(style, "folder", "Documents", true, "Switch to this folder.", [] {});
    auto* plain = new PimUnderlineButton(style, "doc.richtext", "Invoice 2024-03.pdf", false, "Show in list", [] {});
    auto* elided = new PimUnderlineButton(style, "folder", "A folder with a very long name indeed", true, "", [] {});
    // Too narrow for the long name, to show how the button copes with a lack of space.
    elided->setFixedWidth(170);
    card->body->addLayout(row({link, plain, elided}));
    return card;
}

// sample is a file that writeSample has created before this card is built. Its folder lasts until
// runWidgetGallery returns, so the path stays valid while the window is open.
QWidget* rowsCard(const style::PimStyle& style, const std::filesystem::path& sample) {
    auto* card = new Card(style, "Rows, hints and open with");
    card->body->addWidget(new NumberView(style, new QLabel("Searchable folders"), 12));
    card->body->addWidget(new NumberView(style, new QLabel("Documents processed"), 2480));
    card->body->addWidget(new LegalLanguageHint(style, {"fr-FR"}));
    auto* openWith = new ula::views::OpenWithView(sample);
    card->body->addLayout(row({openWith, caption(style, QString::fromStdString(sample.filename().string()))}));
    return card;
}

QWidget* chromeCard(const style::PimStyle& style) {
    auto* card = new Card(style, "Window chrome");
    auto* busy = new BottomProgressBarView(style);
    busy->setProcessingBusy(true);
    // Not told that anything is being processed, so it shows the resting look beside the running
    // one.
    auto* idle = new BottomProgressBarView(style);
    card->body->addLayout(row({caption(style, "Processing"), busy, caption(style, "Idle"), idle}));
    auto* drag = caption(style, "Drag this card's empty space to move the window");
    card->body->addWidget(drag);
    makeWindowDraggable(card);
    auto* icon = new ContentViewTrvxIcon(style);
    icon->setMinimumHeight(130);
    card->body->addWidget(icon);
    return card;
}

QWidget* looksCard(const style::PimStyle& style) {
    auto* card = new Card(style, "Looks and standard controls");
    auto* primary = new QLabel("Primary look");
    applyPimPrimary(primary, style);
    auto* secondary = new QLabel("Secondary look");
    applyPimSecondary(secondary, style);
    auto* kit = new ula::views::UlaContentView([] { return new QLabel; });
    // The label is fetched right after construction, which relies on the view having called the
    // factory by then; kitLabel would otherwise be null when describeKit uses it.
    auto* kitLabel = kit->findChild<QLabel*>();
    // Copies the two pointers because it runs after this function has returned. If the view has no
    // style, the label stays empty.
    auto describeKit = [kit, kitLabel] {
        if (kit->style()) kitLabel->setText(kit->style()->isDarkMode() == true ? "Kit root: dark" : "Kit root: light");
    };
    // The view has no parent at this point. A zero timer waits for the event loop, which starts
    // after the card has been placed in the window and shown, so the view can have its style by
    // then. With kit as context, the call is dropped if the view is destroyed first.
    QTimer::singleShot(0, kit, describeKit);
    card->body->addLayout(row({primary, secondary, kit}));
    auto* field = new QLineEdit;
    field->setPlaceholderText("Search");
    auto* check = new QCheckBox("Animate OCR marks");
    check->setChecked(true);
    auto* radio = new QRadioButton("Auto");
    radio->setChecked(true);
    card->body->addLayout(row({field, check, radio}));
    auto* combo = new QComboBox;
    combo->addItems({"Newest first", "Oldest first", "A to Z"});
    auto* slider = new QSlider(Qt::Horizontal);
    // No range is set here or for the progress bar below: Qt's defaults are 0 to 99 for a slider
    // and 0 to 100 for a progress bar, so 60 fits both.
    slider->setValue(60);
    slider->setMinimumWidth(120);
    auto* progress = new QProgressBar;
    progress->setValue(60);
    card->body->addLayout(row({combo, slider, progress}));
    return card;
}

std::filesystem::path writeSample(const QTemporaryDir& dir) {
    const std::filesystem::path sample = std::filesystem::path(dir.path().toStdString()) / "Invoice 2024-03.pdf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the path is handed on.
    std::ofstream(sample) << "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    return sample;
}

} // namespace

// Returns 2 for arguments it can't use, 0 or 1 after a screenshot that was or wasn't saved, and
// otherwise the event loop's exit code. Locals are destroyed in reverse order, first the window,
// then the styles, the settings and the folder, and last the application, so their order of
// declaration matters.
int runWidgetGallery(int argc, char** argv) {
    std::unique_ptr<QApplication> ownApplication;
    // Qt allows one application object per process, so one that the caller has already created is
    // used, and ownApplication then stays empty.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        ownApplication = std::make_unique<QApplication>(argc, argv);
        app = ownApplication.get();
    }
    // Asks Qt instead of reading argv, since QApplication takes out the options it handles itself,
    // such as -platform, which parseOptions would refuse as unknown.
    const auto options = parseOptions(app->arguments());
    if (!options) {
        QTextStream(stderr) << "usage: trovix --widget-gallery [--dark] [--screenshot <file.png>]\n";
        return 2;
    }
    ula::viewmodels::installQtMainExecutor();

    // Settings and colour sets of the gallery's own, in a folder that goes away.
    QTemporaryDir scratch;
    const std::filesystem::path folder = scratch.path().toStdString();
    platform::SettingsStore settings(folder / "defaults.json");
    // Has to be stored before applySelectedStyle is called, which works from the stored choice.
    // Both styles share these settings and therefore the same choice.
    settings.set(style::selectedStyleTypeKey, options->dark ? "Dark" : "Light");
    style::PimStyle style(settings, folder / "defaultStyle.json");
    style::PimStyle filledStyle(settings, folder / "filledStyle.json"); // the same look with filled buttons
    ula::viewmodels::ZizodElement zizod;
    ColorSchemeMonitor monitor;
    style.setColorScheme(monitor.colorScheme());
    style.applySelectedStyle();
    filledStyle.applySelectedStyle();
    filledStyle.setButtonBackgroundEnabled(true);
    // Comes before the cards are built, so that their plain Qt controls start out in the
    // application's look.
    ula::views::followStyle(*app, style);

    auto* content = new QWidget;
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setSpacing(14);
    grid->addWidget(styleCard(style), 0, 0);
    grid->addWidget(symbolsCard(style), 0, 1);
    grid->addWidget(busyCard(style), 0, 2);
    // Spans columns 0 and 1, as its rows are the widest, which leaves column 2 for the next card.
    grid->addWidget(buttonsCard(style, filledStyle), 1, 0, 1, 2);
    grid->addWidget(bigButtonsCard(style), 1, 2);
    grid->addWidget(rowsCard(style, writeSample(scratch)), 2, 0);
    grid->addWidget(looksCard(style), 2, 1);
    grid->addWidget(chromeCard(style), 2, 2);

    // Created after the styles and the monitor it refers to, and so destroyed before them.
    AppRootView root(style, zizod, monitor, content, nullptr);
    root.setWindowTitle(options->dark ? "Trovix widget gallery — Dark" : "Trovix widget gallery — Light");
    root.resize(1560, 960);
    root.show();

    if (options->screenshot) {
        // Long enough for the fade-ins to finish.
        QTimer::singleShot(900, &root, [&root, file = *options->screenshot, app] {
            app->exit(root.grab().save(file, "PNG") ? 0 : 1);
        });
    }
    return app->exec();
}

} // namespace trovix::ui
