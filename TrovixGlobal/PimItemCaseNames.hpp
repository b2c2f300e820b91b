#pragma once
// The case names of a document row's kind and processing state ("file",
// "notProcessed", ...), as logs and the local API's window replies write them.

#include "TrovixGlobal/PimItem.hpp"

#include <string_view>

namespace trovix {

std::string_view caseName(PimItemTypes type);
std::string_view caseName(PimItemProcessingStates state);

} // namespace trovix
