/*
 * Provides the shared widgets of the interface: labels, buttons, banners, sections, badges, an
 * empty state and the frame of a sheet. Buttons, banners and badges paint themselves and ask for
 * their colours at each paint, so a new palette shows without extra work; labels write colour and
 * font into themselves and must redo that when their surroundings change. Banners, sections and
 * the sheet frame own layouts that callers fill. The retry banner also has a course in time: it
 * ticks through the shared scheduler until its moment has come, and a shared flag keeps late ticks
 * away from a destroyed banner.
 */
#include "OrvUI/OrvComponents.hpp"

#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"
#include "Platform/SettingsStore.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace orv::ui {

namespace {

// The switch has no default, so a compiler can warn when a new kind lacks a case. The return after
// it serves values outside the enumeration.
QColor orvBannerColor(OrvBannerKind kind, const QPalette& palette) {
    switch (kind) {
    case OrvBannerKind::info:
        return orvColor(OrvColor::brand, palette);
    case OrvBannerKind::success:
        return orvColor(OrvColor::cSuccess, palette);
    case OrvBannerKind::warning:
        return orvColor(OrvColor::cWarning, palette);
    case OrvBannerKind::error:
        return orvColor(OrvColor::cDanger, palette);
    }
    return orvColor(OrvColor::brand, palette);
}

// Built like the banner's mapping, but the fallback is the muted neutral colour, so an unknown
// kind doesn't stand out.
QColor orvBadgeColor(OrvBadgeKind kind, const QPalette& palette) {
    switch (kind) {
    case OrvBadgeKind::neutral:
        return orvColor(OrvColor::textMuted, palette);
    case OrvBadgeKind::brand:
        return orvColor(OrvColor::brand, palette);
    case OrvBadgeKind::success:
        return orvColor(OrvColor::cSuccess, palette);
    case OrvBadgeKind::warning:
        return orvColor(OrvColor::cWarning, palette);
    case OrvBadgeKind::danger:
        return orvColor(OrvColor::cDanger, palette);
    }
    return orvColor(OrvColor::textMuted, palette);
}

// Takes the colour by value, so the caller's stays opaque. Alpha runs from 0 (clear) to 1 (solid).
QColor orvWithAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

} // namespace

// Like the three below, translated at each call, so a translator installed later takes effect.
// Don't keep the result in a static.
QString OrvStrings::error() {
    return QCoreApplication::translate("OrvUI", "Error");
}
QString OrvStrings::ok() {
    return QCoreApplication::translate("OrvUI", "OK");
}
QString OrvStrings::close() {
    return QCoreApplication::translate("OrvUI", "Close");
}
QString OrvStrings::cancel() {
    return QCoreApplication::translate("OrvUI", "Cancel");
}

OrvLegalLanguage orvLegalLanguage(const std::string& localeName) {
    std::string lower;
    // std::tolower is undefined for negative values other than EOF, which a plain char of a
    // non-ASCII name can be; hence the cast to unsigned char.
    for (char c : localeName) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only the first two letters count: "de", "de_AT" and "DE-ch" give German, while "en_DE" and
    // an empty name give English.
    return lower.starts_with("de") ? OrvLegalLanguage::german : OrvLegalLanguage::english;
}

OrvLegalLinks::OrvLegalLinks(OrvLegalLanguage language) {
    // The same settings (and defaults) as the Help menu's privacy item.
    const bool german = language == OrvLegalLanguage::german;
    // Key and default are picked by the same flag, so a missing setting still leads to the page in
    // the right language.
    privacy = platform::SettingsStore::standard().stringValue(german ? "privacyGermanURL" : "privacyEnglishURL",
                                                              german ? "https://store.velmar.software/de/privacy"
                                                                     : "https://store.velmar.software/en/privacy");
}

// Empties the layout but keeps it for refilling. The widgets are deleted at once, not later, so
// don't call this from a signal of a widget inside it. The layout must not be null.
void orvClearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) delete widget;
        // Has to come before the delete: destroying a layout doesn't destroy its widgets, which
        // would stay behind on the parent. For a nested layout the item is the layout itself, so
        // the next line frees it.
        if (QLayout* inner = item->layout()) orvClearLayout(inner);
        delete item;
    }
}

// --- OrvLabel ----------------------------------------------------------------

OrvLabel::OrvLabel(const QString& text, OrvTextRole role, OrvColor color, QWidget* parent)
    : QLabel(text, parent), role(role), color(color) {
    setWordWrap(true);
    // Without this QLabel guesses the format, and a text that looks like HTML would be rendered
    // instead of shown as written.
    setTextFormat(Qt::PlainText);
    applyLook();
}

