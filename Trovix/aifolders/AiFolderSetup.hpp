#pragma once
// The configuration records of an AI folder: the folder itself and its
// sub-folders (AiFolderUrlItem), the identifiers that mark the user's own
// outgoing invoices (InvoiceIdentifierItem), and the whole setup with the
// company data (AiFolderSetup).
//
// JSON coding (the nested texts of ai_config.json, see AiFolderSetupManager):
//   AiFolderUrlItem        {"id": "<UUID, upper-case 8-4-4-4-12>", "urlString": "...",
//                           "unknowFilesUrlString": "..."}   the last only when present;
//                           missing or null reads as absent
//   InvoiceIdentifierItem  {"id": "<UUID>", "content": "..."}
// Decoding throws nlohmann::json::exception on a missing key, a wrong type or
// an id that is no UUID.

#include "UlaTools/Uuid.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace trovix::aifolders {

/// One folder entry: the AI folder or one of its sub-folders.
struct AiFolderUrlItem {
    ula::Uuid id = ula::Uuid::random();
    /// The folder's path, in composed form (NFC) when the setup model stored it.
    std::string urlString;
    /// The entry's folder for files that cannot be processed; absent until chosen.
    std::optional<std::string> unknowFilesUrlString;

    bool operator==(const AiFolderUrlItem&) const = default;
};

/// One identifier of outgoing invoices: the text as the user typed it (one or
/// more tokens, see splitIdentifierTokens).
struct InvoiceIdentifierItem {
    ula::Uuid id = ula::Uuid::random();
    std::string content;
};

/// The whole configuration of one AI folder.
struct AiFolderSetup {
    AiFolderUrlItem item;
    std::vector<AiFolderUrlItem> subItems;
    std::string companyName;
    std::string companyAddress;
    std::string companyDetails;
    std::vector<InvoiceIdentifierItem> invoiceIdentifiers;
};

void to_json(nlohmann::json& json, const AiFolderUrlItem& item);
void from_json(const nlohmann::json& json, AiFolderUrlItem& item);
void to_json(nlohmann::json& json, const InvoiceIdentifierItem& item);
void from_json(const nlohmann::json& json, InvoiceIdentifierItem& item);
/// The record's own coding: "item", "subItems", "companyName",
/// "companyAddress", "companyDetails", "invoiceIdentifiers".
void to_json(nlohmann::json& json, const AiFolderSetup& setup);

} // namespace trovix::aifolders
