#pragma once
// The English texts of the localisation keys the shell shows (alerts, window
// titles). A key without a text here is shown as it stands, as the lookup of
// a missing entry does.

#include <string>
#include <string_view>

namespace trovix::app {

std::string text(std::string_view key);

} // namespace trovix::app