void OrvLabel::setColor(OrvColor value) {
    color = value;
    applyLook();
}

// The weight is stored and applied after the role's font, so it survives later calls of
// applyLook().
void OrvLabel::setWeight(QFont::Weight value) {
    weight = value;
    applyLook();
}

void OrvLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A new palette changes the colour, a new parent the font that the size is based on.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) applyLook();
}

void OrvLabel::showEvent(QShowEvent* event) {
    // The role's size is relative to the font of the window it finally sits in.
    applyLook();
    QLabel::showEvent(event);
}

void OrvLabel::applyLook() {
    // setPalette() below sends a PaletteChange, which comes back here through changeEvent(). The
    // flag ends that loop.
    if (applying) return;
    applying = true;
    const QColor wanted = orvColor(color, palette());
    // Compared before setting, so a look that already fits causes no further change events; the
    // font below is treated alike.
    if (palette().color(QPalette::WindowText) != wanted) {
        QPalette p = palette();
        p.setColor(QPalette::WindowText, wanted);
        p.setColor(QPalette::Text, wanted);
        p.setColor(QPalette::ButtonText, wanted); // the role of a label on a button
        setPalette(p);
    }
    // Based on the parent's font where there is one, not on the label's own, which an earlier call
    // has already changed to the role's size.
    QFont wantedFont = orvFont(role, parentWidget() ? parentWidget()->font() : font());
    if (weight) wantedFont.setWeight(*weight);
    if (font() != wantedFont) setFont(wantedFont);
    applying = false;
}

// --- OrvButton ---------------------------------------------------------------

OrvButton::OrvButton(const QString& title, OrvButtonStyle style, QWidget* parent)
    : QPushButton(title, parent), buttonStyle(style) {
    setCursor(Qt::PointingHandCursor);
    // In a dialog, Return would otherwise press whichever of these buttons has the focus or comes
    // next.
    setAutoDefault(false);
}

void OrvButton::setDestructive(bool value) {
    destructive = value;
    // Only the ink changes, not the size, so a repaint is enough.
    update();
}

QSize OrvButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // 28 is the 14 pixels that paintEvent() leaves free on each side; the 6 is its gap after the
    // icon. A text of 50 with an icon of 16 gives 50 + 28 + 16 + 6 = 100. Change both places
    // together.
    int width = metrics.horizontalAdvance(text()) + 28;
    if (!icon().isNull()) width += iconSize().width() + 6;
    return {width, metrics.height() + 12};
}

// Paints the whole button without calling the base class, so nothing of the platform's style shows
// through, and the pressed, checked, hover and focus looks have to be drawn here.
void OrvButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.45);
    const QPalette& p = palette();
    // Half a pixel inwards puts a one-pixel outline on the pixel centres: it stays sharp and isn't
    // clipped at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A starting value. Primary replaces it even when the button is destructive, secondary keeps
    // it, and ghost replaces it unless destructive.
    QColor ink = orvColor(destructive ? OrvColor::cDanger : OrvColor::text, p);
    switch (buttonStyle) {
    case OrvButtonStyle::primary:
        painter.setPen(Qt::NoPen);
        // darker(100) returns the colour unchanged, so the factor matters only while the button is
        // pressed.
        painter.setBrush(orvColor(OrvColor::brand, p).darker(isDown() ? 115 : 100));
        painter.drawRoundedRect(box, 6, 6);
        ink = orvColor(OrvColor::onBrand, p);
        break;
    case OrvButtonStyle::secondary:
        // A checked one is the chosen segment of a group.
        painter.setPen(QPen(orvColor(isChecked()  ? OrvColor::brand
                                     : hasFocus() ? OrvColor::focus
                                                  : OrvColor::border,
                                     p),
                            isChecked() ? 1.5 : 1));
        painter.setBrush(isChecked() ? orvWithAlpha(orvColor(OrvColor::brand, p), 0.18)
                                     : orvColor(OrvColor::surfaceElev, p).darker(isDown() ? 110 : 100));
        painter.drawRoundedRect(box, 6, 6);
        break;
    case OrvButtonStyle::ghost:
        // At rest a ghost button is text alone; the faint box appears with the pointer, a press or
        // the focus.
        if (isDown() || underMouse() || hasFocus()) {
            painter.setPen(hasFocus() ? QPen(orvColor(OrvColor::focus, p), 1) : Qt::NoPen);
            painter.setBrush(orvWithAlpha(orvColor(OrvColor::brand, p), 0.08));
            painter.drawRoundedRect(box, 6, 6);
        }
        if (!destructive) ink = orvColor(OrvColor::brand, p);
        break;
    }
    QRect content = rect().adjusted(14, 0, -14, 0);
    if (!icon().isNull()) {
        const QSize size = iconSize();
        const int textWidth = fontMetrics().horizontalAdvance(text());
        const int total = size.width() + 6 + textWidth;
        // Icon, gap and text are centred as one block: in a content width of 100, a block of 60
        // starts 20 in. When the block is too wide, max() keeps it at the left margin, so the icon
        // stays visible.
        const int left = content.left() + std::max(0, (content.width() - total) / 2);
        icon().paint(&painter, QRect(left, (height() - size.height()) / 2, size.width(), size.height()));
        content.setLeft(left + size.width() + 6);
        painter.setPen(ink);
        painter.drawText(content, Qt::AlignVCenter | Qt::AlignLeft, text());
        return;
    }
    painter.setPen(ink);
    painter.drawText(content, Qt::AlignCenter, text());
}

