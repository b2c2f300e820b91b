#pragma once
// The API's names for documents and folders, and their lookup.
//
//   document_id  a document's combined hash (unsigned 32-bit) in decimal. It
//                follows the file's path and modification time, so a changed
//                or moved file gets a new one once it is indexed again.
//   folder_id    the 32-bit FNV-1a hash of the folder's path text (UTF-8
//                bytes, hashed as they stand: a trailing "/" or another
//                Unicode spelling gives another identifier), in decimal.
// Identifier texts are read by one rule (readIdentifier): an optional single
// sign, digits only, leading zeros allowed, at most 4294967295, and after "-"
// only zero.
//
// resolve() walks one snapshot of the registry's folders in its order, one
// folder at a time, asking each folder's in-memory maps (never a database):
// first its URL maps (the shard of hash % 20; the found record's newest
// version, which those maps take only at their next flush, by its path),
// then its item store's hash map.
// The first folder that knows the hash wins; a folder removed meanwhile is
// skipped, and so is one that another folder or a link took the place of
// (BalancedDataManager::rootFolderState): its documents are not served.
// Any thread; nothing is kept between calls.

#include "TrovixGlobal/PimItem.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::indexing {
class BalancedDataManager;
class CoreManagerData;
} // namespace trovix::indexing

namespace trovix::api {

namespace ApiDocumentLookup {

struct Result {
    PimItem pimItem;                                     ///< a copy of the indexed record
    std::shared_ptr<indexing::BalancedDataManager> bdm;  ///< the folder's data manager
    std::string rootFolderUrlString;                     ///< its registry key: the folder path, composed (NFC)
};

/// The document with combined hash `combinedHash` in any registered folder of `registry`.
std::optional<Result> resolve(std::uint32_t combinedHash, indexing::CoreManagerData& registry);

/// The folder identifier of a path text.
std::uint32_t folderId(std::string_view path);

/// The number an identifier text names, or nothing when the text is not a
/// valid identifier (see the file comment).
std::optional<std::uint32_t> readIdentifier(std::string_view text);

/// The index of the first of `folderPaths` whose folderId equals the number
/// `folderIdText` names; nothing when the text is invalid or no path matches.
std::optional<std::size_t> findFolder(std::string_view folderIdText, const std::vector<std::string>& folderPaths);

} // namespace ApiDocumentLookup

} // namespace trovix::api
