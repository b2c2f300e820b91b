// libFuzzer target: bytes as what the phone sends after the receiver's
// challenge on a LAN transfer connection: the request frame (its 4-byte
// length and JSON), read as the receiver reads it, then checked as the
// receiver checks it, once with the code as sent (before the key is proved)
// and once with the right code (after), against a real shared folder; and
// the same payload as a response frame, as the phone's side reads it.
//
// Rules beyond "no crash":
//   - a decoded request encodes and decodes to an equal one; so does a response;
//   - with the code as sent, only the HMAC of the request passes;
//   - a path that passes is relative, in composed form, of plain names (none
//     empty, hidden, "." or ".."), and the folder it names, walked to from the
//     shared folder and made there, lies inside the shared folder by real path.
#include "FuzzRules.hpp"

#include "Trovix/mobile/LanTransferProtocol.hpp"
#include "Trovix/mobile/internal/LanRequestCheck.hpp"
#include "Trovix/mobile/internal/SharedFolderDirectory.hpp"
#include "UlaTools/Utf8.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

using namespace trovix::mobile;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t roomForBytes = 1ull << 40;

struct Receiver {
    Receiver() {
        const auto root = fuzzrules::freshHome() / "Shared";
        fs::create_directories(root);
        Folder folder{lanFolderIdentity("fuzz-folder"), lanFolderKey("fuzz-folder-token"), fs::canonical(root)};
        folders.emplace(folder.identity, folder);
        nonce.fill(0x5a);
    }
    using Folder = LanTransferReceiver::Folder;
    detail::LanFolderMap folders;
    LanNonce nonce{};
};

Receiver& receiver() {
    static Receiver* shared = new Receiver();
    return *shared;
}

detail::LanRequestVerdict check(const LanTransferRequest& request) {
    return detail::checkLanRequest(request, receiver().folders, receiver().nonce,
                                   [](const fs::path&, std::uint64_t size) { return size <= roomForBytes; });
}

/// The stored path is plain and relative, and its folder, made below the root, is inside it.
void requireInside(const fs::path& root, const std::string& relativePath) {
    FUZZ_REQUIRE(!relativePath.empty() && relativePath.front() != '/');
    FUZZ_REQUIRE(ula::composedIfUtf8(relativePath) == relativePath);
    const auto components = detail::sharedFolderComponents(relativePath);
    FUZZ_REQUIRE(components && !components->empty());
    for (const auto& name : *components) {
        FUZZ_REQUIRE(!name.empty() && name.front() != '.' && name.find('/') == std::string::npos);
        FUZZ_REQUIRE(name.find('\0') == std::string::npos && name.find(':') == std::string::npos);
    }
    const auto lexical = (root / relativePath).lexically_normal();
    FUZZ_REQUIRE(lexical.string().starts_with(root.string() + "/"));

    std::string error;
    const auto folder = detail::SharedFolderDirectory::open(root, *components, true, error);
    if (folder) {
        std::error_code ignored;
        const auto real = fs::read_symlink("/proc/self/fd/" + std::to_string(folder->fd()), ignored);
        FUZZ_REQUIRE(real == root || real.string().starts_with(root.string() + "/"));
    }
    // What this input made goes, so the next one starts from the same folder.
    if (components->size() > 1) {
        std::error_code ignored;
        fs::remove_all(root / components->front(), ignored);
    }
}

void checkRequest(LanTransferRequest request) {
    FUZZ_REQUIRE(LanTransferRequest::decode(request.encode()) == request);

    // Before the key is proved: the code as sent.
    const auto asSent = check(request);
    if (request.version != 1) FUZZ_REQUIRE(asSent.refusal == "version");
    const auto known = receiver().folders.find(request.identity);
    if (!asSent.refusal || asSent.refusal != "version") {
        const bool proved =
            known != receiver().folders.end() && lanCodeIsValid(known->second.key, receiver().nonce, request);
        FUZZ_REQUIRE(proved || asSent.refusal == "unauthorized");
    }

    // After: the phone that holds the folder's key, sending this path and size.
    const auto& folder = receiver().folders.begin()->second;
    request.version = 1;
    request.identity = folder.identity;
    request.code = lanAuthenticationCode(folder.key, receiver().nonce, request.identity, request.size, request.path);
    const auto proved = check(request);
    if (proved.refusal) {
        FUZZ_REQUIRE(*proved.refusal == "path" || *proved.refusal == "disk full");
        if (*proved.refusal == "disk full") FUZZ_REQUIRE(request.size > roomForBytes);
        return;
    }
    FUZZ_REQUIRE(proved.folder == &folder && request.size <= roomForBytes);
    FUZZ_REQUIRE(sanitizedRelativePath(request.path) == proved.relativePath);
    requireInside(folder.rootFolderUrl, proved.relativePath);
}

void checkResponse(std::string_view payload) {
    const auto response = LanTransferResponse::decode(payload);
    if (!response) return;
    const auto json = response->json();
    FUZZ_REQUIRE(LanTransferResponse::decode(json) == response);
    const auto frame = lanResponseFrame(*response);
    if (json.size() <= lanMaxFrameLength) {
        const std::array<unsigned char, 4> prefix{static_cast<unsigned char>(frame[0]), static_cast<unsigned char>(frame[1]),
                                                  static_cast<unsigned char>(frame[2]), static_cast<unsigned char>(frame[3])};
        FUZZ_REQUIRE(lanFrameLength(prefix) == json.size() && frame.substr(4) == json);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.size() < 4) return 0; // the peer closed before a whole prefix
    std::array<unsigned char, 4> prefix{};
    for (std::size_t i = 0; i < 4; ++i) prefix[i] = static_cast<unsigned char>(bytes[i]);
    std::uint32_t length = 0;
    try {
        length = lanFrameLength(prefix);
    } catch (const LanTransferError& error) {
        FUZZ_REQUIRE(error.errorCase == LanTransferErrorCase::badFrame);
        return 0;
    }
    FUZZ_REQUIRE(length >= 1 && length <= lanMaxFrameLength);
    if (bytes.size() - 4 < length) return 0; // the peer closed inside the payload
    const auto payload = bytes.substr(4, length);
    checkResponse(payload);
    try {
        checkRequest(LanTransferRequest::decode(payload));
    } catch (const LanTransferError& error) {
        FUZZ_REQUIRE(error.errorCase == LanTransferErrorCase::badFrame);
    }
    return 0;
}
