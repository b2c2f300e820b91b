#include "TestSupport/SourceTree.hpp"

namespace testsupport {

// The path comes in as a definition of this file alone, so that no other
// object's compile command names the checkout: the compiler cache then serves
// every other test object to a clone in another folder.
std::filesystem::path sourceTree() { return TROVIX_SOURCE_DIR; }

} // namespace testsupport
