/*
 * Runs a LAN request through its checks in order and stops at the first failure, so the path and
 * disk answers go only to a sender whose code was valid.
 */
#include "Trovix/mobile/internal/LanRequestCheck.hpp"

#include "Trovix/mobile/internal/SharedFolderDirectory.hpp"

namespace trovix::mobile::detail {

LanRequestVerdict checkLanRequest(const LanTransferRequest& request, const LanFolderMap& folders,
                                  const LanNonce& nonce,
                                  const std::function<bool(const std::filesystem::path&, std::uint64_t)>& hasRoom) {
    const auto refused = [](const char* reason) { return LanRequestVerdict{reason, nullptr, {}}; };
    if (request.version != 1) return refused("version");
    const auto folder = folders.find(request.identity);
    // An unknown identity and a wrong code give the same reason, so the reply doesn't tell which
    // folders exist.
    if (folder == folders.end() || !lanCodeIsValid(folder->second.key, nonce, request)) return refused("unauthorized");
    auto relativePath = sanitizedRelativePath(request.path);
    // A name the file system can't hold is refused now, not after the phone sent every byte.
    const auto components = relativePath ? sharedFolderComponents(*relativePath) : std::nullopt;
    if (!components || SharedFolderDirectory::namesProblem(folder->second.rootFolderUrl, *components))
        return refused("path");
    if (!hasRoom(folder->second.rootFolderUrl, request.size)) return refused("disk full");
    // The verdict points into `folders`, so it must not outlive that map's entry.
    return LanRequestVerdict{std::nullopt, &folder->second, std::move(*relativePath)};
}

} // namespace trovix::mobile::detail
