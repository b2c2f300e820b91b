#include "Platform/PathContainment.hpp"

#include <algorithm>
#include <deque>

namespace fs = std::filesystem;

namespace platform {

std::optional<fs::path> resolvedPath(const fs::path& path) {
    std::error_code ec;
    fs::path existing = fs::absolute(path, ec);
    if (ec) return std::nullopt;

    // Walk up to the deepest part that exists; what lies below it is made later.
    std::deque<fs::path> rest;
    for (;;) {
        const auto status = fs::symlink_status(existing, ec);
        if (fs::exists(status)) {
            if (fs::is_symlink(status) && !fs::exists(existing, ec)) return std::nullopt; // dangling link
            break;
        }
        if (existing == existing.root_path()) return std::nullopt;
        rest.push_front(existing.filename());
        existing = existing.parent_path();
    }

    fs::path resolved = fs::canonical(existing, ec);
    if (ec) return std::nullopt;
    for (const fs::path& name : rest) {
        if (name.empty() || name == ".") continue;
        if (name == "..") return std::nullopt;
        resolved /= name;
    }
    return resolved;
}

bool isWithin(const fs::path& path, const fs::path& root) {
    const auto inner = resolvedPath(path);
    const auto outer = resolvedPath(root);
    if (!inner || !outer) return false;
    auto innerPart = inner->begin();
    for (auto outerPart = outer->begin(); outerPart != outer->end(); ++outerPart, ++innerPart) {
        if (outerPart->empty()) continue; // a trailing separator
        if (innerPart == inner->end() || *innerPart != *outerPart) return false;
    }
    return true;
}

} // namespace platform
