// Dividing a mail's text into the sender's own words and the quoted history:
// reply and forward markers, ">" lines, marker lines too long to count, CR LF,
// section separators and appended attachment texts.
#include "Trovix/mail/MailQuoteSplit.hpp"

#include <gtest/gtest.h>

namespace trovix::mail {
namespace {

TEST(MailQuoteSplitTest, theHistoryStartsAtTheFirstQuoteLineAfterOwnText) {
    // Sized for the two length cases: "On " has 3 characters, the name 180 and " wrote:" 7, so 9
    // more make 199, which still counts as a marker, and 10 more make 200, which does not.
    const std::string longName(180, 'x');
    struct Case {
        const char* what;
        std::string text;
        std::string mainText;
        // No value means that no history was found and mainText holds the whole text.
        std::optional<std::string> quoted;
    };
    // A marker needs own text above it, so a first line is never one, and a text that opens with
    // ">" is not divided even if a marker follows. CR and LF each break a line, which is why CR LF
    // leaves an empty line in the quoted text. Both halves lose the blanks and empty lines around
    // them.
    const Case cases[] = {
        {"On … wrote:", "Danke!\nOn Mon, 1 Jan 2024, Anna <a@x.de> wrote:\n> alt\n> text", "Danke!",
         "On Mon, 1 Jan 2024, Anna <a@x.de> wrote:\n> alt\n> text"},
        {"Am … schrieb …:, any case", "  Gern.  \n\nam 2. Mai SCHRIEB Ben:\n> ok", "Gern.", "am 2. Mai SCHRIEB Ben:\n> ok"},
        {"lines of >", "Ja\n  > frueher\n> noch frueher", "Ja", "> frueher\n> noch frueher"},
        {"a text that opens with >", "> zitiert\nAntwort\nOn x wrote:", "> zitiert\nAntwort\nOn x wrote:", std::nullopt},
        {"forwarded", "Siehe unten\n---------- Forwarded message ----------\nVon: Anna", "Siehe unten",
         "---------- Forwarded message ----------\nVon: Anna"},
        {"Ursprüngliche Nachricht", "Hallo\n-----Urspr\xC3\xBCngliche Nachricht-----\nx", "Hallo",
         "-----Urspr\xC3\xBCngliche Nachricht-----\nx"},
        {"five underscores", "A\n_____\nB", "A", "_____\nB"},
        {"a first marker line is own text", "Sent from my phone\nHallo\nSent from my iPad", "Sent from my phone\nHallo",
         "Sent from my iPad"},
        {"a marker of 199 characters", "Text\nOn " + longName + std::string(9, 'y') + " wrote:", "Text",
         "On " + longName + std::string(9, 'y') + " wrote:"},
        {"a marker of 200 characters", "Text\nOn " + longName + std::string(10, 'y') + " wrote:",
         "Text\nOn " + longName + std::string(10, 'y') + " wrote:", std::nullopt},
        {"CR LF leaves empty lines", "Hallo\r\nOn x wrote:\r\n> a", "Hallo", "On x wrote:\n\n> a"},
        {"U+2028 and NEL break lines", "Hi\xE2\x80\xA8Von: Anna\xC2\x85x", "Hi", "Von: Anna\nx"},
        {"attachment texts without marker", "Body\n\n\x1E" "Rechnung 2024", "Body\n\nRechnung 2024", std::nullopt},
        {"attachment texts below a marker", "Reply\nFrom: Anna\n> x\n\n\x1E" "Rechnung 2024", "Reply",
         "From: Anna\n> x\n\nRechnung 2024"},
        {"only separators", "\x1E\x1E", "", std::nullopt},
    };
    for (const auto& c : cases) {
        // The separators are taken out before the split, so an attachment text simply continues
        // the half it follows: own text without a marker, history below one.
        const auto split = splitQuotedHistory(withoutRecordSeparators(c.text));
        EXPECT_EQ(split.mainText, c.mainText) << c.what;
        EXPECT_EQ(split.quotedText, c.quoted) << c.what;
    }
}

} // namespace
} // namespace trovix::mail
