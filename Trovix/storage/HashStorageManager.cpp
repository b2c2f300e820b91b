/*
 * Converts sets of 32-bit hashes to bucket files and back. save() loads the stored set, unites it
 * with the new one and replaces the file with the serialised result. The object keeps nothing but
 * the directory path, so two overlapping saves of one bucket could each miss the other's hashes;
 * callers have to run them one after another.
 */
#include "Trovix/storage/HashStorageManager.hpp"

#include "Platform/AtomicFile.hpp"

#include <system_error>

namespace trovix::storage {

HashStorageManager::HashStorageManager(std::filesystem::path directoryURL) : directory(std::move(directoryURL)) {}

void HashStorageManager::createDirectoryIfNeeded() const {
    std::error_code ec;
    if (std::filesystem::exists(directory, ec)) return;
    std::filesystem::create_directories(directory, ec);
}

std::filesystem::path HashStorageManager::bucketFileUrl(std::uint32_t bucket) const {
    return directory / ("hash_bucket_" + std::to_string(bucket) + ".dat");
}

std::optional<HashSet> HashStorageManager::load(std::uint32_t bucket) const {
    const auto path = bucketFileUrl(bucket);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    std::string bytes;
    bool read = false;
    try {
        read = platform::readWholeFile(path, bytes);
    } catch (const std::exception& error) { // the stream throws for a directory at that path
        throw platform::FileError("cannot read " + path.string() + ": " + error.what());
    }
    if (!read) throw platform::FileError("cannot read " + path.string());
    return parse(bytes);
}

void HashStorageManager::save(const HashSet& hashes, std::uint32_t bucket) const {
    HashSet merged = hashes;
    // When load() throws, the write below is not reached, so an unreadable bucket isn't replaced
    // by the new hashes alone.
    if (auto stored = load(bucket)) merged.insert(stored->begin(), stored->end());
    platform::writeFileAtomically(bucketFileUrl(bucket), serialise(merged));
}

std::string HashStorageManager::serialise(const HashSet& hashes) {
    std::string bytes;
    bytes.reserve(hashes.size() * 4);
    for (std::uint32_t h : hashes) {
        // Lowest byte first, whatever the machine's byte order: 0x01020304 becomes 04 03 02 01.
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((h >> shift) & 0xFF));
    }
    return bytes;
}

HashSet HashStorageManager::parse(const std::string& bytes) {
    HashSet hashes;
    // With 10 bytes, offsets 0 and 4 are read; 8 + 4 exceeds 10 and ends the loop.
    for (std::size_t offset = 0; offset + 4 <= bytes.size(); offset += 4) {
        std::uint32_t h = 0;
        // Goes from the highest byte down. The unsigned cast keeps a byte such as 0xFF from being
        // sign-extended over the bits already gathered.
        for (int i = 3; i >= 0; --i)
            h = (h << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
        hashes.insert(h);
    }
    return hashes;
}

} // namespace trovix::storage
