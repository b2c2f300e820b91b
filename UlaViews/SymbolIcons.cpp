/*
 * Turns a symbol's name into an icon or a pixmap in one ink. The name leads through the table to
 * an SVG resource, whose renderer is loaded once and kept; draw() uses the drawing only as a mask
 * and fills it with the colour. Pixmaps are drawn at once in the colour given, while icons carry
 * an engine that draws anew at each request, so an icon made for a palette role follows the
 * application's palette. The renderers and the set of reported names are shared without a lock, so
 * calls must not overlap across threads.
 */
#include "UlaViews/SymbolIcons.hpp"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>

namespace ula::views {
namespace {

// One row of the table. Both views point at string literals, so a row, and a pointer to it, stays
// valid as long as the program runs.
struct Symbol {
    // What callers ask for; it may differ from the drawing, as "x.circle" does, which shows
    // "xmark.circle".
    std::string_view name;
    std::string_view file; ///< below :/icons/, without ".svg"
};

// Names as the views ask for them; a few share one drawing.
constexpr Symbol table[] = {
    {"TrovixIcon", "TrovixIcon"},
    {"arrow.2.circlepath.circle.fill", "arrow.2.circlepath.circle.fill"},
    {"arrow.clockwise", "arrow.clockwise"},
    {"arrow.clockwise.icloud", "arrow.clockwise.icloud"},
    {"arrow.down.app", "arrow.down.app"},
    {"arrow.down.doc", "arrow.down.doc"},
    {"arrow.triangle.2.circlepath.circle", "arrow.triangle.2.circlepath.circle"},
    {"arrow.up.doc", "arrow.up.doc"},
    {"arrow.up.right.square", "arrow.up.right.square"},
    {"arrow.triangle.2.circlepath", "arrow.triangle.2.circlepath"},
    {"arrow.up.doc", "arrow.up.doc"},
    {"arrow.up.forward.app", "arrow.up.forward.app"},
    {"arrow.uturn.backward.circle", "arrow.uturn.backward.circle"},
    {"binoculars.fill", "binoculars.fill"},
    {"book", "book"},
    {"bubble.left", "bubble.left"},
    {"bubble.left.and.bubble.right", "bubble.left.and.bubble.right"},
    {"bookmark", "bookmark"},
    {"bubble.left.and.exclamationmark.bubble.right", "bubble.left.and.exclamationmark.bubble.right"},
    {"bubble.left.fill", "bubble.left.fill"},
    {"calendar.badge.clock", "calendar.badge.clock"},
    {"camera", "camera"},
    {"camera.aperture", "camera.aperture"},
    {"checkmark", "checkmark"},
    {"checkmark.circle", "checkmark.circle"},
    {"checkmark.circle.fill", "checkmark.circle.fill"},
    {"checkmark.square", "checkmark.square"},
    {"chevron.backward", "chevron.backward"},
    {"chevron.forward", "chevron.right"},
    {"chevron.left.2", "chevron.left.2"},
    {"chevron.right", "chevron.right"},
    {"chevron.right.2", "chevron.right.2"},
    {"circle", "circle"},
    {"cloud", "cloud"},
    {"creditcard", "creditcard"},
    {"doc", "doc"},
    {"doc.badge.gearshape", "doc.badge.gearshape"},
    {"doc.on.clipboard", "doc.on.clipboard"},
    {"doc.on.doc", "doc.on.doc"},
    {"doc.plaintext", "doc.plaintext"},
    {"doc.richtext", "doc.richtext"},
    {"doc.text", "doc.text"},
    {"desktopcomputer", "desktopcomputer"},
    {"dot.circle.and.cursorarrow", "dot.circle.and.cursorarrow"},
    {"ellipsis.circle", "ellipsis.circle"},
    {"engine.combustion", "engine.combustion"},
    {"envelope", "envelope"},
    {"envelope.badge", "envelope.badge"},
    {"envelope.fill", "envelope.fill"},
    {"envelope.open", "envelope.open"},
    {"exclamationmark.icloud", "exclamationmark.icloud"},
    {"exclamationmark.triangle.fill", "exclamationmark.triangle.fill"},
    {"eye", "eye"},
    {"folder", "folder"},
    {"folder.badge.plus", "folder.badge.plus"},
    {"gearshape", "gearshape"},
    {"globe", "globe"},
    {"info.circle", "info.circle"},
    {"internaldrive", "internaldrive"},
    {"iphone", "iphone"},
    {"keyboard.badge.ellipsis", "keyboard.badge.ellipsis"},
    {"ladybug", "ladybug"},
    {"laptopcomputer.and.arrow.down", "laptopcomputer.and.arrow.down"},
    {"lightbulb", "lightbulb"},
    {"line.3.horizontal.decrease.circle", "line.3.horizontal.decrease.circle"},
    {"lock", "lock"},
    {"m.square", "m.square"},
    {"macwindow", "macwindow"},
    {"magnifyingglass", "magnifyingglass"},
    {"mail.and.text.magnifyingglass", "mail.and.text.magnifyingglass"},
    {"mappin.and.ellipse", "mappin.and.ellipse"},
    {"minus.circle", "minus.circle"},
    {"minus.magnifyingglass", "minus.magnifyingglass"},
    {"network", "network"},
    {"newspaper", "newspaper"},
    {"paintpalette", "paintpalette"},
    {"paperplane.fill", "paperplane.fill"},
    {"pencil", "pencil"},
    {"phone", "phone"},
    {"phone.fill", "phone.fill"},
    {"photo", "photo"},
    {"photo.stack", "photo.stack"},
    {"play.rectangle", "play.rectangle"},
    {"plus", "plus"},
    {"plus.circle", "plus.circle"},
    {"plus.magnifyingglass", "plus.magnifyingglass"},
    {"plus.rectangle", "plus.rectangle"},
    {"plus.square", "plus.square"},
    {"questionmark.circle", "questionmark.circle"},
    {"rectangle.and.text.magnifyingglass", "rectangle.and.text.magnifyingglass"},
    {"rectangle.arrowtriangle.2.inward", "rectangle.arrowtriangle.2.inward"},
    {"rectangle.connected.to.line.below", "rectangle.connected.to.line.below"},
    {"rectangle.portrait.arrowtriangle.2.inward", "rectangle.portrait.arrowtriangle.2.inward"},
    {"rectangle.stack.badge.plus", "rectangle.stack.badge.plus"},
    {"scanner", "scanner"},
    {"sidebar.left", "sidebar.left"},
    {"sidebar.right", "sidebar.right"},
    {"slider.horizontal.3", "slider.horizontal.3"},
    {"smartphones", "smartphones"},
    {"speedometer", "speedometer"},
    {"square", "square"},
    {"square.3.layers.3d.middle.filled", "square.3.layers.3d.middle.filled"},
    {"square.and.pencil", "square.and.pencil"},
    {"square.grid.3x1.below.line.grid.1x2.fill", "square.grid.3x1.below.line.grid.1x2.fill"},
    {"square.stack.3d.up.badge.automatic", "square.stack.3d.up.badge.automatic"},
    {"square.stack.3d.up.badge.automatic.fill", "square.stack.3d.up.badge.automatic.fill"},
    {"star.leadinghalf.filled", "star.leadinghalf.filled"},
    {"tablecells", "tablecells"},
    {"text.alignleft", "text.alignleft"},
    {"text.magnifyingglass", "text.magnifyingglass"},
    {"text.book.closed", "text.book.closed"},
    {"textformat.abc", "textformat.abc"},
    {"trash", "trash"},
    {"tray", "tray"},
    {"tray.full", "tray.full"},
    {"x.circle", "xmark.circle"},
    {"x.square", "x.square"},
    {"xmark.circle", "xmark.circle"},
    {"xmark.circle.fill", "xmark.circle.fill"},
    {"xmark.octagon", "xmark.octagon"},
    {"chevron.up", "chevron.up"},
    {"chevron.down", "chevron.down"},
    {"exclamationmark.triangle", "exclamationmark.triangle"},
    {"text.slash", "text.slash"},
    {"arrow.down.circle.dotted", "arrow.down.circle.dotted"},
    {"square.and.arrow.down", "square.and.arrow.down"},
    {"doc.zipper", "doc.zipper"},
    {"checkmark.circle", "checkmark.circle"},
    {"lock.shield", "lock.shield"},
    {"checkmark.shield", "checkmark.shield"},
    {"icloud.slash", "icloud.slash"},
    {"cloud.fill", "cloud.fill"},
    {"doc.text.magnifyingglass", "doc.text.magnifyingglass"},
    {"chevron.left", "chevron.left"},
    {"hourglass", "hourglass"},
    {"paperclip", "paperclip"},
    {"cloud.slash", "cloud.slash"},
    {"icloud.and.arrow.down", "icloud.and.arrow.down"},
    {"exclamationmark.circle.fill", "exclamationmark.circle.fill"},
    {"exclamationmark.arrow.circlepath", "arrow.triangle.2.circlepath"},
    {"xmark.rectangle", "xmark.rectangle"},
};

// An exact, case-sensitive search from the top, null when nothing matches. Of two rows with the
// same name the first one wins, so a second row with another drawing would have no effect.
const Symbol* find(std::string_view name) {
    for (const auto& symbol : table)
        if (symbol.name == name) return &symbol;
    return nullptr;
}

// The renderer of a drawing, loaded from the resources at its first use. A drawing that fails to
// load is kept too, as an invalid renderer, and isn't tried again; draw() tests for that.
QSvgRenderer& rendererFor(std::string_view file) {
    // std::less<> lets a string_view be looked up without building a string. The references handed
    // out stay good as the map grows, since nothing is ever removed.
    static std::map<std::string, std::unique_ptr<QSvgRenderer>, std::less<>> renderers;
    auto it = renderers.find(file);
    if (it == renderers.end()) {
        const QString path = QStringLiteral(":/icons/") + QString::fromUtf8(file.data(), file.size()) + ".svg";
        it = renderers.emplace(std::string(file), std::make_unique<QSvgRenderer>(path)).first;
    }
    return *it->second;
}

// The element's box in the image's pixels: render(painter, id, bounds) maps
// the element's own box onto `bounds`, so it must be where the whole drawing
// would put it.
QRectF placed(QSvgRenderer& svg, const QString& id, const QSizeF& pixels) {
    const QRectF box = svg.boundsOnElement(id);
    const QRectF view = svg.viewBoxF();
    // With a view box of 24 x 24 drawn at 48 x 48 pixels both factors are 2, so an element at (12,
    // 12) of size 6 x 6 lands at (24, 24) with size 12 x 12. The view box's own origin is taken
    // off first, as it needn't be zero.
    const qreal sx = pixels.width() / view.width(), sy = pixels.height() / view.height();
    return {(box.x() - view.x()) * sx, (box.y() - view.y()) * sy, box.width() * sx, box.height() * sy};
}

// The symbol as an image of `pixels` size, transparent around the ink. The steps build up coverage
// first and colour it last, so the colours inside the SVG don't show; only their opacity counts.
QImage draw(const Symbol& symbol, QSize pixels, const QColor& color) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and any alpha left over would be coloured as ink at the
    // end.
    image.fill(Qt::transparent);
    QSvgRenderer& svg = rendererFor(symbol.file);
    // A drawing that didn't load gives an image that is wholly transparent but has the size asked
    // for. An empty size gives a null image, on which no painter could start.
    if (!svg.isValid() || pixels.isEmpty()) return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Stretches the view box over the whole image, across and down independently; placed()
    // computes with the same mapping.
    svg.render(&p, QRectF(QPointF(0, 0), pixels));
    // The order matters: "knockout" first erases its shape from what is drawn, then "overlay" is
    // painted into the gap. The other way round the erasing would cut into the overlay.
    for (const auto& [id, mode] : {std::pair{QStringLiteral("knockout"), QPainter::CompositionMode_DestinationOut},
                                   std::pair{QStringLiteral("overlay"), QPainter::CompositionMode_SourceOver}}) {
        // Both elements are optional, and a drawing with neither keeps its plain shape.
        if (!svg.elementExists(id)) continue;
        p.setCompositionMode(mode);
        svg.render(&p, id, placed(svg, id, pixels));
    }
    // SourceIn keeps the coverage and replaces the colour: a pixel half covered, filled with an
    // ink of alpha 0.5, ends at alpha 0.25, so soft edges survive.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), color);
    return image;
}

/// Draws a symbol in a fixed colour, or in a role of the application's
/// palette read at each drawing.
class SymbolIconEngine final : public QIconEngine {
public:
    using Ink = std::variant<QColor, QPalette::ColorRole>;
    // `symbol` must be a row of the table, because the engine keeps a reference to it and not a
    // copy.
    SymbolIconEngine(const Symbol& symbol, Ink ink) : symbol(symbol), ink(ink) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // `rect` is in logical units. On a screen of ratio 2 a rect of 16 x 16 is drawn at 32 x 32
        // pixels and so stays sharp; without a device the ratio counts as 1.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1;
        painter->drawPixmap(rect, scaledPixmap(rect.size() * ratio, mode, state, ratio));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1);
    }
    // `size` is in device pixels.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        // The role is resolved here and not in the constructor, so an icon made before a change of
        // palette shows the new colour at its next drawing.
        QColor c = std::holds_alternative<QColor>(ink)
                       ? std::get<QColor>(ink)
                       : QGuiApplication::palette().color(std::get<QPalette::ColorRole>(ink));
        // Fades the ink's own alpha, so an ink already at 0.5 goes to 0.175. The other modes, and
        // the on and off states, look alike.
        if (mode == QIcon::Disabled) c.setAlphaF(c.alphaF() * 0.35f);
        // Symbols are drawn square on the shorter side: a request for 40 x 24 gives a pixmap of 24
        // x 24.
        const int side = std::min(size.width(), size.height());
        QPixmap pixmap = QPixmap::fromImage(draw(symbol, QSize(side, side), c));
        // Tells Qt how many of the pixels make one logical unit; it doesn't resize the pixmap.
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }
    // The copy shares the table row and takes the ink as it is, so a role stays a role and isn't
    // frozen into a colour. The caller owns it.
    QIconEngine* clone() const override { return new SymbolIconEngine(symbol, ink); }
    QString key() const override { return QStringLiteral("trovix-symbol"); }

