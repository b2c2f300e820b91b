/*
 * Builds the editor of one image from a header, a stack of three pages and a footer, and keeps
 * them in step with the model. Sections, menus and Revert change the model's working copy; its
 * change signals run refresh, which picks the page and switches the badge, the buttons and the
 * error texts. Save hands over to the model and waits for its saveFinished signal before it closes
 * the window. start has to follow construction, since it loads the metadata and has the thumbnail
 * decoded on a pool thread. The presets menu follows the preset store through a listener that the
 * destructor removes.
 */
#include "Trovix/ui/metadata/ExifEditorView.hpp"

#include "Trovix/metadata/ImageMetadataWriter.hpp"
#include "Trovix/metadata/MetadataPreset.hpp"
#include "Trovix/models/detail/LocalizedStringKey.hpp"
#include "Trovix/models/metadata/MetadataEdits.hpp"
#include "Trovix/ui/metadata/EditorWidgets.hpp"
#include "Trovix/ui/metadata/ExifEditorSections.hpp"
#include "Trovix/ui/metadata/MetadataTexts.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaViews/FollowLook.hpp"
#include "UlaViews/LabelText.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

namespace trovix::ui::metadata {

using trovix::metadata::ImageMetadata;

namespace {

// Looks up a localized text by its key, which is read as UTF-8. refresh also sends the model's
// load error through here, so that error has to be a key and not a finished sentence.
QString editorText(const char* key) {
    return models::detail::LocalizedStringKey(QString::fromUtf8(key)).localizedText();
}

// The line has no parent yet; the layout it is added to gives it one, and with that an owner.
QFrame* editorDivider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

// tintShare is used twice, as the alpha of the style sheet colour and as the share in
// tintedSurface, so that text colours are chosen against what is really painted. badgeAlpha counts
// out of 255: 31 is a share of about 0.12.
constexpr double tintShare = 0.15;
constexpr int badgeAlpha = 31;

QString tintedBackground(const QColor& tint) {
    // The tint stays translucent and the window shows through. An alpha of 0.15 is about 38 of
    // 255, so the name must be written as HexArgb, where it starts with #26; the plain form would
    // drop the alpha and paint the full tint.
    QColor faint = tint;
    faint.setAlphaF(static_cast<float>(tintShare));
    return QString("background-color: %1;").arg(faint.name(QColor::HexArgb));
}

/// The colour of the header and the footer: the window with the tint laid over it.
QColor tintedSurface(const style::PimStyle& style) {
    return ula::views::mixed(ula::views::toQColor(style.background()), ula::views::toQColor(style.tint()), tintShare);
}

/// A status colour of the look as a text on the header or the footer
/// (`share` of the status colour laid over them first, as the badge has it).
QColor statusTextOnTint(const style::PimStyle& style, ula::views::StatusColor which, double share = 0) {
    // The contrast is worked out against an opaque colour, so the layers are mixed here in the
    // order they are painted: window, tint, then the status colour. With a share of 0 the text
    // stands on the tinted surface itself.
    const QColor status = ula::views::statusColor(which);
    return ula::views::readableOn(status, ula::views::mixed(tintedSurface(style), status, share),
                                  QApplication::palette());
}

/// The thumbnail of `file`, at most 112 pixels on its longer side, decoded
/// off the main thread's hands (QImageReader scales while decoding).
QImage thumbnailOf(const std::filesystem::path& file) {
    QImageReader reader(QString::fromStdString(file.string()));
    reader.setAutoTransform(true);
    // size() is asked before decoding, so the reader can scale while it reads: 4000 x 3000 becomes
    // 112 x 84. It is the size before the rotation of setAutoTransform, which does no harm as the
    // box is square. A format that does not tell its size is decoded in full, and a file that
    // can't be read gives a null image.
    const QSize size = reader.size();
    if (size.isValid()) reader.setScaledSize(size.scaled(112, 112, Qt::KeepAspectRatio));
    return reader.read();
}

} // namespace

// The order matters: fontSize and readOnly are set first because the build functions read them,
// and the signals, the presets menu and refresh come last because they use widgets that those
// functions create.
ExifEditorView::ExifEditorView(const EditorContext& context, const std::filesystem::path& fileUrl,
                               std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), context(context), model_(fileUrl), onClose(std::move(onClose)) {
    setObjectName("ExifEditorView");
    setMinimumSize(560, 600); // the window's own minimum, so its 620 points show everything
    fontSize = context.settings.doubleValue(SettingsKeys::listFontSizeKey, 13);
    // A write access equal to the default-constructed value counts as none at all. The answer is
    // taken once, here, and holds for the life of the view.
    readOnly = trovix::metadata::ImageMetadataWriter::writeAccess(fileUrl) == trovix::metadata::MetadataWriteAccess{};
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(editorDivider());

    // refresh selects the pages by index, so the order in which they are added is fixed: 0
    // loading, 1 load error, 2 sections.
    content = new QStackedWidget;
    content->setObjectName("editorContent");
    auto* loading = new QWidget;
    auto* loadingColumn = new QVBoxLayout(loading);
    auto* progress = new QProgressBar;
    // An empty range turns the bar into a busy indicator, as no progress is known while loading.
    progress->setRange(0, 0);
    progress->setMaximumWidth(200);
    auto* loadingText = new QLabel(metadataText("exifLoading"));
    loadingText->setObjectName("exifLoading");
    loadingColumn->addStretch();
    loadingColumn->addWidget(progress, 0, Qt::AlignHCenter);
    loadingColumn->addWidget(loadingText, 0, Qt::AlignHCenter);
    loadingColumn->addStretch();
    content->addWidget(loading);

    auto* failed = new QWidget;
    auto* failedColumn = new QVBoxLayout(failed);
    failedColumn->setSpacing(12);
    auto* warning = new QLabel;
    ula::views::followSymbol(warning, "exclamationmark.triangle.fill", 40,
                             [] { return ula::views::statusColor(ula::views::StatusColor::orange); });
    loadError = styledLabel({}, fontSize, [&style = context.style] { return ula::views::toQColor(style.secondary()); });
    loadError->setObjectName("loadError");
    auto* closeButton = new QPushButton(editorText("Close"));
    closeButton->setObjectName("errorClose");
    connect(closeButton, &QPushButton::clicked, this, &ExifEditorView::close);
    failedColumn->addStretch();
    failedColumn->addWidget(warning, 0, Qt::AlignHCenter);
    failedColumn->addWidget(loadError, 0, Qt::AlignHCenter);
    failedColumn->addWidget(closeButton, 0, Qt::AlignHCenter);
    failedColumn->addStretch();
    content->addWidget(failed);
    content->addWidget(buildSections());
    column->addWidget(content, 1);

    column->addWidget(editorDivider());
    column->addWidget(buildFooter());

    // The list holds pointers to member functions of one type, so a further signal can join it
    // only if it has the same signature.
    for (const auto signal : {&models::metadata::ExifEditorViewModel::hasChangesChanged, &models::metadata::ExifEditorViewModel::isLoadingChanged,
                              &models::metadata::ExifEditorViewModel::isSavingChanged, &models::metadata::ExifEditorViewModel::loadErrorChanged,
                              &models::metadata::ExifEditorViewModel::saveErrorChanged})
        connect(&model_, signal, this, &ExifEditorView::refresh);
    // The refill is queued to the application's thread, so it runs from the event loop and not
    // inside the call that changed the store, for example while a delete entry of this same menu
    // is still in its handler. The guard is checked there, because the view can be gone by the
    // time the queued call runs.
    presetListener = context.presets.addListener([guard = QPointer<ExifEditorView>(this)] {
        QMetaObject::invokeMethod(qApp, [guard] {
            if (guard) guard->fillPresetsMenu();
        }, Qt::QueuedConnection);
    });
    fillPresetsMenu();

    auto* cancelShortcut = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(cancelShortcut, &QShortcut::activated, this, &ExifEditorView::close);
    auto* saveShortcut = new QShortcut(QKeySequence::Save, this);
    connect(saveShortcut, &QShortcut::activated, this, [this] {
        // Going through the button keeps one path for saving. The visibility test covers read-only
        // files, whose Save is hidden, and the enabled test covers a view without changes or with
        // a save under way.
        if (save->isVisible() && save->isEnabled()) save->click();
    });
    refresh();
}

ExifEditorView::~ExifEditorView() {
    // Must use the number that addListener returned, or the store would keep a callback for a view
    // that no longer exists.
    context.presets.removeListener(presetListener);
}

QWidget* ExifEditorView::buildHeader() {
    auto* header = new QWidget;
    header->setObjectName("editorHeader");
    header->setAttribute(Qt::WA_StyledBackground);
    // The selector with the object name keeps the colour on the header itself; without it the rule
    // would also reach the labels inside and lay the translucent tint over them again. The name
    // set above and the one in the rule have to match.
    ula::views::followStyleSheet(header, [&style = context.style] {
        return "#editorHeader {" + tintedBackground(ula::views::toQColor(style.tint())) + "}";
    });
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(18, 14, 18, 14);
    row->setSpacing(14);
    thumbnail = new QLabel;
    thumbnail->setObjectName("thumbnail");
    thumbnail->setFixedSize(56, 56);
    thumbnail->setAlignment(Qt::AlignCenter);
    ula::views::followStyleSheet(thumbnail, [&style = context.style] {
        return QString("background-color: %1; border-radius: 8px;")
            .arg(ula::views::toQColor(style.tertiaryBackground()).name());
    });
    // A placeholder until start delivers the decoded image; it stays when the file can't be
    // decoded.
    thumbnail->setPixmap(
        ula::views::symbolPixmap("photo", 24, ula::views::toQColor(context.style.secondary()), devicePixelRatioF()));
    row->addWidget(thumbnail);
    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    auto* name = styledLabel(
        QString::fromStdString(model_.url().filename().string()), fontSize + 3,
        [&style = context.style] { return ula::views::toQColor(style.primaryOrLabel()); }, true);
    name->setObjectName("fileName");
    auto* folder = styledLabel(QString::fromStdString(model_.url().parent_path().string()), fontSize - 2,
                               [&style = context.style] { return ula::views::toQColor(style.secondary()); });
    folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    names->addWidget(name);
    names->addWidget(folder);
    if (readOnly) {
        auto* note = styledLabel(metadataText("exifEditorReadOnlyNote"), fontSize - 2, [&style = context.style] {
            return statusTextOnTint(style, ula::views::StatusColor::orange);
        });
        note->setObjectName("readOnlyNote");
        note->setWordWrap(true);
        names->addWidget(note);
    }
    row->addLayout(names, 1);
    badge = new QWidget;
    badge->setObjectName("modifiedBadge");
    auto* badgeRow = new QHBoxLayout(badge);
    badgeRow->setContentsMargins(10, 5, 10, 5);
    badgeRow->setSpacing(5);
    auto* dotLabel = new QLabel;
    ula::views::followLook(dotLabel, [dotLabel] {
        QPixmap dot(7, 7);
        dot.fill(Qt::transparent);
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(ula::views::statusColor(ula::views::StatusColor::orange));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(0, 0, 7, 7);
        // Painting has to end before the label takes the pixmap.
        painter.end();
        dotLabel->setPixmap(dot);
    });
    badgeRow->addWidget(dotLabel);
    // The text stands on three layers, window, tint and badge fill, so the badge's share of 31 /
    // 255 goes into the choice of a readable colour.
    badgeRow->addWidget(styledLabel(metadataText("exifEditorModifiedBadge"), fontSize - 2, [&style = context.style] {
        return statusTextOnTint(style, ula::views::StatusColor::orange, badgeAlpha / 255.0);
    }));
    badge->setAttribute(Qt::WA_StyledBackground);
    ula::views::followStyleSheet(badge, [] {
        QColor fill = ula::views::statusColor(ula::views::StatusColor::orange);
        fill.setAlpha(badgeAlpha);
        return QString("#modifiedBadge { background-color: %1; border-radius: 11px; }").arg(fill.name(QColor::HexArgb));
    });
    row->addWidget(badge, 0, Qt::AlignVCenter);
    return header;
}

QWidget* ExifEditorView::buildSections() {
    auto* scroll = new QScrollArea;
    scroll->setObjectName("sections");
    // Tab goes to the controls inside, and the area scrolls to the one that
    // has the focus; the area itself is no stop of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(16);
    sections = makeEditorSections(context.style, context.settings, model_, fontSize);
    for (auto* section : sections) {
        // Disabling a section disables the controls in it, while the scroll area stays enabled so
        // a read-only file can still be scrolled through.
        section->setEnabled(!readOnly);
        column->addWidget(section);
    }
    column->addStretch();
    scroll->setWidget(inner);
    return scroll;
}

QWidget* ExifEditorView::buildFooter() {
    auto* footer = new QWidget;
    footer->setObjectName("editorFooter");
    footer->setAttribute(Qt::WA_StyledBackground);
    ula::views::followStyleSheet(footer, [&style = context.style] {
        return "#editorFooter {" + tintedBackground(ula::views::toQColor(style.tint())) + "}";
    });
    // Above the buttons, across the window: why the last save failed, in words.
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(18, 10, 18, 12);
    column->setSpacing(8);
    saveError = new QLabel;
    saveError->setObjectName("saveError");
    saveError->setWordWrap(true);
    QFont errorFont = saveError->font();
    // The cast cuts off fractions: a list font of 13 gives 12 pixels, and 13.5 gives 12 as well.
    errorFont.setPixelSize(static_cast<int>(fontSize - 1));
    saveError->setFont(errorFont);
    ula::views::followTextColor(
        saveError, [&style = context.style] { return statusTextOnTint(style, ula::views::StatusColor::red); });
    column->addWidget(saveError);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    column->addLayout(row);

    presets = new QToolButton;
    presets->setObjectName("presetsMenu");
    presets->setText(metadataText("exifEditorPresetsMenu"));
    presets->setIcon(ula::views::symbolIcon("doc.text", QPalette::ButtonText));
    presets->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    presets->setPopupMode(QToolButton::InstantPopup);
    presets->setAutoRaise(true);
    // The menu is created once and belongs to the button; fillPresetsMenu fetches it from there,
    // so it has to exist before the constructor fills it.
    presets->setMenu(new QMenu(presets));
    presets->setEnabled(!readOnly);
    row->addWidget(presets);

    auto* strip = new QToolButton;
    strip->setObjectName("stripMenu");
    strip->setText(metadataText("exifEditorStripMenu"));
    strip->setIcon(ula::views::symbolIcon("trash", QPalette::ButtonText));
    strip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    strip->setPopupMode(QToolButton::InstantPopup);
    strip->setAutoRaise(true);
    auto* stripMenu = new QMenu(strip);
    // Both entries change the working copy and write nothing to the file; that waits for Save, and
    // until then Revert brings the original values back.
    stripMenu->addAction(metadataText("exifEditorRemoveGpsOnly"), this, [this] { model_.removeGps(); })
        ->setObjectName("removeGpsOnly");
    stripMenu->addAction(metadataText("exifEditorRemoveAll"), this, [this] { model_.setEdited(ImageMetadata::empty()); })
        ->setObjectName("removeAll");
    strip->setMenu(stripMenu);
    strip->setEnabled(!readOnly);
    row->addWidget(strip);

    row->addStretch();

    revert = new QPushButton(metadataText("exifEditorRevert"));
    revert->setObjectName("revert");
    connect(revert, &QPushButton::clicked, this, [this] { model_.setEdited(model_.original()); });
    row->addWidget(revert);
    auto* cancel = new QPushButton(editorText("Cancel"));
    cancel->setObjectName("cancel");
    connect(cancel, &QPushButton::clicked, this, &ExifEditorView::close);
    row->addWidget(cancel);
    save = new QPushButton(editorText("Save"));
    save->setObjectName("save");
    save->setMinimumWidth(60);
    save->setDefault(true);
    save->setVisible(!readOnly);
    connect(save, &QPushButton::clicked, this, [this] {
        QPointer<ExifEditorView> guard(this);
        // The connection is shared with its own handler so that the handler can cut it on the
        // first result, failure included. Otherwise a failed save followed by a second click would
        // leave two handlers. It is made before save() is called, so even a result that came at
        // once would be caught.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(&model_, &models::metadata::ExifEditorViewModel::saveFinished, this, [guard, connection](bool succeeded) {
            QObject::disconnect(*connection);
            if (guard && succeeded) guard->close();
        });
        model_.save();
    });
    row->addWidget(save);
    return footer;
}

