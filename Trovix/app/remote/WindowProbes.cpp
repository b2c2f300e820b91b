#include "Trovix/app/remote/WindowProbes.hpp"

#include "Platform/Paths.hpp"
#include "Trovix/api/server/JsonBodyReader.hpp"
#include "Trovix/app/window/MainWindow.hpp"
#include "Trovix/app/window/WidgetShellViews.hpp"
#include "Trovix/app/remote/NavigationHandler.hpp"
#include "Trovix/app/remote/WindowProbesToolkit.hpp"
#include "Trovix/ui/detail/DocumentCanvasView.hpp"
#include "Trovix/ui/detail/DocumentView.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace trovix::app::remote {

using nlohmann::json;
using ui::detail::DocumentCanvasView;
using ui::detail::PannableScrollArea;

struct WindowProbes::Watch {
    /// The installed recorder; it dies with its window.
    QPointer<QObject> recorder;
    /// What was recorded since the last start; absent until the first event.
    std::optional<json> result;
};

namespace {

api::ApiResponse debugJson(const json& value) {
    api::ApiResponse response;
    response.statusCode = 200;
    response.body = value.dump(2, ' ', false, json::error_handler_t::replace);
    return response;
}

std::string name(const QWidget* widget) { return widget ? className(widget) : std::string("nil"); }

std::vector<std::string> texts(const QStringList& list) {
    std::vector<std::string> out;
    for (const QString& s : list) out.push_back(s.toStdString());
    return out;
}

// --- Popups ------------------------------------------------------------------

struct Popup {
    QWidget* window = nullptr;
    bool sheet = false;
    QWidget* host = nullptr;
};

std::vector<Popup> visiblePopups(RemoteWindow& remote) {
    std::vector<Popup> popups;
    std::vector<std::uint64_t> listed;
    QDialog* sheet = remote.views.sheetWindow();
    if (sheet && sheet->isVisible()) {
        popups.push_back({sheet, true, sheet->parentWidget() ? sheet->parentWidget()->window() : nullptr});
        listed.push_back(windowNumber(sheet));
    }
    for (QWidget* w : applicationWindows()) {
        if (!w->isVisible() || std::find(listed.begin(), listed.end(), windowNumber(w)) != listed.end()) continue;
        const std::size_t buttons = enabledButtons(w).size();
        const auto labels = staticTexts(w).size();
        if (buttons == 0 || labels == 0) continue;
        const std::string cls = className(w);
        const bool accepted = isPanel(w) || cls.find("Alert") != std::string::npos ||
                              cls.find("Dialog") != std::string::npos || w->windowModality() != Qt::NonModal;
        if (!accepted || buttons > 4 || labels > 10) continue;
        popups.push_back({w, false, nullptr});
        listed.push_back(windowNumber(w));
    }
    return popups;
}

std::vector<std::string> buttonTitles(QWidget* window) {
    std::vector<std::string> titles;
    for (QAbstractButton* b : enabledButtons(window)) titles.push_back(b->text().toStdString());
    return titles;
}

json describePopup(const Popup& popup) {
    json d;
    d["window_id"] = windowNumber(popup.window);
    d["kind"] = popup.sheet ? "sheet" : "modal";
    d["window_class"] = className(popup.window);
    d["texts"] = texts(staticTexts(popup.window));
    d["buttons"] = buttonTitles(popup.window);
    if (!popup.window->windowTitle().isEmpty()) d["title"] = popup.window->windowTitle().toStdString();
    if (popup.host) {
        d["host_window_id"] = windowNumber(popup.host);
        if (!popup.host->windowTitle().isEmpty()) d["host_window_title"] = popup.host->windowTitle().toStdString();
    }
    return d;
}

struct DismissBody {
    std::optional<std::int64_t> windowId;
    std::optional<std::int64_t> buttonIndex;
    std::optional<std::string> buttonTitle;
    bool all = false;
};

/// The body's options; a body that can't be read counts as empty.
DismissBody decodeDismissBody(const api::ApiRequest& request) {
    try {
        const auto reader = api::JsonBodyReader::parse(request.body);
        return {reader.getOptional<std::int64_t>("window_id"), reader.getOptional<std::int64_t>("button_index"),
                reader.getOptional<std::string>("button_title"), reader.getOptional<bool>("all").value_or(false)};
    } catch (const std::exception&) {
        return {};
    }
}

QAbstractButton* chooseButton(const std::vector<QAbstractButton*>& buttons, const DismissBody& body) {
    if (body.buttonTitle && !body.buttonTitle->empty()) {
        const QString wanted = QString::fromStdString(*body.buttonTitle).toLower();
        for (QAbstractButton* b : buttons)
            if (b->text().toLower() == wanted) return b;
        for (QAbstractButton* b : buttons)
            if (b->text().toLower().contains(wanted)) return b;
        return nullptr;
    }
    if (!body.buttonIndex) return buttons.empty() ? nullptr : buttons.front();
    if (*body.buttonIndex < 0 || *body.buttonIndex >= static_cast<std::int64_t>(buttons.size())) return nullptr;
    return buttons[static_cast<std::size_t>(*body.buttonIndex)];
}

json dismissPopups(RemoteWindow& remote, const DismissBody& body) {
    const std::vector<Popup> popups = visiblePopups(remote);
    if (popups.empty())
        return {{"dismissed", 0}, {"remaining", 0}, {"actions", json::array()}, {"error", "no alert visible"}};
    std::vector<std::uint64_t> targets;
    for (const Popup& p : popups) {
        const std::uint64_t number = windowNumber(p.window);
        if (body.all || (!body.windowId && targets.empty()) ||
            (body.windowId && static_cast<std::int64_t>(number) == *body.windowId))
            targets.push_back(number);
    }
    if (targets.empty())
        return {{"dismissed", 0},
                {"remaining", popups.size()},
                {"actions", json::array()},
                {"error", "no alert with window_id=" + std::to_string(*body.windowId)}};
    json actions = json::array();
    int dismissed = 0;
    for (const std::uint64_t number : targets) {
        QWidget* window = windowWithNumber(number);
        if (!window) {
            actions.push_back({{"window_id", number}, {"error", "window disappeared"}});
            continue;
        }
        const auto buttons = enabledButtons(window);
        QAbstractButton* button = chooseButton(buttons, body);
        if (!button) {
            actions.push_back(
                {{"window_id", number}, {"error", "button not found"}, {"available_buttons", buttonTitles(window)}});
            continue;
        }
        const std::string title = button->text().toStdString();
        button->click();
        actions.push_back({{"window_id", number}, {"clicked_button", title}});
        ++dismissed;
    }
    return {{"dismissed", dismissed}, {"remaining", visiblePopups(remote).size()}, {"actions", actions}};
}

// --- The document view ----------------------------------------------------------

/// The main window; without one the first visible window that is no dialog or tool window.
QWidget* probeWindow(RemoteWindow& remote) {
    if (QWidget* main = remote.views.mainWindow()) return main;
    for (QWidget* w : applicationWindows())
        if (w->isVisible() && !isPanel(w)) return w;
    return nullptr;
}

template <class View> View* firstOf(QWidget* root) {
    for (QWidget* w : widgetTree(root))
        if (auto* view = qobject_cast<View*>(w)) return view;
    return nullptr;
}

QPointF clipOrigin(const QAbstractScrollArea* scroll) {
    return QPointF(scroll->horizontalScrollBar()->value(), scroll->verticalScrollBar()->value());
}

QRectF clipBounds(const QAbstractScrollArea* scroll) {
    return QRectF(clipOrigin(scroll), QSizeF(scroll->viewport()->size()));
}

QRectF documentFrame(const QAbstractScrollArea* scroll) {
    const auto* area = qobject_cast<const QScrollArea*>(scroll);
    return area && area->widget() ? QRectF(area->widget()->geometry()) : QRectF();
}

std::string wholeNumbers(const QRectF& r) {
    const auto n = [](double v) { return std::to_string(static_cast<long long>(v)); };
    return n(r.x()) + "," + n(r.y()) + "," + n(r.width()) + "," + n(r.height());
}

void appendTreeLines(QWidget* view, int depth, std::vector<std::string>& lines) {
    std::string line(static_cast<std::size_t>(depth) * 2, ' ');
    line += className(view) + " (" + std::to_string(static_cast<long long>(view->width())) + "x" +
            std::to_string(static_cast<long long>(view->height())) + ")";
    const Qt::ContextMenuPolicy menu = view->contextMenuPolicy();
    if (menu == Qt::CustomContextMenu || (menu == Qt::ActionsContextMenu && !view->actions().isEmpty()))
        line += " [MENU]";
    if (view->isHidden()) line += " [HIDDEN]";
    if (const auto* scroll = qobject_cast<const QAbstractScrollArea*>(view))
        line += " clipBounds=(" + wholeNumbers(clipBounds(scroll)) + ") docFrame=(" +
                wholeNumbers(documentFrame(scroll)) + ")";
    lines.push_back(std::move(line));
    for (QObject* child : view->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow()) appendTreeLines(w, depth + 1, lines);
}

std::vector<QWidget*> childWidgets(QWidget* view) {
    std::vector<QWidget*> children;
    for (QObject* child : view->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow()) children.push_back(w);
    return children;
}

json viewHierarchyReport(RemoteWindow& remote) {
    QWidget* window = probeWindow(remote);
    if (!window) return {{"error", "no window"}};
    json report;
    report["window_title"] = window->windowTitle().toStdString();
    report["window_frame"] = rectText(window->frameGeometry());
    std::vector<std::string> lines;
    appendTreeLines(window, 0, lines);
    report["full_tree"] = lines;
    if (auto* canvas = firstOf<DocumentCanvasView>(window)) {
        // Qt draws no layers: the canvas's child widgets are what lies over the page.
        const std::vector<QWidget*> layers = childWidgets(canvas);
        report["canvas_frame"] = rectObject(canvas->geometry());
        report["canvas_bounds"] = rectObject(canvas->rect());
        report["canvas_sublayer_count"] = layers.size();
        report["canvas_layer_position"] = pointObject(QRectF(canvas->geometry()).center());
        report["canvas_layer_bounds"] = rectObject(canvas->rect());
        if (QWidget* parent = canvas->parentWidget()) {
            report["flippedView_frame"] = rectObject(parent->geometry());
            report["flippedView_bounds"] = rectObject(parent->rect());
        }
        if (!layers.empty()) {
            json list = json::array();
            for (QWidget* layer : layers)
                list.push_back({{"class", className(layer)},
                                {"frame", rectObject(layer->geometry())},
                                {"position", pointObject(QRectF(layer->geometry()).center())},
                                {"anchorPoint", pointObject(QPointF(0.5, 0.5))},
                                {"isHidden", layer->isHidden()},
                                {"name", layer->objectName().isEmpty() ? "nil" : layer->objectName().toStdString()}});
            report["canvas_sublayers"] = list;
        }
    }
    json scrolls = json::array();
    for (QWidget* w : widgetTree(window)) {
        const auto* scroll = qobject_cast<const QAbstractScrollArea*>(w);
        if (!scroll) continue;
        const QRectF clip = clipBounds(scroll);
        const QRectF doc = documentFrame(scroll);
        scrolls.push_back({{"class", className(scroll)},
                           {"clipView_class", className(scroll->viewport())},
                           {"clipBounds_origin", pointObject(clip.topLeft())},
                           {"clipBounds_size", sizeObject(clip.size())},
                           {"docFrame_origin", pointObject(doc.topLeft())},
                           {"docFrame_size", sizeObject(doc.size())},
                           {"frame_size", sizeObject(QSizeF(scroll->size()))},
                           {"isHidden", scroll->isHidden()}});
    }
    report["all_scroll_views"] = scrolls;
    return report;
}

// --- The right-click test ---------------------------------------------------------

/// What the steps of one right-click test hand on.
struct ClickRun {
    json report;
    QPointer<QWidget> window;
    QPointer<PannableScrollArea> scroll;
    QPointF windowPoint;
    QPointF screenPoint;
    QPointer<QWidget> popupBefore;
    bool ready = false;
};

/// Writes `png` as `fileName` in the private temporary folder; its path, or
/// nothing when it couldn't be written.
std::optional<std::string> writePicture(const QByteArray& png, const std::string& fileName) {
    try {
        const auto path = platform::paths::privateTempDir() / fileName;
        ula::replaceFile(path, std::string_view(png.constData(), static_cast<std::size_t>(png.size())));
        return path.string();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void postMouse(QWidget* window, QEvent::Type type, const QPointF& at, const QPointF& global) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton;
    if (QWindow* handle = window->windowHandle())
        QCoreApplication::postEvent(handle,
                                    new QMouseEvent(type, at, at, global, Qt::RightButton, held, Qt::NoModifier));
}

ClickRun pressRightButton(RemoteWindow& remote) {
    ClickRun run;
    QWidget* window = probeWindow(remote);
    if (!window) {
        run.report = {{"error", "no window"}};
        return run;
    }
    auto* scroll = firstOf<PannableScrollArea>(window);
    if (!scroll) {
        run.report = {{"error", "no PannableNSScrollView"}};
        return run;
    }
    run.window = window;
    run.scroll = scroll;
    run.report["before_origin"] = pointObject(clipOrigin(scroll));
    const QPixmap before = window->grab();
    if (!before.isNull()) {
        run.report["before_screenshot_size"] = {{"w", before.width()}, {"h", before.height()}};
        if (const auto png = pngOf(before))
            if (const auto path = writePicture(*png, "rightclick-before.png"))
                run.report["before_screenshot_path"] = *path;
    }
    run.windowPoint = QPointF(scroll->mapTo(window, QPoint(scroll->width() / 2, scroll->height() / 2)));
    run.screenPoint = QPointF(window->mapToGlobal(run.windowPoint.toPoint()));
    run.report["click_point_screen"] = pointObject(run.screenPoint);
    run.popupBefore = QApplication::activePopupWidget();
    postMouse(window, QEvent::MouseButtonPress, run.windowPoint, run.screenPoint);
    run.ready = true;
    return run;
}

void finishClick(ClickRun& run) {
    if (!run.window || !run.scroll) {
        run.report["error"] = "no window";
        return;
    }
    const QPointF before(run.report["before_origin"]["x"].get<double>(),
                         run.report["before_origin"]["y"].get<double>());
    const QPointF after = clipOrigin(run.scroll);
    run.report["after_origin"] = pointObject(after);
    run.report["origin_changed"] = after != before;
    run.report["delta"] = pointObject(after - before);
    if (const auto png = windowPng(run.window))
        if (const auto path = writePicture(*png, "rightclick-after.png")) run.report["after_screenshot_path"] = *path;
    // The context menu the click opened is closed again: a probe leaves no popup behind.
    QWidget* popup = QApplication::activePopupWidget();
    if (popup && popup != run.popupBefore) popup->close();
    QWidget* hit = run.window->childAt(run.windowPoint.toPoint());
    run.report["hit_test_view"] = name(hit);
    json chain = json::array();
    for (QWidget* w = hit; w && chain.size() < 16; w = w->parentWidget()) chain.push_back(className(w));
    run.report["responder_chain"] = chain;
}

// --- The right-click watch ----------------------------------------------------------

std::string eventName(const QEvent* event) {
    if (event->type() == QEvent::Wheel) return "scrollWheel";
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    const bool down = event->type() != QEvent::MouseButtonRelease;
    switch (mouse->button()) {
    case Qt::LeftButton: return down ? "leftMouseDown" : "leftMouseUp";
    case Qt::RightButton: return down ? "rightMouseDown" : "rightMouseUp";
    default: return down ? "otherMouseDown" : "otherMouseUp";
    }
}

class WatchRecorder : public QObject {
public:
    WatchRecorder(std::weak_ptr<WindowProbes::Watch> watch, QWidget* window, PannableScrollArea* scroll,
                  QObject* parent)
        : QObject(parent), watch(std::move(watch)), window(window), scroll(scroll), start(clipOrigin(scroll)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
            type == QEvent::MouseButtonDblClick || type == QEvent::Wheel)
            record(event);
        return QObject::eventFilter(watched, event);
    }

private:
    void record(const QEvent* event) {
        const auto state = watch.lock();
        if (!state || !window || !scroll) return;
        const QPointF at = event->type() == QEvent::Wheel ? static_cast<const QWheelEvent*>(event)->position()
                                                          : static_cast<const QMouseEvent*>(event)->position();
        QWidget* hit = window->childAt(at.toPoint());
        if (!hit && window->rect().contains(at.toPoint())) hit = window;
        const QPointF now = clipOrigin(scroll);
        const json entry = {{"event", eventName(event)},
                            {"location_in_window", pointObject(at)},
                            {"hit_view", name(hit)},
                            {"scrollOrigin_at_event", pointObject(now)},
                            {"origin_changed_from_start", now != start}};
        if (state->result) {
            json& events = (*state->result)["events"];
            if (!events.is_array()) events = json::array();
            events.push_back(entry);
            (*state->result)["final_origin"] = pointObject(now);
            (*state->result)["final_origin_changed"] = now != start;
        } else {
            state->result = json{{"before_origin", pointObject(start)}, {"events", json::array({entry})}};
        }
        QTimer::singleShot(100, this, [this] {
            const auto s = watch.lock();
            if (!s || !s->result || !scroll) return;
            const QPointF later = clipOrigin(scroll);
            (*s->result)["delayed_origin_100ms"] = pointObject(later);
            (*s->result)["delayed_changed"] = later != start;
        });
        QTimer::singleShot(500, this, [this] {
            const auto s = watch.lock();
            if (!s || !s->result || !scroll) return;
            (*s->result)["delayed_origin_500ms"] = pointObject(clipOrigin(scroll));
        });
    }

    std::weak_ptr<WindowProbes::Watch> watch;
    QPointer<QWidget> window;
    QPointer<PannableScrollArea> scroll;
    QPointF start;
};

} // namespace

