/*
 * Fills and places a floating panel with the facts of the detail model's document. Each
 * itemChanged signal makes the view replace its whole content widget, while the metadata section
 * is moved out first and used again. The controller creates the window at the first toggle and
 * asks the view for its content height when it works out the frame. The way back to the settings
 * is saveFrame, which stores a frame only while the panel is visible, so it has to run before the
 * panel is hidden.
 */
#include "Trovix/ui/transcript/InfoPanel.hpp"

#include "Trovix/metadata/ImageMetadata.hpp"
#include "Trovix/models/transcript/InfoPanelFacts.hpp"
#include "Trovix/ui/metadata/ImageMetadataSection.hpp"
#include "Trovix/ui/transcript/internal/Texts.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaViewModels/OpenWithApplications.hpp"
#include "UlaViews/ColorHelpers.hpp"
#include "UlaViews/OpenWithView.hpp"
#include "UlaViews/PanelKeys.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QClipboard>
#include <QDateTime>
#include <QEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <variant>

namespace fs = std::filesystem;

namespace trovix::ui::transcript {

namespace {

// Formats a time in the local time zone and the default locale, date and time apart, joined by a
// comma. WallTime has to count from the Unix epoch for this, and fractions of a second are cut
// off.
QString dateText(platform::WallTime time) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    const QDateTime date = QDateTime::fromSecsSinceEpoch(seconds);
    return QLocale().toString(date.date(), QLocale::ShortFormat) + ", " +
           QLocale().toString(date.time(), QLocale::ShortFormat);
}

// Takes green, orange and red from the shared status colours; yellow has its own value here.
QColor statusColor(models::transcript::StatusColor color) {
    switch (color) {
    case models::transcript::StatusColor::green:
        return ula::views::statusColor(ula::views::StatusColor::green);
    case models::transcript::StatusColor::yellow: return QColor(255, 204, 0);
    case models::transcript::StatusColor::orange:
        return ula::views::statusColor(ula::views::StatusColor::orange);
    case models::transcript::StatusColor::red:
        return ula::views::statusColor(ula::views::StatusColor::red);
    }
    // Reached only by a value outside the enumerators above. Without a default case, the compiler
    // can warn when an enumerator is added and not handled.
    std::abort();
}

// Makes a label without a parent, which the layout it is added to provides. The size is cut to
// whole pixels, so 12.5 becomes 12, and the colour is written with its alpha so that a translucent
// colour stays so.
QLabel* label(const QString& text, double size, const QColor& color, bool bold = false) {
    auto* result = new QLabel(text);
    QFont font = result->font();
    font.setPixelSize(static_cast<int>(size));
    font.setBold(bold);
    result->setFont(font);
    result->setStyleSheet(QString("color: %1;").arg(color.name(QColor::HexArgb)));
    return result;
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

} // namespace

// --- InfoPanelView ------------------------------------------------------------------------

InfoPanelView::InfoPanelView(const style::PimStyle& style, platform::SettingsStore& settings,
                             models::detail::DetailsViewModel& details, QWidget* parent)
    : QWidget(parent), style(style), settings(settings), details(details), scroll(new QScrollArea),
      metadataSection(new metadata::ImageMetadataSection(style, settings, this)) {
    // A child of the view from the start, and so kept out of sight until rebuild finds an image
    // file to show in it.
    metadataSection->hide();
    setObjectName("InfoPanelView");
    setMinimumWidth(280);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The facts keep their natural height; a panel made smaller scrolls them.
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the width of the area, so wrapped labels break at the panel's edge; there
    // is no sideways scrolling to reach text beyond it.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes to the controls inside, and the area scrolls to the one that
    // has the focus; the area itself is no stop of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(scroll);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ula::views::toQColor(style.background()));
    setPalette(palette);
    connect(&details, &models::detail::DetailsViewModel::itemChanged, this, &InfoPanelView::rebuild);
    // The signal reports changes only, so the item that is already set is built here.
    rebuild();
}

// Appends a titled section to the content's column and returns its layout for addRow to fill. The
// cast relies on content having a QVBoxLayout, which rebuild installs before the first call.
QVBoxLayout* InfoPanelView::addSection(const QString& title) {
    auto* section = new QVBoxLayout;
    section->setSpacing(6);
    section->addWidget(label(title, fontSize, ula::views::toQColor(style.primaryOrLabel()), true));
    static_cast<QVBoxLayout*>(content->layout())->addLayout(section);
    return section;
}

// Adds a name, right-aligned in a fixed column of 110 pixels, and a value that gets the remaining
// width. The fixed width lines up the values of all sections.
void InfoPanelView::addRow(QVBoxLayout* section, const QString& name, const QString& value, bool selectable) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* key = label(name, fontSize - 1, ula::views::toQColor(style.secondary()));
    key->setFixedWidth(110);
    key->setAlignment(Qt::AlignRight | Qt::AlignTop);
    auto* text = label(value, fontSize - 1, ula::views::toQColor(style.primaryOrLabel()));
    // The object name follows the text passed in. The callers pass localised names, so it changes
    // with the language.
    text->setObjectName(QString("info ") + name);
    // A selectable value also wraps, so a long path grows downwards instead of widening the row.
    text->setWordWrap(selectable);
    if (selectable) text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(key, 0, Qt::AlignTop);
    row->addWidget(text, 1, Qt::AlignTop);
    section->addLayout(row);
}

