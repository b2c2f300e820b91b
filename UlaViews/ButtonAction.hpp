#pragma once
// The action of a button of the view kits. A button is never made without
// one: an empty action is refused as the button is made, so no click can
// call an empty function (which ends the program). Header only.

#include <functional>
#include <stdexcept>
#include <string>

namespace ula::views {

/// `action`, when it is set; std::invalid_argument naming `button` when it is empty.
inline std::function<void()> requireAction(std::function<void()> action, const char* button) {
    if (!action) throw std::invalid_argument(std::string(button) + " made without an action");
    return action;
}

} // namespace ula::views