WindowProbes::WindowProbes(std::shared_ptr<const RemoteWindowAccess> access)
    : access(std::move(access)), watch(std::make_shared<Watch>()) {}

api::ApiResponse WindowProbes::alerts() const {
    const auto list = access->onMain([](RemoteWindow& remote) {
        json alerts = json::array();
        for (const Popup& p : visiblePopups(remote)) alerts.push_back(describePopup(p));
        return alerts;
    });
    if (!list) return NavigationHandler::windowUnavailable();
    return debugJson({{"count", list->size()}, {"alerts", *list}});
}

api::ApiResponse WindowProbes::dismissAlerts(const api::ApiRequest& request) const {
    const DismissBody body = decodeDismissBody(request);
    const auto result = access->onMain([body](RemoteWindow& remote) { return dismissPopups(remote, body); });
    if (!result) return NavigationHandler::windowUnavailable();
    return debugJson(*result);
}

api::ApiResponse WindowProbes::viewHierarchy() const {
    const auto report = access->onMain([](RemoteWindow& remote) { return viewHierarchyReport(remote); });
    if (!report) return NavigationHandler::windowUnavailable();
    return debugJson(*report);
}

api::ApiResponse WindowProbes::rightClickTest() const {
    // Shared with the steps: a step that outlives its request keeps what it uses.
    auto run = access->onMain([](RemoteWindow& remote) { return std::make_shared<ClickRun>(pressRightButton(remote)); });
    if (!run) return NavigationHandler::windowUnavailable();
    const std::shared_ptr<ClickRun> click = *run;
    if (!click->ready) return debugJson(click->report);
    // The button is held for 50 ms, and the view gets 300 ms to react to the
    // release; the waits happen here, the main thread keeps running.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!access->onMain([click](RemoteWindow&) {
            if (click->window)
                postMouse(click->window, QEvent::MouseButtonRelease, click->windowPoint, click->screenPoint);
            return true;
        }))
        return NavigationHandler::windowUnavailable();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto report = access->onMain([click](RemoteWindow&) {
        finishClick(*click);
        return click->report;
    });
    if (!report) return NavigationHandler::windowUnavailable();
    return debugJson(*report);
}

