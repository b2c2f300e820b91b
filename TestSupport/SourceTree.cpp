#include "TestSupport/SourceTree.hpp"

namespace testsupport {

// The paths come in as definitions of this file alone, so that no other
// object's compile command names the checkout: the compiler cache then serves
// every other test object to a clone in another folder.
std::filesystem::path sourceTree() { return TROVIX_SOURCE_DIR; }

std::filesystem::path trovixProgram() { return TROVIX_PROGRAM; }

std::filesystem::path trovixMcpProgram() { return TROVIX_MCP_PROGRAM; }

} // namespace testsupport
