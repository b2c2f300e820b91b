#pragma once
// LanRequestCheck — the checks of a LAN transfer request before "ready"
// (LanTransferReceiver's session), private to the mobile module. In the
// order of the refusal reasons of LanTransferProtocol.hpp:
//   "version"       the version is not 1
//   "unauthorized"  no folder has the identity, or the code is not the HMAC
//                   of the request under its key on this connection's challenge
//   "path"          the path is no plain relative path (sanitizedRelativePath,
//                   sharedFolderComponents), or a name of it is longer than the
//                   shared folder's file system holds
//   "disk full"     the file and the reserve don't fit on the folder's volume
// Nothing is created or opened; a request that passes names its folder and
// the relative path to store at. Pure but for the file system's name limit
// and the free space; any thread.

#include "Trovix/mobile/LanTransferProtocol.hpp"
#include "Trovix/mobile/LanTransferReceiver.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace trovix::mobile::detail {

/// The folders a receiver serves, by identity.
using LanFolderMap = std::map<std::string, LanTransferReceiver::Folder>;

struct LanRequestVerdict {
    std::optional<std::string> refusal;                  ///< the reason, when refused
    const LanTransferReceiver::Folder* folder = nullptr; ///< when it passed
    std::string relativePath;                            ///< when it passed
};

/// The verdict on `request` on the connection with `nonce`; `hasRoom` tells
/// whether a file of the size fits below a folder's root.
LanRequestVerdict checkLanRequest(const LanTransferRequest& request, const LanFolderMap& folders,
                                  const LanNonce& nonce,
                                  const std::function<bool(const std::filesystem::path&, std::uint64_t)>& hasRoom);

} // namespace trovix::mobile::detail
