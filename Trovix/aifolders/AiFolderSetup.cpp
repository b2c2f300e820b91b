/*
 * Converts the AI folder records to and from JSON. The library picks these functions by argument
 * type, so coding a whole setup also codes its nested items and vectors. Ids travel as text and
 * are checked on the way in.
 */
#include "Trovix/aifolders/AiFolderSetup.hpp"

namespace trovix::aifolders {
namespace {

ula::Uuid uuidFromJson(const nlohmann::json& json) {
    const auto id = ula::Uuid::fromString(json.get<std::string>());
    // Reported as a JSON type error so that callers who catch nlohmann::json::exception handle a
    // bad id like any other damaged value.
    if (!id) throw nlohmann::json::type_error::create(302, "id is no UUID", &json);
    return *id;
}

} // namespace

void to_json(nlohmann::json& json, const AiFolderUrlItem& item) {
    json = nlohmann::json::object();
    json["id"] = item.id.toString();
    json["urlString"] = item.urlString;
    if (item.unknowFilesUrlString) json["unknowFilesUrlString"] = *item.unknowFilesUrlString;
}

void from_json(const nlohmann::json& json, AiFolderUrlItem& item) {
    item.id = uuidFromJson(json.at("id"));
    item.urlString = json.at("urlString").get<std::string>();
    const auto unknown = json.find("unknowFilesUrlString");
    // The reset matters when `item` already holds a path: without it, decoding would leave the old
    // one standing.
    if (unknown == json.end() || unknown->is_null())
        item.unknowFilesUrlString.reset();
    else
        item.unknowFilesUrlString = unknown->get<std::string>();
}

void to_json(nlohmann::json& json, const InvoiceIdentifierItem& item) {
    json = nlohmann::json{{"id", item.id.toString()}, {"content", item.content}};
}

void from_json(const nlohmann::json& json, InvoiceIdentifierItem& item) {
    // If "content" then throws, the new id is already set, so a failed decode can leave `item`
    // half changed.
    item.id = uuidFromJson(json.at("id"));
    item.content = json.at("content").get<std::string>();
}

void to_json(nlohmann::json& json, const AiFolderSetup& setup) {
    json = nlohmann::json{{"item", setup.item},
                          {"subItems", setup.subItems},
                          {"companyName", setup.companyName},
                          {"companyAddress", setup.companyAddress},
                          {"companyDetails", setup.companyDetails},
                          {"invoiceIdentifiers", setup.invoiceIdentifiers}};
}

} // namespace trovix::aifolders
