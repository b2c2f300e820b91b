/*
 * Checks the sync records in both directions between JSON text and structs. Decoding must reject
 * missing or wrongly typed required values with SyncRecordError, yet ignore unknown keys and leave
 * absent optional fields empty. Encoding must leave out empty optionals but still write empty
 * lists, and an entry that was written must read back the same.
 */
#include "Trovix/mobile/SyncServerRecords.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace trovix::mobile {
namespace {

TEST(SyncServerRecordsTest, DecodesStrictly) {
    struct Case {
        const char* name;
        // The records have different types, so each case wraps its own decode call and drops the
        // result; only whether it throws counts.
        std::function<void()> decode;
        bool decodes;
    };
    // The integer case uses 9223372036854775808, which is 2^63 and one more than a signed 64-bit
    // value can hold, so it must fail and not wrap round.
    const Case cases[] = {
        {"minimal change", [] { decodeSyncRecord<FileChange>(R"({"server_id":1,"file_id":2,"action":"created"})"); },
         true},
        {"has_more missing", [] { decodeSyncRecord<ChangesResponse>(R"({"changes":[],"latest_server_id":3})"); },
         false},
        {"has_more null",
         [] { decodeSyncRecord<ChangesResponse>(R"({"changes":[],"latest_server_id":3,"has_more":null})"); }, false},
        {"size_bytes as a string fails the page",
         [] {
             // The first change is valid and the second is not: one bad entry rejects the whole
             // page, and no shortened list comes back.
             decodeSyncRecord<ChangesResponse>(R"({"changes":[{"server_id":1,"file_id":2,"action":"created"},)"
                                               R"({"server_id":2,"file_id":3,"action":"created","size_bytes":"12"}],)"
                                               R"("latest_server_id":2,"has_more":false})");
         },
         false},
        {"folder_id as a string", [] { decodeSyncRecord<DeleteFolderResponse>(R"({"status":"ok","folder_id":"7"})"); },
         false},
        {"an integer with a fraction",
         [] { decodeSyncRecord<DeleteFolderResponse>(R"({"status":"ok","folder_id":7.5})"); }, false},
        {"an integer beyond 64 bits",
         [] { decodeSyncRecord<DeleteFolderResponse>(R"({"status":"ok","folder_id":9223372036854775808})"); }, false},
        {"a bool written as a number",
         [] { decodeSyncRecord<ChangesResponse>(R"({"changes":[],"latest_server_id":3,"has_more":0})"); }, false},
        {"an extra key", [] { decodeSyncRecord<PairConfirmResponse>(R"({"status":"ok","extra":[1,2]})"); }, true},
        {"not an object", [] { decodeSyncRecord<PairConfirmResponse>(R"(["status"])"); }, false},
        {"not JSON", [] { decodeSyncRecord<PairConfirmResponse>("<html>"); }, false},
        {"busy acquire", [] { decodeSyncRecord<CacheAcquireResponse>(R"({"status":"busy"})"); }, true},
    };
    // EXPECT lets the remaining cases run after a failure, and the name tells which one it was. An
    // exception of an unrelated type also fails the test, so parser errors for text like "<html>"
    // have to surface as SyncRecordError.
    for (const auto& c : cases) {
        if (c.decodes)
            EXPECT_NO_THROW(c.decode()) << c.name;
        else
            EXPECT_THROW(c.decode(), SyncRecordError) << c.name;
    }
}

TEST(SyncServerRecordsTest, KeepsValuesExactly) {
    // 9007199254740993 is 2^53 + 1. A detour through double would turn it into 9007199254740992,
    // so this proves the id stays an integer throughout. The null filename and the absent
    // size_bytes must both end up empty.
    const auto minimal = decodeSyncRecord<FileChange>(R"({"server_id":9007199254740993,"file_id":2,"action":"x",)"
                                                      R"("filename":null})");
    EXPECT_EQ(minimal.server_id, 9007199254740993LL);
    EXPECT_FALSE(minimal.filename);
    EXPECT_FALSE(minimal.size_bytes);
    EXPECT_FALSE(minimal.merged_into);
    EXPECT_FALSE(minimal.has_content);

    // The lowest 64-bit value is still in range, the counterpart to the overflow case above.
    const auto negative = decodeSyncRecord<DeleteFolderResponse>(R"({"status":"s","folder_id":-9223372036854775808})");
    EXPECT_EQ(negative.folder_id, INT64_MIN);

    const auto busy = decodeSyncRecord<CacheAcquireResponse>(R"({"status":"busy"})");
    EXPECT_FALSE(busy.session_id);
    EXPECT_FALSE(busy.retry_after_seconds);

    const auto device = decodeSyncRecord<PairedDeviceListResponse>(
        R"({"devices":[{"id":4,"folder_id":5,"device_name":"Anna's phone","device_type":"ios","paired_at":"t"}]})");
    // ASSERT stops the test here if the list is empty, because devices[0] below would then be
    // undefined.
    ASSERT_EQ(device.devices.size(), 1u);
    EXPECT_EQ(device.devices[0].folderID, 5);
    EXPECT_EQ(device.devices[0].pairedAt, "t");
    EXPECT_FALSE(device.devices[0].lastSeen);
}

TEST(SyncServerRecordsTest, EncodesWithoutNulls) {
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces. The JSON library sorts object keys, so the expected text is alphabetical whatever
    // the order of the struct's fields.
    EXPECT_EQ((PairConfirmRequest{"123456789", "42", "tok"}.toJson().dump()),
              R"({"code":"123456789","folder_id":"42","folder_token":"tok"})");

    const StructureFileEntry built{"a/b.pdf",    10,           "application/pdf",         std::nullopt,
                                   std::nullopt, std::nullopt, "2026-12-17T05:00:00.000Z"};
    // The three empty optionals leave no key behind, not even a null.
    EXPECT_EQ(built.toJson().dump(), R"({"content_type":"application/pdf","modified_at":"2026-12-17T05:00:00.000Z",)"
                                     R"("relative_path":"a/b.pdf","size_bytes":10})");

    const StructurePatchRequest patch{"h1", {built}, {}, {}};
    const auto json = patch.toJson();
    // Empty lists must appear as [] and not be dropped like empty optionals.
    EXPECT_EQ(json["modified"], nlohmann::json::array());
    EXPECT_EQ(json["deleted"], nlohmann::json::array());
    EXPECT_EQ(json["base_hash"], "h1");
    EXPECT_EQ((UpdateFileRequestRequest{"fulfilled"}.toJson().dump()), R"({"status":"fulfilled"})");

    // A written entry reads back as the same entry.
    const auto back = StructureFileEntry::fromJson(built.toJson());
    EXPECT_EQ(back.relative_path, built.relative_path);
    EXPECT_EQ(back.modified_at, built.modified_at);
    // The key was left out when writing, so reading must give an empty value and not 0.
    EXPECT_FALSE(back.file_id);
}

} // namespace
} // namespace trovix::mobile