void ExifEditorView::start() {
    model_.load();
    QPointer<QLabel> target(thumbnail);
    // The worker gets a copy of the path and touches no widget. It makes a QImage, which may be
    // used off the main thread, and the QPixmap is created only after the queued call is back
    // there. The label is checked at that point, as the window may have closed meanwhile. An image
    // of 112 x 84 ends up as 50 x 37 in the 56-pixel box.
    QThreadPool::globalInstance()->start([target, file = model_.url()] {
        QImage image = thumbnailOf(file);
        if (image.isNull()) return;
        QMetaObject::invokeMethod(qApp, [target, image = std::move(image)] {
            if (target) target->setPixmap(QPixmap::fromImage(image).scaled(50, 50, Qt::KeepAspectRatio,
                                                                           Qt::SmoothTransformation));
        }, Qt::QueuedConnection);
    });
}

// Hides QWidget::close: it asks the holder of the view to close the window and does not ask about
// unsaved changes. Without a callback it does nothing.
void ExifEditorView::close() {
    if (onClose) onClose();
}

void ExifEditorView::refresh() {
    badge->setVisible(model_.hasChanges());
    // Loading goes before the error, so an error left from earlier would not cover a running load.
    if (model_.isLoading()) content->setCurrentIndex(0);
    else if (model_.loadError()) {
        loadError->setText(editorText(model_.loadError()->c_str()));
        content->setCurrentIndex(1);
    } else content->setCurrentIndex(2);
    const bool canSave = model_.hasChanges() && !model_.isSaving() && !readOnly;
    revert->setEnabled(model_.hasChanges() && !model_.isSaving());
    save->setEnabled(canSave);
    saveError->setVisible(model_.saveError().has_value());
    // The save error is shown as the model words it, unlike the load error, which is a key to be
    // translated.
    saveError->setText(model_.saveError() ? QString::fromStdString(*model_.saveError()) : QString());
}