private:
    const Symbol& symbol;
    const Ink ink;
};

// find() for the icon functions, with a warning in the log for a name the table lacks. The result
// is still null then, and the callers must handle it.
const Symbol* findOrWarn(std::string_view name) {
    const Symbol* symbol = find(name);
    if (!symbol) {
        static std::set<std::string, std::less<>> warned;
        // emplace() reports an insertion only the first time, so a missing name is logged once per
        // run however often a view asks for it. The length is passed along because a string_view
        // needn't end in a zero.
        if (warned.emplace(name).second) qWarning("no symbol named \"%.*s\"", int(name.size()), name.data());
    }
    return symbol;
}

} // namespace

// The names in the order of the table; one that stands there twice comes twice.
std::vector<std::string_view> symbolNames() {
    std::vector<std::string_view> names;
    for (const auto& symbol : table) names.push_back(symbol.name);
    return names;
}

bool hasSymbol(std::string_view name) { return find(name) != nullptr; }

// Unlike symbolIcon(), an unknown name gives a null pixmap without a warning. `size` is in logical
// units: 16 at a ratio of 1.5 is drawn at 24 pixels and still measures 16 in a layout.
QPixmap symbolPixmap(std::string_view name, int size, const QColor& color, qreal devicePixelRatio) {
    const Symbol* symbol = find(name);
    if (!symbol) return {};
    QPixmap pixmap = QPixmap::fromImage(draw(*symbol, QSize(size, size) * devicePixelRatio, color));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

// The icon takes ownership of its engine. The colour is fixed for good, whatever the palette does
// later; an unknown name gives a null icon.
QIcon symbolIcon(std::string_view name, const QColor& color) {
    const Symbol* symbol = findOrWarn(name);
    return symbol ? QIcon(new SymbolIconEngine(*symbol, color)) : QIcon();
}

QIcon symbolIcon(std::string_view name, QPalette::ColorRole role) {
    const Symbol* symbol = findOrWarn(name);
    return symbol ? QIcon(new SymbolIconEngine(*symbol, role)) : QIcon();
}

} // namespace ula::views