api::ApiResponse WindowProbes::startRightClickWatch() const {
    const bool done = access
                          ->onMain([state = watch](RemoteWindow& remote) {
                              delete state->recorder.data();
                              state->result.reset();
                              QWidget* window = probeWindow(remote);
                              auto* scroll = window ? firstOf<PannableScrollArea>(window) : nullptr;
                              if (!scroll) return true;
                              QObject* target = window->windowHandle();
                              if (!target) target = window;
                              auto* recorder = new WatchRecorder(state, window, scroll, target);
                              target->installEventFilter(recorder);
                              state->recorder = recorder;
                              return true;
                          })
                          .has_value();
    if (!done) return NavigationHandler::windowUnavailable();
    return api::ApiResponse::json(
        200, {{"status", "watching"}, {"message", "Right-click on the document, then GET this endpoint to see results"}});
}

api::ApiResponse WindowProbes::rightClickWatchReport() const {
    const auto report = access->onMain([state = watch](RemoteWindow& remote) {
        json report = state->result ? *state->result : json{{"status", "no events captured yet"}};
        if (QWidget* window = probeWindow(remote))
            if (auto* scroll = firstOf<PannableScrollArea>(window)) report["current_origin_now"] = pointObject(clipOrigin(scroll));
        return report;
    });
    if (!report) return NavigationHandler::windowUnavailable();
    return debugJson(*report);
}

void registerProbeRoutes(api::ApiRouter& router, std::shared_ptr<WindowProbes> probes) {
    using M = api::HttpMethod;
    using R = api::ApiRequest;
    router.add(M::get, "/api/v1/alerts", [probes](const R&) { return probes->alerts(); });
    router.add(M::post, "/api/v1/alerts/dismiss", [probes](const R& r) { return probes->dismissAlerts(r); }).body =
        api::RouteBody::inMemory();
    router.add(M::get, "/api/v1/debug/view-hierarchy", [probes](const R&) { return probes->viewHierarchy(); });
    router.add(M::post, "/api/v1/debug/right-click-test", [probes](const R&) { return probes->rightClickTest(); });
    router.add(M::post, "/api/v1/debug/watch-right-click",
               [probes](const R&) { return probes->startRightClickWatch(); });
    router.add(M::get, "/api/v1/debug/watch-right-click",
               [probes](const R&) { return probes->rightClickWatchReport(); });
}

} // namespace trovix::app::remote
