/*
 * Finds faults in live Qt widgets and menus: raw keys or other-platform words in texts, weak
 * contrast, faint borders, cut labels, and missing or shared accessible names. The widget check
 * first collects the visible widgets under a root, then runs a look-and-text pass and an
 * accessibility pass on each one, and compares button names once the loop has gathered them.
 * Colours are blended to opaque before a ratio is taken. Faults go straight to the caller's
 * callback and nothing is returned. A property left on each measured widget spares a second pixel
 * measurement while its state is unchanged.
 */
#include "tests/sweep/SweepChecks.hpp"

#include "Trovix/ui/chrome/PimButton.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

namespace trovix::sweep {

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

/// What a person reads: rich text as plain text, mnemonics without "&".
QString shownText(const QString& text) {
    QString plain = Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
    // An escaped "&&" is parked as a control character while the single mnemonic marks are
    // removed: "Save && &Close" becomes "Save & Close". Without that step the real ampersand would
    // go too.
    plain.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    plain.remove(QLatin1Char('&'));
    plain.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return plain;
}

// The endings of file names and host names, whose dotted texts are words here.
const std::set<QString>& dottedWordEndings() {
    // Entries must be lower case, since keyLikeText lowers the last part before it looks here.
    // "Rechnung.pdf" is found through "pdf", while "sheet.title" is not found and counts as a key.
    static const std::set<QString> endings{
        "pdf",  "txt",  "jpg", "jpeg", "png", "gif", "heic", "tif", "tiff", "eml", "emlx", "json", "md",
        "docx", "xlsx", "doc", "rtf",  "csv", "zip", "webp", "ips", "log",  "org",  "com", "de",   "net"};
    return endings;
}

// Words of the interface that are written in camel case.
const std::set<QString>& camelCaseWords() {
    // Compared with the whole text and by exact case. A longer text such as "iPhone settings"
    // needs no entry, because its space already keeps it from matching the camel case pattern.
    static const std::set<QString> words{"iPhone", "iPad", "iCloud", "iOS", "eMail"};
    return words;
}

// Lays `top` over `below`, which is taken as opaque, so the result is opaque too. Black at alpha
// 0.5 over white gives 0 × 0.5 + 1 × 0.5 = 0.5 in each channel, a middle grey.
QColor over(const QColor& top, const QColor& below) {
    const double a = top.alphaF();
    if (a >= 1.0) return top;
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + below.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + below.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + below.blueF() * (1 - a)));
}

// A window always counts, which ends the walk in backgroundOf. A styled background needs both the
// attribute and a "background" in the widget's own sheet; a rule inherited from an ancestor's
// sheet does not count.
bool paintsOwnBackground(const QWidget* w) {
    if (w->isWindow() || w->autoFillBackground()) return true;
    return w->testAttribute(Qt::WA_StyledBackground) && w->styleSheet().contains(QStringLiteral("background"));
}

/// The colour a widget's text lies on: the nearest widget (itself included)
/// that fills its background, with translucent fills laid over the next one.
QColor backgroundOf(const QWidget* widget) {
    std::vector<QColor> layers;
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (!paintsOwnBackground(w)) continue;
        // The Active group is read whichever window has the focus, so the result does not change
        // with activation.
        const QColor fill = w->palette().color(QPalette::Active, w->backgroundRole());
        layers.push_back(fill);
        if (fill.alphaF() >= 1.0 || w->isWindow()) break;
    }
    if (layers.empty()) return widget->palette().color(QPalette::Active, QPalette::Window);
    // Layers run from the innermost to the outermost. The outermost is made opaque as the base,
    // then the others are laid on it from the outside in: a translucent row on an opaque panel
    // gives over(row, panel).
    QColor result = layers.back();
    result.setAlphaF(1.0);
    for (auto it = layers.rbegin() + 1; it != layers.rend(); ++it) result = over(*it, result);
    return result;
}

bool isLarge(const QWidget* widget) {
    // QFontInfo tells the size of the font really used, not the one asked for. Text of 20 px is
    // large when bold, but not in regular weight, where 24 px is needed.
    const QFontInfo info(widget->font());
    return info.pixelSize() >= 24 || (info.bold() && info.pixelSize() >= 19);
}

std::string colourPair(const QColor& fg, const QColor& bg, double ratio) {
    // The ratio is cut to four characters, not rounded: 4.497 prints as 4.49 and 10.53 as 10.5.
    return utf8(fg.name()) + " on " + utf8(bg.name()) + " = " + std::to_string(ratio).substr(0, 4) + ":1";
}