// --- Banners -----------------------------------------------------------------

OrvBanner::OrvBanner(OrvBannerKind kind, const QString& title, const QString& message, QWidget* parent)
    : QWidget(parent), bannerKind(kind) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 12, 10);
    layout->setSpacing(4);
    titleText = new OrvLabel(title, OrvTextRole::body, OrvColor::text, this);
    titleText->setObjectName("orv-banner-title");
    titleText->setWeight(QFont::DemiBold);
    // A hidden widget takes no room in the layout, so a banner without a title starts with its
    // message.
    titleText->setVisible(!title.isEmpty());
    layout->addWidget(titleText);
    messageText = new OrvLabel(message, OrvTextRole::small, OrvColor::text, this);
    messageText->setObjectName("orv-banner-message");
    layout->addWidget(messageText);
    actionRow = new QHBoxLayout;
    actionRow->setSpacing(8);
    // The stretch comes first, so buttons added later line up on the right.
    actionRow->addStretch(1);
    layout->addLayout(actionRow);
    // Read out as one phrase; without a title there is no stray full stop in front.
    setAccessibleName(title.isEmpty() ? message : title + ". " + message);
}

void OrvBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = orvBannerColor(bannerKind, palette());
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(orvWithAlpha(tint, 0.45), 1));
    painter.setBrush(orvWithAlpha(tint, orvIsDark(palette()) ? 0.16 : 0.09));
    painter.drawRoundedRect(box, 8, 8);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    // The accent bar lies between 4.5 and 7.5 pixels from the left, clear of the text, which
    // starts at 14. It stops 8 short of the box at top and bottom, so it stays away from the
    // rounded corners.
    painter.drawRoundedRect(QRectF(box.left() + 4, box.top() + 8, 3, box.height() - 16), 1.5, 1.5);
}

OrvRetryCountdownBanner::OrvRetryCountdownBanner(platform::WallTime retryAt, const QString& message,
                                                 std::function<void()> onRetry, QWidget* parent)
    : OrvBanner(OrvBannerKind::warning, {}, {}, parent), retryAt(retryAt), message(message) {
    setObjectName("orv-retry-countdown");
    retry = new OrvButton(QCoreApplication::translate("OrvUI", "Try again"), OrvButtonStyle::secondary, this);
    retry->setObjectName("orv-retry-button");
    // An empty callback is allowed; the click then does nothing.
    connect(retry, &QPushButton::clicked, this, [onRetry = std::move(onRetry)] {
        if (onRetry) onRetry();
    });
    actions()->addWidget(retry);
    // Must come last: it fills in the message that the base class was given empty, and it uses the
    // retry button.
    tick();
}

// A tick may still be waiting in the scheduler or in the main queue. It holds the flag weakly and
// checks it on the main thread, where the banner is destroyed too, so the banner can't vanish
// between that check and its use.
OrvRetryCountdownBanner::~OrvRetryCountdownBanner() {
    *alive = false;
}

