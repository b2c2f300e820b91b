/*
 * Offers a rule's candidates to a claim in order until one is accepted, the bound is reached or
 * the claim fails with an error other than EEXIST.
 */
#include "Platform/FreeName.hpp"

#include "Platform/DirectoryHandles.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace platform {

std::string FreeName::failure() const {
    if (error == EEXIST) return "no free name among the first " + std::to_string(attempts);
    return errorText(error);
}

FreeName claimFreeName(const NameRule& rule, unsigned bound, const NameClaim& claim) {
    FreeName found;
    // With a bound of 0 the loop never runs, and this makes the result a failure.
    found.error = EEXIST;
    while (found.attempts < bound) {
        std::string candidate = rule(found.attempts++);
        found.error = claim(candidate);
        if (found.error == 0) {
            found.name = std::move(candidate);
            return found;
        }
        if (found.error != EEXIST) return found;
    }
    return found;
}

int nothingAt(const std::filesystem::path& path) {
    struct stat status {};
    // lstat() sees a dangling link itself, where stat() would report ENOENT.
    if (::lstat(path.c_str(), &status) == 0) return EEXIST;
    return errno == ENOENT ? 0 : errno;
}

} // namespace platform