struct Checker {
    // Held by reference, so a Checker must not outlive the function it was given; both callers
    // keep it on the stack for one check.
    const std::function<void(const Fault&)>& report;

    // `where` opens the fault's detail and tells which text of the widget was read. The two tests
    // are independent, so one text can give two faults.
    void text(const QWidget* w, const QString& raw, const char* where) {
        const QString shown = shownText(raw).trimmed();
        if (shown.isEmpty()) return;
        if (const auto why = keyLikeText(shown))
            report({"key text", describe(w), std::string(where) + " \"" + utf8(shown) + "\" (" + *why + ")"});
        if (const auto word = platformWord(shown))
            report({"platform wording", describe(w), std::string(where) + " \"" + utf8(shown) + "\" (" + *word + ")"});
    }

    // `bg` has to be opaque already, because a translucent text colour is blended onto it before
    // the ratio is taken.
    void contrast(const QWidget* w, QPalette::ColorRole role, const QColor& bg, const char* what) {
        const QPalette& p = w->palette();
        if (!w->isEnabled()) {
            // A disabled control is exempt from the minimum, but must look disabled.
            if (p.color(QPalette::Disabled, role) == p.color(QPalette::Active, role))
                report({"disabled look", describe(w), std::string(what) + " keeps its enabled colour " +
                                                          utf8(p.color(QPalette::Active, role).name())});
            return;
        }
        const QColor fg = over(p.color(QPalette::Active, role), bg);
        const double ratio = contrastRatio(fg, bg);
        // Placeholder text needs 4.5 at any size; only other text gets the lower limit for large
        // type.
        const double needed = (role == QPalette::PlaceholderText || !isLarge(w)) ? 4.5 : 3.0;
        // The margin of 0.005 forgives rounding: 4.496 passes against 4.5, 4.49 is reported.
        if (ratio + 0.005 < needed)
            report({"contrast", describe(w), std::string(what) + " " + colourPair(fg, bg, ratio) + ", needs " +
                                                 std::to_string(needed).substr(0, 3)});
    }

    /// A check box's or radio button's box: its edge in the drawn pixels
    /// against the background, or its fill, reaches 3:1.
    /// Whether the pixels of `w` were measured already in its state now.
    static bool measuredAlready(QWidget* w) {
        // The key joins palette, enabled, checked and size, so the part after the palette number
        // reads "10 120x20" for an enabled, unchecked button of 120 by 20. A switch of look
        // changes the palette and so leads to a new measurement.
        const auto* button = qobject_cast<QAbstractButton*>(w);
        const QString state = QString::number(w->palette().cacheKey()) + QLatin1Char(' ') +
                              QString::number(w->isEnabled()) + QString::number(button && button->isChecked()) +
                              QLatin1Char(' ') + QString::number(w->width()) + QLatin1Char('x') +
                              QString::number(w->height());
        if (w->property("sweepMeasured").toString() == state) return true;
        // Asking also marks the widget, so callers ask only when they are about to measure.
        // indicatorBorder tests for a disabled button first, which leaves that button unmarked.
        w->setProperty("sweepMeasured", state);
        return false;
    }