// Rounds up throughout, so the text never promises a moment that is too early. Returns an empty
// text once the moment has come.
QString orvRetryCountdownText(platform::WallTime now, platform::WallTime retryAt, const QLocale& locale) {
    const double left = std::chrono::duration<double>(retryAt - now).count();
    if (left <= 0) return {};
    const auto text = [](const char* english) { return QCoreApplication::translate("OrvUI", english); };
    // 59.2 s left reads as 60 s, and 61 s already as 2 min.
    if (left < 60) return text("Try again in %1 s").arg(static_cast<long long>(std::ceil(left)));
    // The limits below apply to the rounded minutes: 3541 s become 60 and read as "1 h", not as
    // "60 min". 121 minutes read as "2 h 1 min", and from 180 on the clock time is shown.
    const auto minutes = static_cast<long long>(std::ceil(left / 60));
    if (minutes < 60) return text("Try again in %1 min").arg(minutes);
    if (minutes < 180)
        return minutes % 60 == 0 ? text("Try again in %1 h").arg(minutes / 60)
                                 : text("Try again in %1 h %2 min").arg(minutes / 60).arg(minutes % 60);
    // Longer waits read best as the moment itself, in the user's time, on the
    // minute that follows it (the moment shown is never too early).
    const QDateTime today =
        QDateTime::fromSecsSinceEpoch(std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count());
    // 14:05:20 becomes 14:06. Rounding can cross midnight: 23:59:30 becomes 00:00 of the next day,
    // and since the dates are compared after it, the text then says tomorrow.
    const QDateTime then =
        QDateTime::fromSecsSinceEpoch(std::chrono::ceil<std::chrono::minutes>(retryAt.time_since_epoch()).count() * 60);
    const QString time = locale.toString(then.time(), QLocale::ShortFormat);
    if (then.date() == today.date()) return text("Try again at %1").arg(time);
    // Goes by the calendar day, not by 24 hours: at 22:00, a retry at 02:00 is tomorrow.
    if (then.date() == today.date().addDays(1)) return text("Try again tomorrow at %1").arg(time);
    return text("Try again on %1 at %2").arg(locale.toString(then.date(), QLocale::ShortFormat), time);
}

void OrvRetryCountdownBanner::tick() {
    // The time left is worked out from the clock at each tick, not counted down, so a late tick or
    // a changed clock corrects itself at the next one.
    const auto now = platform::Scheduler::shared().clock().wallNow();
    const auto left = std::chrono::duration<double>(retryAt - now).count();
    if (left <= 0) {
        messageLabel()->setText(message);
        retry->setEnabled(true);
        // No new tick is scheduled from here, which ends the chain.
        return;
    }
    messageLabel()->setText(orvRetryCountdownText(now, retryAt));
    retry->setEnabled(false);
    // Waits for the next whole second, when the rounded-up number changes: with 12.3 s left the
    // label says 13, the wait is 0.3 s, and at 12.0 it says 12. At a whole number the fraction is
    // 0, which would tick again without a pause, so a full second is used.
    const double wait = left - std::floor(left) > 0 ? left - std::floor(left) : 1.0;
    platform::Scheduler::shared().after(platform::seconds(wait), [weak = std::weak_ptr(alive), self = this] {
        // Widgets may be touched on the main thread alone, so the tick moves there first. The flag
        // is checked after that hop, because the banner may go while the work is queued; self must
        // not be used before the check.
        platform::mainExecutor().post([weak, self] {
            if (auto live = weak.lock(); live && *live) self->tick();
        });
    });
}

// --- Sections, badges, empty state --------------------------------------------

OrvFormSection::OrvFormSection(const QString& title, const QString& footer, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // Without a title or footer no label is created, so no empty line or extra spacing remains.
    if (!title.isEmpty()) {
        auto* heading = new OrvLabel(title, OrvTextRole::h3, OrvColor::text, this);
        heading->setObjectName("orv-section-title");
        layout->addWidget(heading);
    }
    // Callers fill this layout. It is added between heading and footer, so their order holds
    // however late the content arrives.
    contentLayout = new QVBoxLayout;
    contentLayout->setSpacing(10);
    layout->addLayout(contentLayout);
    if (!footer.isEmpty()) {
        auto* note = new OrvLabel(footer, OrvTextRole::small, OrvColor::textMuted, this);
        note->setObjectName("orv-section-footer");
        layout->addWidget(note);
    }
}

OrvStatusBadge::OrvStatusBadge(const QString& text, OrvBadgeKind kind, const std::string& symbol, QWidget* parent)
    : QWidget(parent), badgeText(text), badgeKind(kind),
      symbol(ula::views::hasSymbol(symbol) ? symbol : std::string()) {
    // The initialiser above turns an unknown symbol into an empty one, so sizeHint() and
    // paintEvent() need just one test and leave no gap for a picture that can't be drawn.
    setAccessibleName(text);
    // Fixed both ways: the badge keeps its size hint, and the pill isn't stretched along a row.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void OrvStatusBadge::showEvent(QShowEvent* event) {
    if (parentWidget()) {
        // Taken from the parent's font, which is settled once the badge is shown, and not from its
        // own, which an earlier show has already changed.
        QFont small = orvFont(OrvTextRole::small, parentWidget()->font());
        small.setWeight(QFont::DemiBold);
        if (font() != small) {
            setFont(small);
            // The size hint depends on the font, so the layout has to ask for it again.
            updateGeometry();
        }
    }
    QWidget::showEvent(event);
}