void ExifEditorView::fillPresetsMenu() {
    QMenu* menu = presets->menu();
    const auto stored = context.presets.presets();
    // The qualified name is needed because the member function of the same name hides the free
    // one. In this namespace metadata means trovix::ui::metadata, which is why the other one is
    // written out as trovix::metadata.
    metadata::fillPresetsMenu(
        *menu, stored, "plus.circle", ula::views::toQColor(context.style.primaryOrLabel()),
        [this] { showPresetDialog(); },
        [this](const trovix::metadata::MetadataPreset& preset) {
            // The preset is laid over a copy of the working copy, so unsaved edits remain as far
            // as the preset leaves them alone, and the result goes back through setEdited as one
            // change.
            auto edited = model_.edited();
            edited.apply(preset);
            model_.setEdited(edited);
        });
    if (stored.empty()) return;
    menu->addSeparator();
    auto* remove = menu->addMenu(metadataText("exifEditorDeletePreset"));
    // The handler keeps its own copy of the id, since the loop's preset is gone when the entry is
    // chosen. It does not touch the menu; refilling is left to the listener.
    for (const auto& preset : stored)
        remove->addAction(ula::views::plainLabel(preset.name), this,
                          [this, id = preset.id] { context.presets.remove(id); });
}

void ExifEditorView::showPresetDialog() {
    // The name arrives through the callback and not as a result of exec, so a cancelled dialog
    // needs no handling here.
    presetNameSheet(this, [this](const QString& name) { saveNewPreset(name); })->exec();
}

void ExifEditorView::saveNewPreset(const QString& name) {
    // The texts come from the working copy, so a preset can hold a description that has not been
    // saved to the image. No preset, no call to the store.
    if (const auto preset = models::metadata::descriptionPreset(name.toStdString(), model_.edited())) context.presets.add(*preset);
}

} // namespace trovix::ui::metadata
