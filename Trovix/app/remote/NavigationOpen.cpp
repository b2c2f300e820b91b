// Open, reveal and the window screenshot: a file named by path or by a
// document of the shown list, shown in the file manager or opened with its
// default application; a PNG picture of one of the application's windows.
#include "Trovix/app/remote/NavigationHandler.hpp"

#include "Trovix/api/documents/ApiDocumentLookup.hpp"
#include "Trovix/api/server/JsonBodyReader.hpp"
#include "Trovix/app/window/MainWindow.hpp"
#include "Trovix/app/window/WidgetShellViews.hpp"
#include "Trovix/models/sidebar/SidebarItem.hpp"
#include "Trovix/app/remote/WindowProbesToolkit.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <variant>

namespace trovix::app::remote {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view badOpenBody = "Expected JSON with 'document_id' or 'file_path'";

struct OpenRequest {
    std::optional<std::string> documentId;
    std::optional<std::string> filePath;
};

std::optional<OpenRequest> decodeOpenRequest(const api::ApiRequest& request) {
    try {
        const auto reader = api::JsonBodyReader::parse(request.body);
        return OpenRequest{reader.getOptional<std::string>("document_id"),
                           reader.getOptional<std::string>("file_path")};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

/// The file a request names, decided on the main thread.
struct OpenTarget {
    fs::path file;
    std::string shownName; ///< the path as given, or the document's file name
    /// The searchable folders, for the check of a file to open.
    std::vector<fs::path> folders;
};

/// The file of `request` in `window`, or the failure message.
std::variant<OpenTarget, std::string> decideTarget(RemoteWindow& window, const OpenRequest& request) {
    OpenTarget target;
    for (const auto& item : window.gs.sidebarItemsSearch())
        if (item.pimItem) target.folders.emplace_back(item.pimItem->urlString());
    if (request.filePath) {
        target.file = *request.filePath;
        target.shownName = *request.filePath;
        return target;
    }
    const std::string id = request.documentId.value_or("");
    const auto hash = id.empty() ? std::nullopt : api::ApiDocumentLookup::readIdentifier(id);
    if (!hash) return std::string("Provide 'document_id' or 'file_path'");
    for (const PimItem& item : currentList(window).items) {
        if (item.combinedHash() != *hash) continue;
        target.file = item.url();
        target.shownName = item.fileName();
        return target;
    }
    return "Document " + id + " not found in current list";
}

/// Where `file` really lies (symbolic links resolved) when that is a regular
/// file inside one of `folders` (resolved too); nothing otherwise.
std::optional<fs::path> realFileInSearchableFolder(const fs::path& file, const std::vector<fs::path>& folders) {
    std::error_code error;
    const fs::path real = fs::canonical(file, error);
    if (error || !fs::is_regular_file(real, error)) return std::nullopt;
    for (const fs::path& folder : folders) {
        const fs::path root = fs::canonical(folder, error);
        if (error) continue;
        const auto [rootEnd, fileAt] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
        if (rootEnd == root.end() && fileAt != real.end()) return real;
    }
    return std::nullopt;
}

api::ApiResponse answer(bool ok, const std::string& message) {
    if (!ok) return api::ApiResponse::error(400, "bad_request", message);
    return api::ApiResponse::json(200, {{"message", message}});
}

/// The application's windows that a person sees as its normal windows:
/// visible, titled, not a tool window and not kept above the others.
std::vector<QWidget*> normalWindows() {
    std::vector<QWidget*> windows;
    for (QWidget* w : applicationWindows()) {
        const Qt::WindowType type = w->windowType();
        if (w->isVisible() && (type == Qt::Window || type == Qt::Dialog) &&
            !(w->windowFlags() & (Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)))
            windows.push_back(w);
    }
    return windows;
}

QWidget* chooseWindow(RemoteWindow& remote, const std::string& selector) {
    QWidget* main = remote.views.mainWindow();
    if (selector == "settings") {
        for (QWidget* w : applicationWindows()) {
            const QString identifier = w->objectName().toLower();
            if (w->isVisible() && (identifier.contains("settings") || identifier.contains("preferences")))
                return w;
        }
        for (QWidget* w : normalWindows())
            if (w != main) return w;
        return nullptr;
    }
    if (selector == "key") return QApplication::activeWindow();
    if (main) return main;
    for (QWidget* w : applicationWindows())
        if (w->isVisible()) return w;
    return nullptr;
}

/// Every normal window drawn at its place in one picture spanning them all.
std::optional<QByteArray> allWindowsPng() {
    const std::vector<QWidget*> windows = normalWindows();
    if (windows.empty()) return std::nullopt;
    QRect area;
    for (QWidget* w : windows) area = area.united(w->frameGeometry());
    QPixmap canvas(area.size());
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        for (QWidget* w : windows) painter.drawPixmap(w->geometry().topLeft() - area.topLeft(), w->grab());
    }
    return pngOf(canvas);
}

/// The file a request names, or the answer that ends the request.
std::variant<OpenTarget, api::ApiResponse> resolveOpenTarget(const RemoteWindowAccess& access,
                                                              const api::ApiRequest& request) {
    const auto body = decodeOpenRequest(request);
    if (!body) return api::ApiResponse::error(400, "bad_request", badOpenBody);
    auto decided = access.onMain([request = *body](RemoteWindow& window) { return decideTarget(window, request); });
    if (!decided) return NavigationHandler::windowUnavailable();
    if (const auto* failure = std::get_if<std::string>(&*decided)) return answer(false, *failure);
    return std::get<OpenTarget>(std::move(*decided));
}

} // namespace

api::ApiResponse NavigationHandler::openInFinder(const api::ApiRequest& request) const {
    auto resolved = resolveOpenTarget(*access, request);
    if (auto* done = std::get_if<api::ApiResponse>(&resolved)) return std::move(*done);
    const auto& target = std::get<OpenTarget>(resolved);
    // Waits for the file manager's answer: on this thread, not the main one.
    ula::revealInFinder(target.file);
    return answer(true, "Revealed in the file manager: " + target.shownName);
}

api::ApiResponse NavigationHandler::openExternal(const api::ApiRequest& request) const {
    auto resolved = resolveOpenTarget(*access, request);
    if (auto* done = std::get_if<api::ApiResponse>(&resolved)) return std::move(*done);
    const auto& target = std::get<OpenTarget>(resolved);
    // Opening runs whatever application the file's type names, so only a file
    // that really lies in a searchable folder is opened, however it is named:
    // a path from the request, or a listed document, whose name in its folder
    // may be a link to anywhere. The opener gets the resolved location.
    const auto real = realFileInSearchableFolder(target.file, target.folders);
    if (!real) return answer(false, "Not a file in a searchable folder: " + target.shownName);
    const bool opened = ula::openWithDefaultApplication(real->string());
    return answer(opened, (opened ? "Opened: " : "Failed to open: ") + target.shownName);
}

api::ApiResponse NavigationHandler::screenshot(const api::ApiRequest& request) const {
    const auto selector = request.queryParameters.find("window");
    const std::string wanted = selector == request.queryParameters.end() ? "main" : selector->second;
    const auto png = access->onMain([wanted](RemoteWindow& window) -> std::optional<QByteArray> {
        if (wanted == "all") return allWindowsPng();
        QWidget* chosen = chooseWindow(window, wanted);
        if (!chosen) return std::nullopt;
        return windowPng(chosen);
    });
    if (!png) return windowUnavailable();
    if (!*png) return api::ApiResponse::error(500, "internal_error", "Failed to capture window screenshot");
    api::ApiResponse response;
    response.statusCode = 200;
    response.headers["Content-Type"] = "image/png";
    response.body = std::string((*png)->constData(), static_cast<std::size_t>((*png)->size()));
    return response;
}

} // namespace trovix::app::remote
