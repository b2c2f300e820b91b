// The focus step back, the transcript modes' stored values and mailto links.
#include "Trovix/state/InterfaceModes.hpp"
#include "UlaTools/MailtoUrl.hpp"

#include <gtest/gtest.h>

using namespace trovix::state;
using trovix::models::search::FocusedField;

// Each pair is one step, so repeated calls lead from the duplicates list over the search field and
// the list to the sidebar. The sidebar and noFocus map to themselves, which makes further calls
// harmless.
TEST(InterfaceModesTest, TheFocusStepsBackTowardsTheSidebarAndStopsThere) {
    const std::vector<std::pair<FocusedField, FocusedField>> steps = {
        {FocusedField::duplicatesScanList, FocusedField::searchFieldView},
        {FocusedField::searchFieldView, FocusedField::listView},
        {FocusedField::listView, FocusedField::sidebarView},
        {FocusedField::sidebarView, FocusedField::sidebarView},
        {FocusedField::noFocus, FocusedField::noFocus},
    };
    for (const auto& [from, to] : steps) EXPECT_EQ(moveToPreviousField(from), to) << static_cast<int>(from);
}

// A number outside 0 to 2 gives no mode, so the caller has to choose its own fallback for a bad
// stored value.
TEST(InterfaceModesTest, OnlyTheThreeStoredValuesAreTranscriptModes) {
    const std::vector<std::pair<std::int64_t, std::optional<TranscriptVisibleTypes>>> values = {
        {0, TranscriptVisibleTypes::hidden},
        {1, TranscriptVisibleTypes::split},
        {2, TranscriptVisibleTypes::searchResultsFocus},
        {3, std::nullopt},
        {-1, std::nullopt},
    };
    for (const auto& [raw, mode] : values) {
        EXPECT_EQ(transcriptVisibleTypeFromRawValue(raw), mode) << raw;
        // The way back is checked only where a mode exists, as an empty optional must not be
        // dereferenced.
        if (mode) {
            EXPECT_EQ(rawValue(*mode), raw);
        }
    }
}

TEST(InterfaceModesTest, AMailtoLinkCarriesTheGivenItemsInOrderAndKeepsTheirTextWhole) {
    // For subject and body, nullopt and "" differ: nullopt leaves the item out, while "" still
    // writes "body=".
    struct Case {
        std::string address;
        std::optional<std::string> subject;
        std::optional<std::string> body;
        std::string url;
    };
    // The first item follows "?", the next "&". Text is escaped as UTF-8 bytes, so "ü" becomes
    // %C3%BC. In the address a space turns into %20 while the "@" stays.
    const std::vector<Case> cases = {
        {"hilfe@example.org", std::nullopt, std::nullopt, "mailto:hilfe@example.org"},
        {"hilfe@example.org", "Trovix", std::nullopt, "mailto:hilfe@example.org?subject=Trovix"},
        {"hilfe@example.org", "Trovix", "", "mailto:hilfe@example.org?subject=Trovix&body="},
        {"hilfe@example.org", std::nullopt, "Grüße", "mailto:hilfe@example.org?body=Gr%C3%BC%C3%9Fe"},
        // A subject can't add items of its own or end the link.
        {"hilfe@example.org", "a&cc=x@example.org#b+c", std::nullopt,
         "mailto:hilfe@example.org?subject=a%26cc%3Dx%40example.org%23b%2Bc"},
        {"hilfe team@example.org", std::nullopt, std::nullopt, "mailto:hilfe%20team@example.org"},
    };
    for (const auto& c : cases) EXPECT_EQ(ula::mailtoUrl(c.address, c.subject, c.body), c.url) << c.url;
}
