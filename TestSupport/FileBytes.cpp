// FileBytes — see FileBytes.hpp.
#include "TestSupport/FileBytes.hpp"

#include <fstream>
#include <iterator>

namespace testsupport {

std::string fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace testsupport