QSize OrvStatusBadge::sizeHint() const {
    const QFontMetrics metrics(font());
    // paintEvent() draws the icon two pixels smaller than the font's height and leaves 4 after it.
    // With a height of 16, 20 are reserved and 14 + 4 = 18 used.
    const int icon = symbol.empty() ? 0 : metrics.height() + 4;
    return {metrics.horizontalAdvance(badgeText) + 16 + icon, metrics.height() + 6};
}

void OrvStatusBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = orvBadgeColor(badgeKind, palette());
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(orvWithAlpha(tint, orvIsDark(palette()) ? 0.24 : 0.14));
    // A radius of half the height turns the ends into half circles.
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    int left = 8;
    const int iconSize = fontMetrics().height() - 2;
    if (!symbol.empty()) {
        painter.drawPixmap(left, (height() - iconSize) / 2,
                           ula::views::symbolPixmap(symbol, iconSize, tint, devicePixelRatioF()));
        left += iconSize + 4;
    }
    painter.setPen(tint);
    painter.drawText(rect().adjusted(left, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, badgeText);
}

OrvEmptyState::OrvEmptyState(const std::string& symbol, const QString& title, const QString& message, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 16, 0, 16);
    layout->setSpacing(6);
    // An unknown symbol leaves out the picture, and the title moves up.
    if (ula::views::hasSymbol(symbol)) {
        auto* image = new QLabel(this);
        image->setPixmap(
            ula::views::symbolPixmap(symbol, 32, orvColor(OrvColor::textFaint, palette()), devicePixelRatioF()));
        layout->addWidget(image, 0, Qt::AlignHCenter);
    }
    auto* heading = new OrvLabel(title, OrvTextRole::h3, OrvColor::textMuted, this);
    heading->setAlignment(Qt::AlignHCenter);
    // The feedback sheet's test finds the empty history by this name.
    heading->setObjectName("orv-empty-title");
    layout->addWidget(heading);
    if (!message.isEmpty()) {
        auto* note = new OrvLabel(message, OrvTextRole::small, OrvColor::textMuted, this);
        note->setAlignment(Qt::AlignHCenter);
        layout->addWidget(note);
    }
}

// --- Sheet frame -------------------------------------------------------------

OrvSheetFrame::OrvSheetFrame(const QString& title, const QString& subtitle, QWidget* content, QWidget* parent)
    : QWidget(parent) {
    // The scroll area takes up the lack of height, so header and action row stay in view even at
    // this size.
    setMinimumSize(440, 320);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QVBoxLayout;
    header->setContentsMargins(24, 20, 24, 8);
    header->setSpacing(4);
    auto* heading = new OrvLabel(title, OrvTextRole::h2, OrvColor::text, this);
    heading->setObjectName("orv-sheet-title");
    header->addWidget(heading);
    if (!subtitle.isEmpty()) {
        auto* sub = new OrvLabel(subtitle, OrvTextRole::body, OrvColor::textMuted, this);
        sub->setObjectName("orv-sheet-subtitle");
        header->addWidget(sub);
    }
    layout->addLayout(header);
    scroll = new QScrollArea(this);
    scroll->setObjectName("orv-sheet-scroll");
    // Tab goes to the controls inside, and the area scrolls to the one that
    // has the focus; the area itself is no stop of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport. With the horizontal bar switched off,
    // anything wider could not be reached, so long texts have to wrap.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Needs no parent here: setWidget() below hands it to the scroll area, and adding the caller's
    // content to its layout makes the content a child of the inset, which then deletes it.
    auto* inset = new QWidget;
    inset->setObjectName("orv-sheet-content");
    auto* insetLayout = new QVBoxLayout(inset);
    insetLayout->setContentsMargins(24, 24, 24, 24);
    insetLayout->addWidget(content);
    // Keeps short content at the top instead of spreading it over the height.
    insetLayout->addStretch(1);
    scroll->setWidget(inset);
    // The only row with a stretch factor, so extra height goes to the content.
    layout->addWidget(scroll, 1);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    layout->addWidget(line);
    actionRow = new QHBoxLayout;
    actionRow->setContentsMargins(16, 16, 16, 16);
    actionRow->setSpacing(12);
    // As in the banner, the leading stretch moves the callers' buttons to the right.
    actionRow->addStretch(1);
    layout->addLayout(actionRow);
}

} // namespace orv::ui
