#pragma once
// The hash bucket files of one searchable folder.
//
// Next to its shard databases every folder keeps 20 small files that each hold
// a set of combined hashes: bucket n holds hashes of documents of shard n
// (combined hash % 20 = n). The indexing engine adds a document's hash once its
// processing reached a final state and reads all buckets back when the folder
// starts. A bucket only ever grows: a save merges the new hashes into what the
// file already holds.
//
// File: <folder storage directory>/hash_storage_v9/hash_bucket_<n>.dat, n in
// decimal without leading zeros. Layout, no header, count or terminator:
//
//   offset       size  content
//   0            4     first hash, unsigned 32-bit, little-endian
//   4            4     second hash
//   4 × (k − 1)  4     k-th hash
//
// (1) Each hash occurs once; the order is that of the set written and means nothing.
// (2) An empty file is a bucket with no hashes; a missing file a bucket never written.
// (3) Trailing bytes that do not fill a whole hash (never written by us) are ignored.
// (4) Files are replaced atomically (temporary file, fsync, rename), so a crash
//     during a save leaves the previous bucket, never a torn one.
//
// Threading: not an actor; methods run on the caller's thread. Writes of one
// bucket come only from that bucket's HashStorageActor.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>

namespace trovix::storage {

using HashSet = std::unordered_set<std::uint32_t>;

class HashStorageManager {
public:
    /// The name of the bucket directory inside a folder's storage directory.
    static constexpr const char* directoryName = "hash_storage_v9";

    explicit HashStorageManager(std::filesystem::path directoryURL);

    const std::filesystem::path& directoryURL() const { return directory; }

    /// Creates the bucket directory with its parents when nothing exists at its
    /// path. A failure is ignored: the first save then fails and says why.
    void createDirectoryIfNeeded() const;

    std::filesystem::path bucketFileUrl(std::uint32_t bucket) const;

    /// The hashes of `bucket`, or std::nullopt when its file does not exist.
    /// Throws platform::FileError when the file exists but can't be read.
    std::optional<HashSet> load(std::uint32_t bucket) const;

    /// Adds `hashes` to the bucket file (merge with what it holds, then replace
    /// the file). Throws platform::FileError on a read or write failure; the
    /// file is then unchanged.
    void save(const HashSet& hashes, std::uint32_t bucket) const;

    /// The byte form of `hashes` as the bucket file holds it.
    static std::string serialise(const HashSet& hashes);
    /// The hashes of a bucket file's bytes (rule 3 above for a partial tail).
    static HashSet parse(const std::string& bytes);

private:
    std::filesystem::path directory;
};

} // namespace trovix::storage