    void indicatorBorder(QAbstractButton* button) {
        // A disabled control is exempt from the minimum, as its text is.
        if (!button->isEnabled() || measuredAlready(button)) return;
        // The option takes over the button's rectangle, state and palette, so the style works out
        // the indicator's place for the button as it stands.
        QStyleOptionButton option;
        option.initFrom(button);
        const bool radio = qobject_cast<QRadioButton*>(button) != nullptr;
        const QRect box = button->style()->subElementRect(
            radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, button);
        // Below 6 px there is too little to sample: the innermost ring is inset by 2 on every
        // side, which leaves 2 px of a 6 px box.
        if (box.width() < 6 || box.height() < 6) return;
        const QImage image = button->grab().toImage();
        if (image.isNull()) return;
        // The grabbed image is in device pixels while the style's rectangle is in logical ones. At
        // a scale of 2, a box starting at 4 starts at pixel 8 of the image. The lower bound of 1
        // keeps a zero width from dividing.
        const double scale = image.width() / std::max(1.0, double(button->width()));
        const QColor bg = backgroundOf(button);
        const QRect scaled(QPoint(int(box.left() * scale), int(box.top() * scale)),
                           QPoint(int(box.right() * scale), int(box.bottom() * scale)));
        // 1 is the ratio of two equal colours and the smallest possible, so any line found can
        // only raise it.
        double best = 1;
        // The strongest line along the box's straight edges (the middle half of each side).
        for (int inset = 0; inset < 3; ++inset) {
            // Three rings are sampled, each one pixel further in, because a style may draw the
            // line slightly inside the box. Leaving out the outer quarters of each side avoids
            // rounded corners: a 16 px side gives its 8 middle pixels.
            std::vector<double> ratios;
            const QRect ring = scaled.adjusted(inset, inset, -inset, -inset);
            for (int x = ring.left() + ring.width() / 4; x <= ring.right() - ring.width() / 4; ++x)
                for (int y : {ring.top(), ring.bottom()})
                    if (image.rect().contains(x, y)) ratios.push_back(contrastRatio(image.pixelColor(x, y), bg));
            for (int y = ring.top() + ring.height() / 4; y <= ring.bottom() - ring.height() / 4; ++y)
                for (int x : {ring.left(), ring.right()})
                    if (image.rect().contains(x, y)) ratios.push_back(contrastRatio(image.pixelColor(x, y), bg));
            if (ratios.empty()) continue;
            // The median stands for the ring, so a few strong pixels cannot pass for an edge. Of
            // 32 samples the one at index 16 counts: with 20 at 3.5 and 12 at 1.0 it is 3.5, with
            // only 14 at 3.5 it is 1.0.
            std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
            best = std::max(best, ratios[ratios.size() / 2]);
        }
        const QColor fill = image.pixelColor(scaled.center());
        const double fillRatio = contrastRatio(fill, bg);
        // Either one is enough to make the box visible. An edge of 1.4 with a fill of 5.0 passes;
        // a fault needs both below 3.
        if (best + 0.005 < 3.0 && fillRatio + 0.005 < 3.0)
            report({"border", describe(button),
                    std::string(radio ? "radio button" : "check box") + " edge " +
                        std::to_string(best).substr(0, 4) + ":1, fill " + colourPair(fill, bg, fillRatio) +
                        ", needs 3"});
    }

    /// A field's frame: the strongest drawn line at its left edge against the
    /// background around it, or its fill, reaches 3:1.
    void fieldBorder(QWidget* field, const QColor& fill) {
        if (measuredAlready(field)) return;
        const QImage image = field->grab().toImage();
        if (image.isNull() || image.width() < 8) return;
        // Measured against the parent's background, since the frame has to stand out from what
        // surrounds the field, not from the field's own fill.
        const QColor bg = backgroundOf(field->parentWidget() ? field->parentWidget() : field);
        double best = 1;
        // Half way down, the left edge is clear of rounded corners. The image is at least 8 pixels
        // wide here, so the three columns read below exist.
        const int y = image.height() / 2;
        for (int x = 0; x < 3; ++x) best = std::max(best, contrastRatio(image.pixelColor(x, y), bg));
        const double fillRatio = contrastRatio(fill, bg);
        if (best + 0.005 < 3.0 && fillRatio + 0.005 < 3.0)
            report({"border", describe(field),
                    "field edge " + std::to_string(best).substr(0, 4) + ":1, fill " + colourPair(fill, bg, fillRatio) +
                        ", needs 3"});
    }

    // `available` is the width in logical pixels and `extra` the part of it that something other
    // than text takes up. A width of zero or less is not judged.
    void cutText(const QWidget* w, const QString& raw, int available, int extra = 0) {
        const QString shown = shownText(raw);
        if (shown.trimmed().isEmpty() || available <= 0) return;
        int needed = 0;
        // The widest line decides, as lines of a text with breaks lie below each other.
        for (const QString& line : shown.split(QLatin1Char('\n')))
            needed = std::max(needed, w->fontMetrics().horizontalAdvance(line));
        needed += extra;
        // One pixel of rounding is allowed: a text of 80 with an extra of 22 needs 102 and is
        // reported at a width of 100, but not at 101.
        if (needed > available + 1)
            report({"cut label", describe(w), "\"" + utf8(shown) + "\" needs " + std::to_string(needed) +
                                                  " px, has " + std::to_string(available)});
    }

