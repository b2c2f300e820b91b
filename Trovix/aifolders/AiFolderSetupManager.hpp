#pragma once
// AiFolderSetupManager — reads and writes ai_config.json in an AI folder's
// data directory. Callers make one per use with the folder's data directory
// (rootFolderDataDirectoryUrl) and drop it afterwards.
//
// File ai_config.json: one JSON object, pretty-printed, key order not defined.
//   "urlKey"                         string: the compact JSON text of `item`
//   "subUrlsKey"                     string: the JSON text of `subItems` (an array)
//   "outgoinginvoiceIdentifiersKey"  string: the JSON text of `invoiceIdentifiers`
//   "companyNameKey"                 string: plain text
//   "companyAddressKey"              string: plain text (may span lines)
//   "companyDetailsKey"              string: plain text
// The three structured values are nested JSON texts inside strings (a "/"
// written as "\/"), not nested objects: stored files rely on it. Other keys
// of the file survive every rewrite.
//
// (1) Reading never fails: a missing or damaged file, or a part that is not
//     of its kind, loads as empty (a new random id for `item`); the other
//     parts still load.
// (2) save writes all six keys in one atomic replacement, so a crash leaves
//     the old setup or the new one, never half of each.
//
// No state, no lock; runs on the caller's thread. Two writers that interleave
// their read-modify-write cycles lose each other's keys: there is one writer,
// the setup sheet's final page.

#include "Trovix/aifolders/AiFolderSetup.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace trovix::aifolders {

class AiFolderSetupManager {
public:
    /// Touches no file.
    explicit AiFolderSetupManager(const std::filesystem::path& dataDirectory);

    /// The stored setup, complete; empty parts where the file has none (1).
    AiFolderSetup load() const;
    /// Writes the six keys at once (2); a failure is printed, the old file stays.
    void save(const AiFolderSetup& setup) const;
    /// Reads the whole file, sets `key` to `value` and rewrites it.
    void setValue(const nlohmann::json& value, const std::string& key) const;
    /// The file's top-level object, or an empty object ("Fehler beim Lesen des
    /// JSON: ..." on standard output when the file can't be read or parsed).
    nlohmann::json readConfig() const;

    const std::string itemKey = "urlKey";
    const std::string subUrlsKey = "subUrlsKey";
    const std::string companyNameKey = "companyNameKey";
    const std::string companyAddressKey = "companyAddressKey";
    const std::string companyDetailsKey = "companyDetailsKey";
    const std::string invoiceIdentifiersKey = "outgoinginvoiceIdentifiersKey";
    const std::filesystem::path configFileUrl;
};

} // namespace trovix::aifolders
