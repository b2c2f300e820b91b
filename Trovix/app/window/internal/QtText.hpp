#pragma once
// The engine's texts (UTF-8 std::string) as Qt texts, for the window layer.
// Private to window/.

#include <QString>

#include <string>

namespace trovix::app::window::internal {

inline QString q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace trovix::app::window::internal