    /// What a screen reader is told: a control has a name and a role of its
    /// kind, a window the role of a window. Buttons are listed by name, for
    /// the check that no two of one window share theirs.
    void accessible(QWidget* w, std::map<std::pair<QString, int>, std::vector<QWidget*>>& buttonsByName) {
        if (isQtsOwn(w)) return;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
        if (!face) return;
        const QAccessible::Role role = face->role();
        // Client is the role Qt gives a plain QWidget that declares none, so it counts as no role
        // at all.
        if (w->isWindow() && (role == QAccessible::Client || role == QAccessible::NoRole))
            report({"role", describe(w), "a window without the role of one"});
        // Windows leave after the role check; from here on only what isControl accepts is judged.
        if (w->isWindow() || !isControl(w)) return;
        const QString name = face->text(QAccessible::Name).trimmed();
        if (name.isEmpty())
            report({"no name", describe(w), std::string(w->metaObject()->className()) +
                                                (w->toolTip().isEmpty() ? "" : ", tool tip \"" + utf8(w->toolTip()) + "\"")});
        else
            text(w, name, "accessible name");
        if (role == QAccessible::Client || role == QAccessible::NoRole)
            report({"role", describe(w), "a control without the role of one (" +
                                             std::string(w->metaObject()->className()) + ")"});
        // The role is part of the key, so a push button and a check box may share a name. Nameless
        // buttons stay out, as they were reported above and would otherwise clash with each other.
        if (!name.isEmpty() && qobject_cast<QAbstractButton*>(w)) buttonsByName[{name, role}].push_back(w);
    }

    /// The inside of Qt's own dialogs (the file and colour choosers, a message
    /// box's detailed text), which the sweep checks only for our texts.
    static bool isQtsOwn(const QWidget* w) {
        const QWidget* window = w->window();
        if (qobject_cast<const QFileDialog*>(window) || qobject_cast<const QColorDialog*>(window)) return true;
        // In a message box only the text edit is left out; its buttons and labels are checked like
        // any others.
        return qobject_cast<const QMessageBox*>(window) && qobject_cast<const QTextEdit*>(w);
    }

    // The first matching kind decides which texts and colours are looked at. The early returns end
    // only this pass, as checkWidgets calls accessible() separately.
    void widget(QWidget* w) {
        if (w->isWindow()) text(w, w->windowTitle(), "title");
        text(w, w->toolTip(), "tool tip");
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty()) return;
            text(w, label->text(), "label");
            contrast(w, w->foregroundRole(), backgroundOf(w), "text");
            // Only plain text on one line can be measured by its advance: wrapped text breaks to
            // fit, and rich text has a layout of its own.
            if (!label->wordWrap() && !Qt::mightBeRichText(label->text()) && label->pixmap().isNull()) {
                // The margin counts on both sides, the indent once, and a negative indent, which
                // means "automatic", as 0. A margin of 4 in a contents width of 100 leaves 92.
                const int margins = 2 * label->margin() + std::max(0, label->indent());
                cutText(w, label->text(), label->contentsRect().width() - margins);
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            text(w, button->text(), "button");
            // A button with an icon alone has no text to measure; accessible() still asks it for a
            // name.
            if (button->text().isEmpty()) return;
            if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
                contrast(w, w->foregroundRole(), backgroundOf(w), "text");
                indicatorBorder(button);
                const bool radio = qobject_cast<QRadioButton*>(w) != nullptr;
                // The indicator and the gap beside it share the widget's width with the text, so
                // they are passed on as `extra`.
                const int box = w->style()->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorWidth
                                                              : QStyle::PM_IndicatorWidth, nullptr, w) +
                                w->style()->pixelMetric(radio ? QStyle::PM_RadioButtonLabelSpacing
                                                              : QStyle::PM_CheckBoxLabelSpacing, nullptr, w);
                cutText(w, button->text(), w->width(), box);
            } else if (auto* push = qobject_cast<QPushButton*>(w)) {
                auto* pim = qobject_cast<trovix::ui::PimButton*>(w);
                if (pim && pim->isProminent()) return; // draws its own face
                // A flat button draws no face at rest, so its text lies on whatever is behind it.
                // The same holds for an auto-raise tool button below.
                contrast(w, QPalette::ButtonText, push->isFlat() ? backgroundOf(w) : w->palette().color(QPalette::Button),
                         "text");
                // The whole width is offered, without the style's padding, so only a text wider
                // than the button itself is reported.
                cutText(w, button->text(), w->width());
            } else if (auto* tool = qobject_cast<QToolButton*>(w)) {
                if (tool->toolButtonStyle() != Qt::ToolButtonIconOnly)
                    contrast(w, QPalette::ButtonText,
                             tool->autoRaise() ? backgroundOf(w) : w->palette().color(QPalette::Button), "text");
            }
        } else if (auto* field = qobject_cast<QLineEdit*>(w)) {
            text(w, field->placeholderText(), "placeholder");
            text(w, field->text(), "field");
            // Without a frame the field is taken to show what lies behind it, so its text is
            // measured against that instead of the Base colour.
            const QColor fill = field->hasFrame() ? w->palette().color(QPalette::Base) : backgroundOf(w);
            if (field->text().isEmpty() && !field->placeholderText().isEmpty())
                contrast(w, QPalette::PlaceholderText, fill, "placeholder");
            if (!field->text().isEmpty()) contrast(w, QPalette::Text, fill, "text");
            // The field inside a spin box or combo box is skipped, because the frame around it
            // belongs to the outer control.
            if (field->hasFrame() && field->isEnabled() && !qobject_cast<QAbstractSpinBox*>(w->parentWidget()) &&
                !qobject_cast<QComboBox*>(w->parentWidget()))
                fieldBorder(w, fill);
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < combo->count(); ++i) text(w, combo->itemText(i), "combo entry");
            // An editable combo box shows its text in a line edit, a child widget that is
            // collected and checked by itself.
            if (!combo->isEditable())
                contrast(w, QPalette::ButtonText, w->palette().color(QPalette::Button), "text");
        } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < tabs->count(); ++i) {
                text(w, tabs->tabText(i), "tab");
                text(w, tabs->tabToolTip(i), "tab tool tip");
            }
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            text(w, group->title(), "group title");
        } else if (auto* edit = qobject_cast<QTextEdit*>(w)) {
            text(w, edit->toPlainText(), "text");
            text(w, edit->placeholderText(), "placeholder");
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
            text(w, plain->toPlainText(), "text");
            text(w, plain->placeholderText(), "placeholder");
        } else if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
            const QAbstractItemModel* model = view->model();
            if (!model) return;
            // Only the direct children of the root index are read, at most 40 rows of 8 columns,
            // which bounds the work on long lists. Rows nested in a tree are not visited.
            const QModelIndex root = view->rootIndex();
            for (int row = 0; row < std::min(model->rowCount(root), 40); ++row)
                for (int column = 0; column < std::min(model->columnCount(root), 8); ++column) {
                    const QModelIndex index = model->index(row, column, root);
                    text(w, index.data(Qt::DisplayRole).toString(), "row");
                    text(w, index.data(Qt::ToolTipRole).toString(), "row tool tip");
                }
        }
    }
};

