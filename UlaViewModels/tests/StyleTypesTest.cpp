/*
 * Checks the conversion between style types and their raw strings in both directions, and the
 * order of the list of all types.
 */
#include "UlaViewModels/StyleTypes.hpp"

#include <gtest/gtest.h>

namespace {

using ula::viewmodels::StyleTypes;

TEST(StyleTypesTest, RawValuesMatchExactly) {
    // Spelling, case and blanks all count: "DARK" and "Dark " with its trailing blank give
    // nullopt, not the dark type.
    const std::pair<const char*, std::optional<StyleTypes>> cases[] = {
        {"Auto", StyleTypes::automatic}, {"Light", StyleTypes::light}, {"Dark", StyleTypes::dark},
        {"auto", std::nullopt},          {"DARK", std::nullopt},       {"", std::nullopt},
        {"Dark ", std::nullopt},
    };
    for (const auto& [raw, type] : cases) EXPECT_EQ(ula::viewmodels::styleTypeFromRawValue(raw), type) << raw;
    std::vector<std::string_view> order;
    for (auto type : ula::viewmodels::allStyleTypes) order.push_back(ula::viewmodels::rawValue(type));
    EXPECT_EQ(order, (std::vector<std::string_view>{"Auto", "Light", "Dark"}));
}

} // namespace
