/*
 * Decides whether a path lies inside a folder by resolving both to link-free absolute paths and
 * comparing them component by component. resolvedPath does the file system work for paths that may
 * not exist yet, and startsWithComponents compares the results. Where a file or folder can be
 * opened, the opened descriptor's real path is judged instead of the text used to reach it.
 */
#include "Platform/PathContainment.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <deque>

namespace fs = std::filesystem;

namespace platform {

std::optional<fs::path> resolvedPath(const fs::path& path) {
    if (path.native().find('\0') != std::string::npos) return std::nullopt;
    std::error_code ec;
    fs::path existing = fs::absolute(path, ec);
    if (ec) return std::nullopt;

    // Walk up to the deepest part that exists; what lies below it is made later.
    std::deque<fs::path> rest;
    // For /data/new/a.txt with only /data present, the walk stops at /data and rest holds "new",
    // "a.txt"; pushing at the front keeps them in path order.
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
        // A trailing separator leaves an empty last name, which appending would turn back into a
        // trailing separator.
        if (name.empty() || name == ".") continue;
        if (name == "..") return std::nullopt;
        resolved /= name;
    }
    return resolved;
}

bool isWithin(const fs::path& path, const fs::path& root) {
    const auto inner = resolvedPath(path);
    const auto outer = resolvedPath(root);
    return inner && outer && startsWithComponents(*inner, *outer);
}

UniqueFd openInside(const fs::path& path, const fs::path& root, int flags) {
    if (path.native().find('\0') != std::string::npos) {
        errno = EINVAL;
        return UniqueFd();
    }
    UniqueFd file(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return file;
    // Asks where the descriptor lies instead of resolving the path again, so swapping a link in
    // after the open doesn't change what is judged.
    const auto location = realPathOf(file.get());
    const auto outer = resolvedPath(root);
    if (!location || !outer || !startsWithComponents(*location, *outer)) {
        errno = EXDEV;
        return UniqueFd();
    }
    return file;
}

AllowedRoot rootAtItsPath(fs::path path) {
    // The lambda needs its own copy, because the next line moves path into the root.
    auto open = [path] { return openDirectoryItself(path); };
    return {std::move(path), std::move(open)};
}

bool OpenedPlace::leadsIntoHiddenName() const {
    return std::any_of(names.begin(), names.end(), [](const std::string& name) { return name.starts_with('.'); });
}

fs::path OpenedPlace::below() const {
    fs::path joined;
    for (const auto& name : names) joined /= name;
    return joined;
}

std::optional<OpenedPlace> placeInOpenedRoots(const fs::path& path, const std::vector<AllowedRoot>& roots) {
    const auto resolved = resolvedPath(path);
    if (!resolved) return std::nullopt;
    for (const auto& root : roots) {
        // Where the folder opened as the chosen one lies, not what its path
        // leads to: while a link stands at the root's path the path leads
        // out, and the folder opened (if any) is elsewhere.
        UniqueFd opened = root.open ? root.open() : UniqueFd();
        const auto location = opened ? realPathOf(opened.get()) : std::nullopt;
        if (!location || !startsWithComponents(*resolved, *location)) continue;
        OpenedPlace place{std::move(opened), root.path, {}};
        // With the root at /home/u and the path at /home/u/a/b the names are "a" and "b". The root
        // itself gives ".", which is dropped, so names stays empty.
        for (const auto& part : resolved->lexically_relative(*location))
            if (!part.empty() && part != ".") place.names.push_back(part.string());
        return place;
    }
    return std::nullopt;
}

bool startsWithComponents(const fs::path& path, const fs::path& root) {
    auto part = path.begin();
    for (auto rootPart = root.begin(); rootPart != root.end(); ++rootPart, ++part) {
        if (rootPart->empty()) continue; // a trailing separator
        // Whole components are compared, so /data/ab is not inside /data/a. A path that ends
        // before root does is outside it.
        if (part == path.end() || *part != *rootPart) return false;
    }
    return true;
}

} // namespace platform
