/*
 * Checks the direct-contact values without network or store: the phone rule, the JSON decoding and
 * encoding of status, receipt and request, the check on addresses to open, and the text lookup.
 * Most tests walk a table of inputs and expected results and print the input with a mismatch, so a
 * new rule usually means a new row. The text test also changes the process-wide translation table
 * and has to put it back.
 */
#include "OrvDirectContact/DirectContactRecords.hpp"
#include "OrvDirectContact/DirectContactText.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// The values reappear in the expectations of the request test below, so the two have to change
// together.
orv::FeedbackContext recordsContext() {
    return {"trovix", "Trovix", "2.1", "210", "linux", "Debian GNU/Linux 12", "direct", "de"};
}

} // namespace

TEST(DirectContactPhone, NormalisesOrRefuses) {
    // A leading "00" becomes "+", and spaces, no-break spaces, brackets, dots, slashes and hyphens
    // are dropped: "0049 (171) 123-4567" gives "+491711234567". What remains must be "+", a digit
    // other than 0, and 7 to 15 ASCII digits in all. Tabs, line breaks, letters and a second "+"
    // refuse the input instead of being skipped. Some literals are split in two because a hex
    // escape would otherwise swallow the digits that follow it.
    const struct {
        const char* typed;
        std::optional<std::string> expected;
    } cases[] = {
        {"0049 (171) 123-4567", "+491711234567"},
        {"+49/171.123\xC2\xA0" "4567", "+491711234567"},
        {"0171 1234567", std::nullopt},           // national form
        {"+0171234567", std::nullopt},            // "+0"
        {"+123456", std::nullopt},                // 6 digits
        {"+1234567", "+1234567"},                 // 7 digits
        {"+123456789012345", "+123456789012345"}, // 15 digits
        {"+1234567890123456", std::nullopt},      // 16 digits
        {"+49171\t1234567", std::nullopt},
        {"+49171\n1234567", std::nullopt},
        {"+49171a1234567", std::nullopt},
        {"+49171+1234567", std::nullopt},
        {"+49171\xD9\xA3" "1234567", std::nullopt}, // ARABIC-INDIC DIGIT THREE
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(orv::normalizedDirectContactPhone(c.typed), c.expected) << c.typed;
}

TEST(DirectContactStatus, GroupsGermanNumbersOnly) {
    // Digits after "+49" are shown in groups of four: 30123456 becomes "3012 3456" and 17112
    // becomes "1711 2". With just four digits, or with another country code, the number stays as
    // it is.
    const struct {
        const char* number;
        const char* shown;
    } cases[] = {
        {"+4930123456", "+49 3012 3456"}, {"+4917112", "+49 1711 2"}, {"+491711", "+491711"},
        {"+4512345678", "+4512345678"},   {"+14155550100", "+14155550100"},
    };
    for (const auto& c : cases) {
        orv::DirectContactStatus status{orv::DirectContactAvailability::off, c.number, std::nullopt};
        EXPECT_EQ(status.displayNumber(), c.shown) << c.number;
        // The link is built from the stored number, not from the grouped display form.
        EXPECT_EQ(status.callURL(), "tel:" + std::string(c.number));
    }
    // A number that contains spaces gives no link at all. The extra parentheses are needed because
    // the preprocessor would take the commas inside the braces as separators between macro
    // arguments.
    EXPECT_EQ((orv::DirectContactStatus{orv::DirectContactAvailability::off, "+49 30 1", std::nullopt}.callURL()),
              std::nullopt);
}

TEST(DirectContactStatus, DecodesKeyByKey) {
    // Asked from the code rather than written out, so the rows below hold whatever the fallback
    // number is.
    const auto fallbackNumber = orv::DirectContactStatus::fallbackNumber();
    using A = orv::DirectContactAvailability;
    // A missing or null key gets its default without affecting the other keys. The booking address
    // is the most lenient one: a number or a text that isn't an address simply counts as absent.
    const struct {
        const char* body;
        A availability;
        std::string number;
        std::optional<std::string> booking;
    } cases[] = {
        {R"({"status":"aus"})", A::off, fallbackNumber, std::nullopt},
        {R"({"status":"brisa","number":"+4930","booking_url":"https://b.example/x"})", A::assistant, "+4930",
         "https://b.example/x"},
        {R"({"status":"vielleicht","number":"+4930"})", A::unknown, "+4930", std::nullopt},
        {R"({"status":null,"number":null,"booking_url":"not a url"})", A::unknown, fallbackNumber, std::nullopt},
        {R"({"booking_url":5})", A::unknown, fallbackNumber, std::nullopt},
        {R"({})", A::unknown, fallbackNumber, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto status = orv::DirectContactStatus::fromJson(c.body);
        EXPECT_EQ(status.availability, c.availability) << c.body;
        EXPECT_EQ(status.number, c.number) << c.body;
        EXPECT_EQ(status.bookingURL, c.booking) << c.body;
    }
    // A status or number that is present with the wrong type makes the whole decoding throw, as
    // does a body that is not a JSON object.
    for (const char* broken : {R"({"status":3})", R"({"number":49})", "[]", "not json"})
        EXPECT_THROW(orv::DirectContactStatus::fromJson(broken), orv::DirectContactDecodingError) << broken;
    // Encoding has to write the same words that decoding understands. A missing booking address is
    // left out of the JSON rather than written as null.
    const auto round = orv::DirectContactStatus::fromJson(R"({"status":"erreichbar","number":"+4930"})");
    EXPECT_EQ(orv::DirectContactStatus::fromJson(round.toJson()), round);
    EXPECT_EQ(nlohmann::json::parse(round.toJson()).contains("booking_url"), false);
}

TEST(DirectContactReceipt, DecodesTolerantlyWhereAllowed) {
    // The complete form with every key readable; encoding and decoding it again must give an equal
    // receipt.
    const auto ringing = orv::DirectContactReceipt::fromJson(
        R"({"id":77,"access_token":"t","code":"ABC123","callback":"klingelt","booking_url":"https://b.example"})");
    EXPECT_EQ(ringing.ticketID, 77);
    EXPECT_EQ(ringing.callback, orv::DirectContactCallbackState::ringing);
    EXPECT_EQ(ringing.bookingURL, "https://b.example");
    EXPECT_EQ(orv::DirectContactReceipt::fromJson(ringing.toJson()), ringing);

    // An unfamiliar callback word, a callback of the wrong type and an unusable booking address
    // are treated as absent, and a missing code becomes an empty string. The receipt still
    // decodes, so a request that went through isn't reported as failed over a detail.
    const auto sparse = orv::DirectContactReceipt::fromJson(R"({"callback":"irgendwas","booking_url":[1]})");
    EXPECT_EQ(sparse.callback, std::nullopt);
    EXPECT_EQ(sparse.code, "");
    EXPECT_EQ(sparse.ticketID, std::nullopt);
    EXPECT_EQ(orv::DirectContactReceipt::fromJson(R"({"callback":7})").callback, std::nullopt);

    // These keys are strict: a ticket id sent as text is refused rather than converted, and so is
    // a wrong type in the code, token, reason or number.
    for (const char* broken : {R"({"id":"77"})", R"({"code":5})", R"({"access_token":1})",
                               R"({"callback_reason":true})", R"({"number":4930})", "[]"})
        EXPECT_THROW(orv::DirectContactReceipt::fromJson(broken), orv::DirectContactDecodingError) << broken;
}

TEST(DirectContactRequest, WritesOnlySetKeysAndPhoneOnlyForCallback) {
    // The phone is passed on purpose together with the call wish: encoding must leave it out,
    // since only a callback needs it.
    const orv::DirectContactRequest call(orv::DirectContactWish::call, std::nullopt, "+491711234567", std::nullopt,
                                         std::nullopt, recordsContext());
    const auto body = nlohmann::json::parse(call.toJson());
    // Unset fields must be missing altogether, not present as null or as empty text.
    for (const char* key : {"message", "phone", "name", "email"}) EXPECT_FALSE(body.contains(key)) << key;
    EXPECT_EQ(body["wish"], "anruf");
    EXPECT_EQ(body["product_id"], "trovix");
    EXPECT_EQ(body["os_version"], "Debian GNU/Linux 12");
    for (const char* key : {"app_version", "build", "platform", "channel"}) EXPECT_TRUE(body.contains(key)) << key;

    // The same number with the callback wish is written, so the wish decides and not the presence
    // of a number.
    const orv::DirectContactRequest callback(orv::DirectContactWish::callback, "Hi", "+491711234567", "Ann",
                                             std::nullopt, recordsContext());
    const auto full = nlohmann::json::parse(callback.toJson());
    EXPECT_EQ(full["wish"], "rueckruf");
    EXPECT_EQ(full["phone"], "+491711234567");
    EXPECT_EQ(full["message"], "Hi");
    EXPECT_EQ(full["name"], "Ann");
}

TEST(DirectContactURL, OpensOnlyValidNumbersAndHttpsPages) {
    // A tel address must hold a number that is already in normal form, so a space or a missing "+"
    // refuses it. For web pages only https with a host passes; other schemes, a space in the host
    // or a character before the scheme are refused.
    const struct {
        const char* url;
        bool openable;
    } cases[] = {
        {"tel:+491711234567", true},  {"tel:+49 171", false},           {"tel:0171234567", false},
        {"https://book.example/x", true}, {"http://book.example/x", false}, {"file:///etc/passwd", false},
        {"javascript:alert(1)", false}, {"https://", false},             {"https://a b", false},
        {"-https://x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(orv::isOpenableDirectContactURL(c.url), c.openable) << c.url;
}

TEST(DirectContactText, EnglishDefaultsAndTranslatedFormats) {
    using T = orv::DirectContactText;
    // An empty argument still replaces its placeholder, which leaves the space before it in place.
    EXPECT_EQ(T::sendCall(""), "Call ");
    EXPECT_EQ(T::code("ABC 123"), "Your code: ABC 123");
    // The code contains "%@" itself and must come out unchanged, which shows that inserted
    // arguments are not scanned again.
    EXPECT_EQ(T::history(orv::DirectContactWish::callback, "%@ x"), "Direct contact: Callback, code %@ x");
    EXPECT_EQ(T::status(orv::DirectContactAvailability::unknown), T::statusUnknown());
    EXPECT_EQ(T::errorFailed("+49 30"), "That did not work. Please call directly: +49 30");
    EXPECT_EQ(T::button(), "Talk to Velmar");

    // The key arrives as a C string, so it is wrapped in std::string; comparing the pointers would
    // compare addresses. Keys not listed here return nullopt and keep their English default.
    T::setTable([](const char* key) -> std::optional<std::string> {
        if (std::string(key) == "dc.error.failed") return "Fehlgeschlagen, bitte %@ anrufen.";
        if (std::string(key) == "dc.history") return "%2$@ – %1$@";
        if (std::string(key) == "dc.wish.call") return "Anruf";
        return std::nullopt;
    });
    EXPECT_EQ(T::errorFailed("+49 30"), "Fehlgeschlagen, bitte +49 30 anrufen.");
    // The wish title comes from the table as well, and the positional format puts the second
    // argument first.
    EXPECT_EQ(T::history(orv::DirectContactWish::call, "C1"), "C1 – Anruf");
    EXPECT_EQ(T::button(), "Talk to Velmar");
    // The table belongs to the whole process, so leaving it installed would give later tests in
    // the same run these entries.
    T::setTable({});
    EXPECT_EQ(T::wishCall(), "Call");
}
