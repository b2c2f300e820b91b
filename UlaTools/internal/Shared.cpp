/*
 * Writes flushed output lines, converts clock instants for ICU and decodes single base64
 * characters, each function working without the others.
 */
#include "UlaTools/internal/Shared.hpp"

#include <chrono>
#include <cstdio>

namespace ula::internal {

void printLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

UDate toUDate(platform::WallTime t) {
    // Counting whole microseconds before the division keeps the fraction: 1500 microseconds give
    // 1.5.
    return static_cast<UDate>(std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count()) /
           1000.0;
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace ula::internal