// The result is 0 as long as no content is built, the same value restoredFrame passes on when
// there is no view.
int InfoPanelView::contentHeight() const {
    return content ? content->sizeHint().height() : 0;
}

// Builds a new widget tree for the current item. Without an item it ends after a centred notice,
// and the metadata section stays hidden under the view.
void InfoPanelView::rebuild() {
    metadataSection->hide();
    // After an image file the section is a child of the old content. Left there, it would be
    // deleted by setWidget below, and metadataSection would dangle.
    metadataSection->setParent(this); // out of the content that goes now
    content = new QWidget;
    scroll->setWidget(content); // deletes the previous content
    // Read before any label is made, because the sizes derive from it: 13 gives 12 for the rows,
    // 15 for the file name and 11 for the folder. A changed setting shows at the next rebuild.
    fontSize = settings.doubleValue(SettingsKeys::listFontSizeKey, 13);
    auto* column = new QVBoxLayout(content);
    const auto& item = details.item();
    if (!item) {
        column->setContentsMargins(40, 40, 40, 40);
        auto* none = label(localizedOr("infoPanelNoDocumentSelected", "No document selected"), fontSize,
                           ula::views::toQColor(style.secondary()));
        none->setObjectName("infoPanelNoDocument");
        none->setAlignment(Qt::AlignCenter);
        column->addWidget(none);
        return;
    }
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);
    // Taken once for the whole rebuild, so the rows below agree with each other.
    const models::transcript::InfoPanelFacts facts = models::transcript::infoPanelFacts(*item);
    const QString path = QString::fromStdString(facts.path);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* icon = new QLabel;
    icon->setPixmap(QFileIconProvider().icon(QFileInfo(path)).pixmap(48, 48));
    header->addWidget(icon);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* name = label(QString::fromStdString(facts.fileName), fontSize + 2, palette().color(QPalette::WindowText), true);
    name->setObjectName("infoFileName");
    name->setWordWrap(true);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* folder =
        label(QString::fromStdString(facts.folderPath), fontSize - 2, ula::views::toQColor(style.secondary()));
    folder->setWordWrap(true);
    folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    names->addWidget(name);
    names->addWidget(folder);
    header->addLayout(names, 1);
    column->addLayout(header);

    column->addWidget(divider());
    auto* general = addSection(localized("General"));
    // Only the word Document is translated; other type texts appear as the facts give them.
    addRow(general, localized("Type"), facts.typeText == "Document" ? localized("Document")
                                                                     : QString::fromStdString(facts.typeText));
    addRow(general, localized("Size"), QString::fromStdString(facts.sizeText));
    // The one row that wraps and whose value can be selected with the mouse.
    addRow(general, localized("Path"), path, true);

    column->addWidget(divider());
    auto* dates = addSection(localized("Dates"));
    // A date that is not known leaves out its row, so the section may consist of its title alone.
    if (facts.created) addRow(dates, localized("Created"), dateText(*facts.created));
    if (facts.modified) addRow(dates, localized("Modified"), dateText(*facts.modified));
    if (facts.contentCreated) addRow(dates, localized("Content Created"), dateText(*facts.contentCreated));

    column->addWidget(divider());
    auto* contentSection = addSection(localized("Content"));
    const QString status = localized(facts.status.text);
    addRow(contentSection, localized("Pages"), QString::number(facts.pages));
    addRow(contentSection, localized("OCR Status"), status);
    auto* statusLine = new QHBoxLayout;
    statusLine->setContentsMargins(4, 0, 0, 0);
    statusLine->setSpacing(4);
    QPixmap dot(8, 8);
    // A new pixmap has undefined content; the transparent fill lets the panel show around the
    // circle.
    dot.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the label, as a pixmap
        // should not be copied while it is painted on.
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(statusColor(facts.status.color));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(0, 0, 8, 8);
    }
    auto* dotLabel = new QLabel;
    dotLabel->setObjectName("statusDot");
    dotLabel->setPixmap(dot);
    statusLine->addWidget(dotLabel);
    statusLine->addWidget(label(status, fontSize - 1, ula::views::toQColor(style.secondary())));
    statusLine->addStretch();
    contentSection->addLayout(statusLine);

    // Decided by the file name alone, without a look at the file's content.
    if (trovix::metadata::ImageMetadata::hasSupportedExtension(facts.fileName)) {
        column->addWidget(divider());
        // Read from the document's file as it is opened through its folder.
        metadataSection->setUrl(facts.path, [&details = details, document = *item] {
            // The lambda owns a copy of the document, so a call made after the item has changed
            // still opens the file that the section was given.
            auto opening = details.openDocumentFile(document);
            auto* file = std::get_if<processing::DocumentFile>(&opening);
            // Any result other than an opened file becomes a default-constructed UniqueFd. The
            // descriptor is moved out because the section takes over its ownership.
            return file ? std::move(file->file) : platform::UniqueFd();
        });
        // This makes the section a child of the new content until the next rebuild takes it back.
        column->addWidget(metadataSection);
        metadataSection->show();
    }

    column->addWidget(divider());
    const fs::path file = facts.path;
    const QColor symbolColor = ula::views::toQColor(style.primaryOrLabel());
    // Adds one action button to the column, which makes content its owner. The actions capture
    // file or path by value, so a click acts on the document the buttons were built for.
    const auto button = [&](const QString& text, const char* symbol, const char* objectName, auto action) {
        auto* pushButton = new QPushButton(ula::views::symbolIcon(symbol, symbolColor), text);
        pushButton->setObjectName(objectName);
        pushButton->setStyleSheet("text-align: left;");
        connect(pushButton, &QPushButton::clicked, this, action);
        column->addWidget(pushButton);
    };
    button(ula::views::showInFileManagerText(), "folder", "infoRevealButton", [file] { ula::revealInFinder(file); });
    button(localizedOr("infoPanelOpenButton", "Open"), "arrow.up.doc", "infoOpenButton", [file] { ula::openWithDefaultApplication(file); });
    button(localizedOr("infoPanelCopyPath", "Copy Path"), "doc.on.clipboard", "infoCopyPathButton", [path] {
        QGuiApplication::clipboard()->clear();
        QGuiApplication::clipboard()->setText(path);
    });
    auto* openWith = new QToolButton;
    openWith->setObjectName("infoOpenWithMenu");
    openWith->setText(localized("Open With"));
    openWith->setIcon(ula::views::symbolIcon("arrow.up.right.square", symbolColor));
    openWith->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A plain click opens the menu; in the default mode the button would have to be held down.
    openWith->setPopupMode(QToolButton::InstantPopup);
    // setMenu does not take ownership, so the button is the parent and the menu is deleted with
    // it.
    auto* menu = new QMenu(openWith);
    connect(menu, &QMenu::aboutToShow, menu, [menu, file] {
        // The entries are made anew at each opening. Without the clearing they would pile up.
        menu->clear();
        ula::views::addOpenWithItems(*menu, file);
    });
    openWith->setMenu(menu);
    column->addWidget(openWith, 0, Qt::AlignLeft);
    // Takes the spare height of a panel taller than its content, so the rows stay together at the
    // top.
    column->addStretch();
}