// Parents come before their children, and a hidden widget drops its whole subtree. `top` lets the
// root itself be a window, while windows parented to something inside it are passed over.
void collect(QWidget* w, std::vector<QWidget*>& out, bool top) {
    if (!top && w->isWindow()) return;
    if (!w->isVisible()) return;
    out.push_back(w);
    for (QObject* child : w->children())
        if (auto* c = qobject_cast<QWidget*>(child)) collect(c, out, false);
}

} // namespace

// Gives the first reason that fits, from the plainest marker to the broadest pattern, or nothing
// for ordinary text.
std::optional<std::string> keyLikeText(const QString& text) {
    const QString t = text.trimmed();
    if (t.contains(QStringLiteral("###"))) return "###";
    if (t.contains(QStringLiteral("__magic_placeholder__"))) return "unfilled placeholder";
    // Matches "%1", "%L2" and "%lld", but not "100 %", where nothing follows the sign.
    static const QRegularExpression unfilled(QStringLiteral("%(L?[1-9][0-9]?|lld|ld|@)"));
    if (const auto m = unfilled.match(t); m.hasMatch()) return "unfilled " + utf8(m.captured(0));
    // The whole text has to be one word that starts in lower case and has a capital later, as in
    // "aiFolderAlreadySelected". A space anywhere makes it ordinary text.
    static const QRegularExpression camel(QStringLiteral("^[a-z][a-z0-9]*([A-Z][a-z0-9]*)+$"));
    if (camel.match(t).hasMatch() && !camelCaseWords().count(t)) return "camelCase identifier";
    // Each part has to start with a letter or underscore, so numbers such as "1.5" or "v1.2" are
    // not taken for keys.
    static const QRegularExpression dotted(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)+$"));
    if (dotted.match(t).hasMatch() && !dottedWordEndings().count(t.section(QLatin1Char('.'), -1).toLower()))
        return "dotted identifier";
    return std::nullopt;
}

