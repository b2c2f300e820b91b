// Decoding request bodies and the messages that name the failing field.
#include "Trovix/api/server/JsonBodyReader.hpp"
#include "Trovix/api/server/ApiResponse.hpp"

#include <gtest/gtest.h>

namespace trovix::api {
namespace {

// Checks how JsonBodyReader turns a body into typed values and how a failure is worded.
// decodeExport fills an Export from a body, and bodyFailure runs it and passes whatever it throws
// to describeBodyError, so a case is just a body and the expected sentence. Fields are read in a
// fixed order, so a body with several faults reports the first one reached.
struct Export {
    std::vector<std::string> ids;
    std::optional<std::int64_t> limit;
    std::string format;
    std::string firstPath;
};

/// A request type with nested members, read as a handler would.
Export decodeExport(const std::optional<std::string>& body) {
    const auto reader = JsonBodyReader::parse(body);
    Export result;
    for (const auto& id : reader.array("ids")) result.ids.push_back(id.as<std::string>());
    // A missing key and an explicit null both leave the limit empty. A whole number written as 2.0
    // is accepted, while 1.5 is an error.
    result.limit = reader.getOptional<std::int64_t>("limit");
    result.format = reader.get<std::string>("format");
    // An empty list is valid and leaves firstPath empty; without the check below, items[0] would
    // not exist.
    auto items = reader.object("options").array("items");
    if (!items.empty()) result.firstPath = items[0].get<std::string>("path");
    return result;
}

std::string bodyFailure(const std::optional<std::string>& body) {
    try {
        decodeExport(body);
    } catch (const std::exception& e) {
        return describeBodyError(e);
    }
    // Matches none of the expected messages, so a body that is wrongly accepted fails its case.
    return "decoded";
}

TEST(JsonBodyReaderTest, readsFieldsAndIgnoresUnknownKeys) {
    const auto decoded = decodeExport(
        R"({"ids":["1","2"],"limit":2.0,"format":"csv","extra":true,"options":{"items":[{"path":"/a"}]}})");
    EXPECT_EQ(decoded.ids, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(decoded.limit, 2);
    EXPECT_EQ(decoded.format, "csv");
    EXPECT_EQ(decoded.firstPath, "/a");
    EXPECT_FALSE(decodeExport(R"({"ids":[],"limit":null,"format":"csv","options":{"items":[]}})").limit);
}

TEST(JsonBodyReaderTest, namesTheFieldThatFails) {
    // A valid remainder, so that the field placed in front of it is the only fault.
    const std::string rest = R"("format":"csv","options":{"items":[]})";
    struct Case {
        std::optional<std::string> body;
        std::string message;
    };
    // The body with -1e999 also lacks `format` and `options`, yet the number is reported, as it
    // fails before those are read. In the nesting case the object is level 1 and its 256 arrays
    // reach level 257, one too many.
    const std::vector<Case> cases{
        {std::nullopt, "Missing JSON body"},
        {"", "Missing JSON body"},
        {R"({"ids":[],"limit":"ten",)" + rest + "}", "Invalid JSON body: field `limit` must be an integer, but is a string."},
        {R"({"ids":[],"limit":1.5,)" + rest + "}",
         "Invalid JSON body: field `limit`: Parsed JSON number <1.5> does not fit in Int."},
        {R"({"ids":[],"format":null,"options":{"items":[]}})", "Invalid JSON body: field `format` must be a string, but is null."},
        {R"({"ids":[],"options":{"items":[]}})", "Invalid JSON body: missing field `format`."},
        {R"({"ids":["1",2],)" + rest + "}", "Invalid JSON body: field `ids[1]` must be a string, but is a number."},
        {R"({"ids":[],"format":"csv","options":{"items":[{"name":"x"}]}})",
         "Invalid JSON body: missing field `options.items[0].path`."},
        {R"({"ids":[],"format":"csv","options":{"items":[7]}})",
         "Invalid JSON body: field `options.items[0]` must be an object, but is a number."},
        {R"({"ids":{},)" + rest + "}", "Invalid JSON body: field `ids` must be an array, but is an object."},
        {"[1,2]", "Invalid JSON body: the body must be an object, but is an array."},
        // A number beyond a double names its member; nesting beyond the bound is refused where it starts.
        {R"({"ids":[],"limit":1e400,)" + rest + "}", "Invalid JSON body: field `limit`: number overflow parsing '1e400'"},
        {R"({"ids":["1",-1e999]})", "Invalid JSON body: field `ids[1]`: number overflow parsing '-1e999'"},
        {"{\"a\":" + std::string(256, '[') + std::string(256, ']') + "}",
         "Invalid JSON body: not valid JSON (nested deeper than 256 levels)."},
    };
    for (const Case& c : cases) EXPECT_EQ(bodyFailure(c.body), c.message) << c.body.value_or("<none>");

    // The text between the brackets is the parser's own, so only the frame around it is checked.
    const std::string notJson = bodyFailure("{ids:");
    EXPECT_TRUE(notJson.starts_with("Invalid JSON body: not valid JSON (")) << notJson;
    EXPECT_TRUE(notJson.ends_with(").")) << notJson;

    // 256 levels, the object counted, are read.
    EXPECT_EQ(parseJsonBody("{\"a\":" + std::string(255, '[') + std::string(255, ']') + "}")["a"].size(), 1u);

    EXPECT_EQ(ApiResponse::invalidBody(EmptyBodyError()).body,
              R"({"error":{"code":"bad_request","message":"Missing JSON body"}})");
    // An exception of an unrelated type gives only the general sentence; its own text, "other", is
    // not shown to the client.
    EXPECT_EQ(describeBodyError(std::runtime_error("other")), "Invalid JSON body");
}

} // namespace
} // namespace trovix::api