// --- InfoPanelController -----------------------------------------------------------------

InfoPanelController::InfoPanelController(const style::PimStyle& style, platform::SettingsStore& settings,
                                         models::detail::DetailsViewModel& details, QWidget* mainWindow)
    : style(style), settings(settings), details(details), mainWindow(mainWindow) {}

// mainWindow must still exist here: as the parent it deletes the panel with itself, and panel_
// would then point to a deleted widget. For a controller that was never toggled, panel_ is null
// and nothing happens.
InfoPanelController::~InfoPanelController() {
    delete panel_;
}

void InfoPanelController::toggle() {
    if (panel_ && panel_->isVisible()) {
        // Comes before hide, because saveFrame ignores a panel that is not visible.
        saveFrame();
        panel_->hide();
        return;
    }
    // The panel has to exist before restoredFrame runs, which asks the view inside it for the
    // content height.
    if (!panel_) createPanel();
    panel_->setGeometry(restoredFrame().toRect());
    panel_->show();
}

void InfoPanelController::createPanel() {
    // The Tool flag makes this a window of its own although it has a parent. It is created once
    // and then only hidden and shown.
    panel_ = new QWidget(mainWindow, Qt::Tool | Qt::WindowStaysOnTopHint);
    panel_->setObjectName("InfoPanel");
    panel_->setWindowTitle(localized("Info"));
    panel_->setAttribute(Qt::WA_ShowWithoutActivating);
    panel_->setMinimumSize(models::transcript::infoPanelMinWidth, models::transcript::infoPanelMinHeight);
    panel_->setMaximumSize(models::transcript::infoPanelMaxWidth, models::transcript::infoPanelMaxHeight);
    auto* layout = new QVBoxLayout(panel_);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the view a child of panel_, where restoredFrame finds it with findChild.
    layout->addWidget(new InfoPanelView(style, settings, details));
    panel_->installEventFilter(this);
    // Escape puts it away as its close button does, from the moment it shows:
    // it leaves the focus where it was, so the key is taken there too.
    ula::views::closeOnKeys(
        panel_, {QKeySequence(Qt::Key_Escape)},
        [this] {
            // Hiding sends no close event, so the event filter would not save the frame at this
            // point.
            saveFrame();
            panel_->hide();
        },
        true);
}

