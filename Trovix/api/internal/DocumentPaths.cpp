#include "Trovix/api/internal/DocumentPaths.hpp"

#include "Trovix/api/internal/DecimalText.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <filesystem>

namespace fs = std::filesystem;

namespace trovix::api {

std::string normalizedPath(std::string_view text) {
    fs::path path(text);
    if (path.is_relative()) {
        std::error_code ec;
        path = fs::current_path(ec) / path;
    }
    std::string normal = path.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return ula::composedIfUtf8(normal);
}

std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "";
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string lowercasedPathExtension(std::string_view path) {
    const std::string name = lastPathComponent(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return ula::lowercased(name.substr(dot + 1));
}

std::optional<std::int64_t> queryNumber(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return signedDecimal(*value);
}

} // namespace trovix::api