std::optional<std::string> platformWord(const QString& text) {
    // The Mail data the user indexes comes from a Mac; a text that says so names it rightly.
    static const QRegularExpression mailData(QStringLiteral("Mail folder you copied or mounted from your Mac"));
    // The exemption covers the whole text, so other platform words in it are not reported either.
    if (mailData.match(text).hasMatch()) return std::nullopt;
    // Case counts and the word boundaries keep "Machine" from matching "Mac"; "macOS" therefore
    // needs its own entry.
    static const QRegularExpression words(QStringLiteral("\\b(Mac|Finder|MetricKit|macOS|Dock|Spotlight)\\b"));
    if (const auto m = words.match(text); m.hasMatch()) return utf8(m.captured(1));
    return std::nullopt;
}

// The contrast ratio of WCAG, the same whichever colour comes first. Alpha is ignored, so
// translucent colours have to be blended before the call.
double contrastRatio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        // Undoes the sRGB curve, because luminance is a weighted sum of linear light, not of the
        // stored channel values.
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        const QColor rgb = c.toRgb();
        return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // Black and white give 1.05 / 0.05 = 21, equal colours give 1. The added 0.05 also keeps black
    // from dividing by zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool isControl(const QWidget* w) {
    // Qt's own parts of a control (a spin box's field, a scroll area's
    // viewport) are announced through the control.
    if (w->objectName().startsWith(QStringLiteral("qt_")) || qobject_cast<const QScrollBar*>(w) ||
        qobject_cast<const QHeaderView*>(w))
        return false;
    // A widget that hands the focus on is announced through the one it hands it to.
    if (w->focusProxy()) return false;
    // The exclusions must come before the list of kinds below: this field is a QLineEdit and would
    // be accepted there, as a scroll bar would as a slider and a header as an item view.
    if (qobject_cast<const QLineEdit*>(w) &&
        (qobject_cast<const QAbstractSpinBox*>(w->parentWidget()) || qobject_cast<const QComboBox*>(w->parentWidget())))
        return false;
    if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QAbstractSlider*>(w) ||
        qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QComboBox*>(w) ||
        qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
        qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractItemView*>(w) ||
        qobject_cast<const QTabBar*>(w))
        return true;
    // Any other widget counts as a control once Tab can reach it; one that takes the focus by
    // click alone does not.
    return (w->focusPolicy() & Qt::TabFocus) != 0;
}

std::string describe(const QWidget* widget) {
    if (!widget) return "(none)";
    if (!widget->objectName().isEmpty()) return utf8(widget->objectName());
    std::string name = widget->metaObject()->className();
    // Without a name of its own, a widget is told by its class and the nearest named ancestor, in
    // the form "QPushButton in searchBar". Names that start with "qt_" are passed over, as Qt
    // gives them to its internal parts.
    for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget())
        if (!up->objectName().isEmpty() && !up->objectName().startsWith(QStringLiteral("qt_"))) {
            name += " in " + utf8(up->objectName());
            break;
        }
    return name;
}

void checkWidgets(QWidget* root, const std::function<void(const Fault&)>& report) {
    // The list holds plain pointers and `report` is called while it is being walked, so the
    // callback must not delete any widget under `root`.
    std::vector<QWidget*> widgets;
    collect(root, widgets, true);
    Checker checker{report};
    std::map<std::pair<QString, int>, std::vector<QWidget*>> buttonsByName;
    for (QWidget* w : widgets) {
        checker.widget(w);
        checker.accessible(w, buttonsByName);
    }
    // Runs after the loop because a shared name shows only once all buttons are known. Three
    // buttons of one name and role give a single fault, placed at the first in tree order and
    // listing all three.
    for (const auto& [named, buttons] : buttonsByName) {
        if (buttons.size() < 2) continue;
        const QString& name = named.first;
        std::string which;
        for (const QWidget* b : buttons) which += (which.empty() ? "" : ", ") + describe(b);
        report({"same name", describe(buttons.front()), "\"" + utf8(name) + "\" names " + which});
    }
}

// Looks at the menu's own entries only; a submenu's text is checked, but its entries need a call
// of their own.
void checkMenu(QMenu* menu, const std::function<void(const Fault&)>& report) {
    Checker checker{report};
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || !action->isVisible()) continue;
        checker.text(menu, action->text(), "menu item");
        // QAction derives a tool tip from its text when none was set. Comparing the two avoids
        // reporting the same words twice.
        if (action->toolTip() != shownText(action->text())) checker.text(menu, action->toolTip(), "menu tool tip");
    }
}

} // namespace trovix::sweep