// Collects what the placement needs and leaves the decision to restoredInfoPanelFrame. The window
// and the screen area stay empty when there is none, and the height is 0 before the panel is
// created.
QRectF InfoPanelController::restoredFrame() const {
    std::optional<QRectF> window;
    if (mainWindow) window = QRectF(mainWindow->frameGeometry());
    // The panel stays on the screen of the main window, out of the desktop's panels.
    const QScreen* screen = mainWindow && mainWindow->screen() ? mainWindow->screen() : QGuiApplication::primaryScreen();
    std::optional<QRectF> area;
    if (screen) area = QRectF(screen->availableGeometry());
    const auto* view = panel_ ? panel_->findChild<InfoPanelView*>() : nullptr;
    return models::transcript::restoredInfoPanelFrame(settings, window, area, view ? view->contentHeight() : 0);
}

void InfoPanelController::saveFrame() {
    // Uses the geometry without the window frame, matching setGeometry in toggle. With the outer
    // frame, the panel would shift by its title bar at each save and restore.
    if (panel_ && panel_->isVisible()) models::transcript::saveInfoPanelFrame(settings, QRectF(panel_->geometry()));
}

bool InfoPanelController::eventFilter(QObject* watched, QEvent* event) {
    // Moves and resizes that arrive while the panel is still hidden, as from setGeometry in
    // toggle, are dropped by the visibility check in saveFrame. A close event comes before the
    // panel is hidden, so its frame is still saved.
    if (watched == panel_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                              event->type() == QEvent::Close))
        saveFrame();
    // The base class returns false, so the panel still handles the event itself.
    return QObject::eventFilter(watched, event);
}

} // namespace trovix::ui::transcript
