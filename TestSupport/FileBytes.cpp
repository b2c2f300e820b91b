// FileBytes — see FileBytes.hpp.
#include "TestSupport/FileBytes.hpp"

#include <fstream>
#include <iterator>

namespace testsupport {

std::string fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFileBytes(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

} // namespace testsupport
