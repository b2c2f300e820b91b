#pragma once
// The phone's side of one LAN transfer, for tests and developer tools that
// link the mobile module: the handshake with the folder's key, the answer to
// the challenge, the request and the bytes.

#include "TestSupport/PskTlsClient.hpp"
#include "Trovix/mobile/LanTransferProtocol.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace testsupport {

/// Sends `bytes` as `path` into the shared folder `folderId` (token
/// `folderToken`) to the receiver on 127.0.0.1:`port`; the receiver's last
/// answer, or what went wrong ("no handshake", "no challenge", "closed").
inline std::string sendOverTheLocalNetwork(std::uint16_t port, const std::string& folderId,
                                           const std::string& folderToken, const std::string& path,
                                           const std::string& bytes) {
    using namespace trovix::mobile;
    const std::string identity = lanFolderIdentity(folderId);
    const LanFolderKey key = lanFolderKey(folderToken);
    PskTlsClient phone(port);
    if (!phone.handshake(identity, key)) return "no handshake";
    const auto challenge = phone.read(lanNonceLength);
    if (!challenge) return "no challenge";
    LanNonce nonce{};
    std::copy(challenge->begin(), challenge->end(), nonce.begin());
    const LanTransferRequest request{1, identity, bytes.size(), path,
                                     lanAuthenticationCode(key, nonce, identity, bytes.size(), path)};
    phone.write(lanFrame(request.encode()));
    const auto ready = phone.readFrame();
    if (!ready || LanTransferResponse::decode(*ready) != LanTransferResponse::ready()) return ready.value_or("closed");
    phone.write(bytes);
    return phone.readFrame().value_or("closed");
}

} // namespace testsupport
