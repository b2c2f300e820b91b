/*
 * Pins down the text form, random generation, hashing and ordering of ula::Uuid; random values
 * differ on each run, so they are checked by their properties, not by fixed digits.
 */
#include "UlaTools/Uuid.hpp"

#include <gtest/gtest.h>
#include <unordered_set>

TEST(Uuid, TextFormRoundTripsAndRandomOnesAreVersion4) {
    auto u = ula::Uuid::random();
    EXPECT_EQ(ula::Uuid::fromString(u.toString()), u);
    // The high half of byte 6 is the version, 4; the top two bits of byte 8 are the variant,
    // binary 10.
    EXPECT_EQ(u.bytes()[6] & 0xF0, 0x40);
    EXPECT_EQ(u.bytes()[8] & 0xC0, 0x80);
    EXPECT_NE(u, ula::Uuid::random());
    EXPECT_EQ(ula::Uuid::fromString("90015098-3cd2-3fb0-9696-3f7d28e17f72")->toString(),
              "90015098-3CD2-3FB0-9696-3F7D28E17F72");
    EXPECT_FALSE(ula::Uuid::fromString("90015098-3CD2-3FB0-9696-3F7D28E17F7"));
    EXPECT_FALSE(ula::Uuid::fromString("90015098x3CD2-3FB0-9696-3F7D28E17F72"));
    // The length is right, but the first hyphen comes one place early.
    EXPECT_FALSE(ula::Uuid::fromString("9001509-83CD2-3FB0-9696-3F7D28E17F72"));
}

TEST(Uuid, HashAndOrderFollowTheBytes) {
    auto a = ula::Uuid::random();
    auto b = ula::Uuid::random();
    std::unordered_set<ula::Uuid> set{a, b, a};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(ula::Uuid().toString(), "00000000-0000-0000-0000-000000000000");
    EXPECT_LT(ula::Uuid(), a);
}
