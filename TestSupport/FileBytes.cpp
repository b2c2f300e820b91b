// FileBytes — see FileBytes.hpp.
#include "TestSupport/FileBytes.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace testsupport {

std::string fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that could not be opened reads as end of input at once, so the result is an empty
    // string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFileBytes(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so a read that
    // follows finds the bytes.
    std::ofstream(file, std::ios::binary) << bytes;
}

std::vector<std::filesystem::path> damagedCopies(const std::filesystem::path& file) {
    std::vector<std::filesystem::path> copies;
    const std::string prefix = file.filename().string() + ".corrupt-";
    // Passing an error code makes a missing folder give an empty list instead of an exception.
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), missing))
        if (entry.path().filename().string().starts_with(prefix)) copies.push_back(entry.path());
    std::sort(copies.begin(), copies.end()); // the UTC time, then "-2", "-3", ... within one second
    return copies;
}

} // namespace testsupport
