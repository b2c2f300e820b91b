/*
 * Derives a file system name from a folder's path and settles clashes between folders that would
 * get the same one. ownerKey normalises the path to a key, candidateName turns the key into
 * numbered variants, and chooseOwnedName asks the caller's probe about each until one fits. Names
 * are cut to the byte limit with a hash in place of the lost part.
 */
#include "TrovixGlobal/internal/OwnedNames.hpp"

#include "UlaTools/UrlHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <iostream>

namespace trovix::internal {
namespace {

// File names on Linux file systems are limited to 255 bytes.
constexpr std::size_t maxNameBytes = 255;
constexpr std::size_t hashHexLength = 16;

std::string hash16(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char byte[3];
    for (std::size_t i = 0; i < hashHexLength / 2 && i < length; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", digest[i]);
        hex += byte;
    }
    return hex;
}

std::string plainName(const std::string& key) { return ula::storageFolderName(key); }

std::string fit(std::string stem, std::string_view tail, const std::string& hashSource) {
    if (stem.size() + tail.size() <= maxNameBytes) return stem + std::string(tail);
    // Leaves room for the tail, a dash and 16 hash digits: with ".json" the cut is 255 - 5 - 1 -
    // 16 = 233. The sizes are unsigned, so a tail must not exceed 238 bytes. The loop then steps
    // back to the start of a UTF-8 character.
    std::size_t cut = maxNameBytes - tail.size() - 1 - hashHexLength;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
    return stem + "-" + hash16(hashSource) + std::string(tail);
}

} // namespace

std::string recordedPath(const std::filesystem::path& folder) {
    std::string text = folder.string();
    static const std::string scheme = "file:///";
    for (auto at = text.find(scheme); at != std::string::npos; at = text.find(scheme, at))
        text.erase(at, scheme.size());
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::string ownerKey(const std::filesystem::path& folder) {
    // One folder, one key: an NFD spelling of a path names the same folder as
    // its NFC form everywhere else (registry keys, document identity).
    return ula::composedIfUtf8(recordedPath(folder));
}

// Candidate 0 is the plain name, 1 adds the key's hash, 2 and up add the number as well. Cutting a
// long name can remove these endings, so the number also goes into the hash source to keep the
// variants apart.
std::string candidateName(const std::string& key, int k, std::string_view tail) {
    std::string stem = plainName(key);
    if (k >= 1) stem += "-" + hash16(key);
    if (k >= 2) stem += "-" + std::to_string(k);
    return fit(std::move(stem), tail, key + "#" + std::to_string(k));
}

std::optional<ChosenName> chooseOwnedName(const std::string& key, std::string_view tail,
                                          const std::function<NameOwnership(const std::string& name)>& probe) {
    std::optional<ChosenName> firstUsable;
    for (int k = 0; k < ownedNameCandidateCount; ++k) {
        std::string name = candidateName(key, k, tail);
        NameOwnership ownership = probe(name);
        switch (ownership) {
        case NameOwnership::mine:
            // A name already owned wins even over an earlier free one, so free names are only
            // remembered until the remaining candidates were probed.
            return ChosenName{name, ownership};
        case NameOwnership::free:
        case NameOwnership::unowned:
            if (!firstUsable) firstUsable = ChosenName{name, ownership};
            break;
        case NameOwnership::taken:
            break;
        }
    }
    // Empty when the probe reported every candidate as taken.
    return firstUsable;
}

void printLine(const std::string& line) {
    // std::endl flushes, so a reader at the other end of a pipe gets each line at once.
    std::cout << line << std::endl;
}

} // namespace trovix::internal
