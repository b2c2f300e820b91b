#include "FeedbackStoreHarness.hpp"

#include "Platform/Paths.hpp"
#include "Platform/SettingsStore.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

using Route = testsupport::StandInSupportService::Route;
using SendState = orv::FeedbackStore::SendState;
using Delivery = orv::FeedbackHistoryEntry::Delivery;

// Returns the whole file as raw text, so a search finds a value wherever it is nested. A path that
// can't be opened yields an empty string rather than an error.
std::string sendingTestFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The store comes from makeStore(), which a test can call again after destroying the store to
// imitate a restart.
class FeedbackStoreSendingTest : public FeedbackStoreHarness {
protected:
    void SetUp() override { makeStore(); }

    // Sets both fields on every call, so leaving out the e-mail clears one set by an earlier fill.
    // The strings are captured by reference and moved from, which works because onMain has run the
    // lambda by the time it returns.
    void fill(std::string message, std::string email = "") {
        onMain([&] {
            store->setMessage(std::move(message));
            store->setEmail(std::move(email));
        });
    }

    // Waits until the store calls done. The store has to call it for a refused form as well, since
    // the first test also awaits sends of forms that are not sendable.
    void send() {
        await([&](auto done) { store->send(done); });
    }
};

} // namespace

// Both limits are inclusive and count characters after trimming: 10000 for the message, 254 for
// the e-mail. "@example.org" has 12 characters, so 242 letters make 254 and pass although spaces
// surround them, while 243 make 255 and fail.
TEST_F(FeedbackStoreSendingTest, TheFormIsSendableWithinItsLimitsOnly) {
    struct Case {
        const char* name;
        std::string message;
        std::string email;
        bool sendable;
        // Independent of sendable: it holds from 9000 characters upwards, including the 10001 that
        // can no longer be sent.
        bool nearLimit;
    };
    const Case cases[] = {
        {"blank", " \n\t ", "", false, false},
        {"10000 characters", std::string(10000, 'a'), "", true, true},
        {"10001 characters", std::string(10001, 'a'), "", false, true},
        {"9000 characters", std::string(9000, 'a'), "", true, true},
        {"8999 umlauts", std::string(8999 * 2, '\0'), "", true, false},
        {"e-mail of 254", "Hallo", " " + std::string(242, 'a') + "@example.org ", true, false},
        {"e-mail of 255", "Hallo", std::string(243, 'a') + "@example.org", false, false},
    };
    // Copied by value because the table is const and the umlaut row is rewritten below.
    for (auto c : cases) {
        // A leading NUL marks the umlaut row. Each pair of NULs becomes the two UTF-8 bytes of one
        // "ä", so the size stays at 17998 bytes while the message has 8999 characters. Counting
        // bytes would put it over the 10000 limit.
        if (c.message[0] == '\0')
            for (std::size_t i = 0; i < c.message.size(); i += 2) c.message.replace(i, 2, "\xC3\xA4");
        fill(c.message, c.email);
        EXPECT_EQ(onMain([&] { return store->canSend(); }), c.sendable) << c.name;
        EXPECT_EQ(onMain([&] { return store->isMessageNearLimit(); }), c.nearLimit) << c.name;
        // Only the refused forms are sent; a single accepted one would add a request and a history
        // entry and break the two checks after the loop.
        if (!c.sendable) send();
    }
    EXPECT_TRUE(service.requests().empty()) << "a form that can't be sent makes no request";
    EXPECT_TRUE(onMain([&] { return store->entries().empty(); }));
}

TEST_F(FeedbackStoreSendingTest, ASignedInUserSendsNoEmailAndIsPromisedAReply) {
    // The address is filled in on purpose: with an account token present it must still go out as
    // null.
    fill("  Mit Login  ", "anna@example.org");
    *accountToken = "account-token";
    service.setAcceptedBearer("account-token");
    send();

    const auto post = service.requests("POST", "/feedback").at(0);
    const auto body = nlohmann::json::parse(post.body);
    EXPECT_TRUE(body["email"].is_null());
    EXPECT_EQ(body["body"], "Mit Login") << "white space around the message is not sent";
    EXPECT_EQ(post.header("authorization"), "Bearer account-token");
    const auto state = onMain([&] { return store->sendState(); });
    EXPECT_EQ(state, SendState::sent(1, true));
    EXPECT_TRUE(onMain([&] { return store->message().empty(); }));

    *accountToken = std::nullopt;
    // Without a login, an address of blanks is also sent as null, not as an empty string. With
    // neither account nor address, the second argument of sent() is false.
    fill("Ohne Login", "  ");
    send();
    EXPECT_TRUE(nlohmann::json::parse(service.requests("POST", "/feedback").at(1).body)["email"].is_null());
    EXPECT_EQ(onMain([&] { return store->sendState(); }), SendState::sent(2, false));
}

TEST_F(FeedbackStoreSendingTest, OfflineSendKeepsAFailedEntryThatTheNextSendReplaces) {
    fill("Offline geschrieben", "anna@example.org");
    // Read before the first send, because the failed entry, its replacement and the request header
    // must all carry this one ID.
    const auto draft = onMain([&] { return store->draftID(); });
    onMain([&] { connectivity->set(false); });
    send();

    EXPECT_TRUE(service.requests().empty());
    auto entry = entryAt(0);
    EXPECT_EQ(entry.id, draft);
    EXPECT_EQ(entry.delivery, Delivery::failed);
    // No answer arrived, so there is no HTTP status to record, unlike the 503 in the next test.
    EXPECT_EQ(entry.failureStatus, std::nullopt);
    EXPECT_EQ(onMain([&] { return store->sendState(); }), SendState::failed(orv::FeedbackError::offline()));
    EXPECT_EQ(onMain([&] { return store->message(); }), "Offline geschrieben") << "the draft stays";

    onMain([&] { connectivity->set(true); });
    send();
    // Still one entry: the unchanged draft ID makes the second send overwrite the failed entry
    // instead of adding another.
    ASSERT_EQ(onMain([&] { return store->entries().size(); }), 1u);
    entry = entryAt(0);
    EXPECT_EQ(entry.id, draft);
    EXPECT_EQ(entry.delivery, Delivery::sent);
    EXPECT_EQ(service.requests("POST", "/feedback").at(0).header("idempotency-key"), draft.toString());
}

TEST_F(FeedbackStoreSendingTest, AResendAfterA503ReachesTheServiceWithTheSameIdempotencyKey) {
    // The scripted status answers one request only, so the resend below gets the normal answer.
    service.script(Route::feedback, 503);
    fill("Server weg");
    const auto draft = onMain([&] { return store->draftID(); });
    send();

    auto entry = entryAt(0);
    EXPECT_EQ(entry.delivery, Delivery::failed);
    EXPECT_EQ(entry.failureStatus, 503);
    EXPECT_EQ(onMain([&] { return store->sendState(); }), SendState::failed(orv::FeedbackError::serverUnavailable(503)));

    await([&](auto done) { store->resend(entry, done); });
    entry = entryAt(0);
    EXPECT_EQ(entry.delivery, Delivery::sent);
    // The failed attempt used up no ticket number, so the resend receives the first one.
    EXPECT_EQ(entry.ticketID, 1);
    const auto posts = service.requests("POST", "/feedback");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].header("idempotency-key"), posts[1].header("idempotency-key"));
    EXPECT_EQ(posts[1].header("idempotency-key"), draft.toString());
    EXPECT_EQ(onMain([&] { return store->sendState(); }), SendState::sent(1, false))
        << "the resent entry was the form's draft: the form is reset as after a send";
    EXPECT_FALSE(onMain([&] { return store->retryingEntryID().has_value(); }));
}

// A 400 is handled differently from a 503 or a lost connection: no failed entry is kept for a
// resend, and the text stays in the form, where it can be corrected.
TEST_F(FeedbackStoreSendingTest, AnInvalidAnswerRecordsNothingAndKeepsTheForm) {
    service.script(Route::feedback, 400);
    fill("Ungültig");
    send();

    EXPECT_TRUE(onMain([&] { return store->entries().empty(); }));
    EXPECT_EQ(onMain([&] { return store->message(); }), "Ungültig");
    EXPECT_EQ(onMain([&] { return store->sendState(); }),
              SendState::failed(orv::FeedbackError::invalid(400, "scripted")));
}

// The message itself is valid, so canSend() is false only because of the limit. With a wait of 60
// seconds, sending is still blocked after 59 and allowed at exactly 60. Unlike a 400, a 429 does
// leave an entry in the history.
TEST_F(FeedbackStoreSendingTest, ARateLimitBlocksSendingUntilItsDate) {
    service.script(Route::feedback, 429, "60");
    fill("Zu oft");
    send();

    EXPECT_EQ(entryAt(0).failureStatus, 429);
    EXPECT_FALSE(onMain([&] { return store->canSend(); }));
    advance(59);
    EXPECT_FALSE(onMain([&] { return store->canSend(); }));
    advance(1);
    EXPECT_TRUE(onMain([&] { return store->canSend(); }));
}

TEST_F(FeedbackStoreSendingTest, TheTicketTokenGoesToTheSecretStoreAndNotIntoTheHistoryFile) {
    fill("Token?");
    send();

    EXPECT_EQ(onMain([&] { return store->history().tokens().token(1); }), "ticket-token-1");
    EXPECT_EQ(sendingTestFile(orv::FeedbackHistory::defaultFile()).find("ticket-token-1"), std::string::npos);
    // The counterpart to the check above: the same plain text search does find the token in the
    // secrets file, so the token was written to disk, only elsewhere.
    EXPECT_NE(sendingTestFile(platform::paths::secretsFile()).find("ticket-token-1"), std::string::npos);
}

TEST_F(FeedbackStoreSendingTest, TheDraftIsSavedHalfASecondAfterTheLastEditAndSurvivesARestart) {
    fill("  Entwurf  ", "anna@example.org");
    // 0.4 seconds after the edit nothing is stored yet; the further 0.1 completes the half second
    // and the draft appears.
    advance(0.4);
    EXPECT_EQ(onMain([&] { return store->history().draft(); }), std::nullopt);
    advance(0.1);
    const auto draft = onMain([&] { return store->history().draft(); });
    ASSERT_TRUE(draft.has_value());
    EXPECT_EQ(draft->body, "  Entwurf  ") << "stored exactly as typed";

    // The old store is destroyed before the new one is made, so the text and ID checked next can
    // only come from what was saved.
    onMain([&] { store.reset(); });
    makeStore();
    EXPECT_EQ(onMain([&] { return store->message(); }), "  Entwurf  ");
    // The ID has to return with the text, since it becomes the idempotency key when the draft is
    // sent.
    EXPECT_EQ(onMain([&] { return store->draftID(); }), draft->id);

    fill(" ", "anna@example.org");
    // Saves without waiting for the delay. A blank message removes the draft stored earlier in
    // this test.
    onMain([&] { store->saveDraftNow(); });
    EXPECT_EQ(onMain([&] { return store->history().draft(); }), std::nullopt)
        << "a blank message leaves no draft, whatever the e-mail field holds";
}

// In a mailto link a literal plus may be read as a plus or a space, depending on the mail program,
// so both characters are percent-encoded: "1 + 1" becomes "1%20%2B%201".
TEST_F(FeedbackStoreSendingTest, TheMailFallbackCarriesPlusAndSpaceEncoded) {
    fill("1 + 1");
    const auto url = onMain([&] { return store->mailtoFallbackURL(); });
    ASSERT_TRUE(url.has_value());
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test; whatever follows the channel is left open.
    EXPECT_EQ(url->rfind("mailto:support@example.org?subject=Trovix%20%C2%B7%20Bug&body=1%20%2B%201%0A%0A%E2%80%94%0A"
                         "Trovix%202.1%20%28210%29%0ALinux%20Debian%20GNU%2FLinux%2012%0AChannel%3A%20direct",
                         0),
              0u)
        << *url;
}

TEST_F(FeedbackStoreSendingTest, TheReadReceiptSwitchIsStoredAndTurningItOffDropsPendingReceipts) {
    const auto key = onMain([&] { return store->readReceiptsKey(); });
    EXPECT_EQ(key, "software.velmar.trovix.feedback.sendsReadReceipts");
    EXPECT_TRUE(onMain([&] { return store->sendsReadReceipts(); })) << "true when nothing is stored";

    fill("Antwort bitte");
    send();
    onMain([&] {
        // The reply with ID 7 is applied first, so the entry read on the next line already holds
        // it. Marking it as seen queues one receipt.
        store->history().apply(orv::FeedbackTicketUpdate{.id = 1, .agentMessageIDs = {7}});
        store->markRepliesSeen({7}, store->entries()[0]);
    });
    EXPECT_EQ(entryAt(0).pendingReadReceipts.size(), 1u);

    onMain([&] { store->setSendsReadReceipts(false); });
    EXPECT_TRUE(entryAt(0).pendingReadReceipts.empty());
    EXPECT_EQ(platform::SettingsStore::standard().value(key), nlohmann::json(false));
    onMain([&] { store->setSendsReadReceipts(true); });
    EXPECT_EQ(platform::SettingsStore::standard().value(key), nlohmann::json(true));
    EXPECT_TRUE(entryAt(0).pendingReadReceipts.empty()) << "nothing is restored";
}

// Ticket 1 gets three replies and counts once, ticket 2 makes it 2, and the status change with the
// same reply 4 leaves it at 2. Marking the replies of ticket 1 as seen brings it down to 1, hence
// 1, 2, 1.
TEST_F(FeedbackStoreSendingTest, UnreadCountCountsEntriesNotReplies) {
    std::vector<std::int64_t> counts;
    onMain([&] {
        // Registered before the first send, so a count published by the sends themselves would
        // show up in the list too.
        store->addObserver([&](orv::FeedbackStore::Property p) {
            if (p == orv::FeedbackStore::Property::unreadCount) counts.push_back(store->unreadCount());
        });
    });
    fill("Eins");
    send();
    fill("Zwei");
    send();
    onMain([&] {
        store->history().apply(orv::FeedbackTicketUpdate{.id = 1, .agentMessageIDs = {1, 2, 3}});
        store->history().apply(orv::FeedbackTicketUpdate{.id = 2, .agentMessageIDs = {4}});
        store->history().apply(orv::FeedbackTicketUpdate{.id = 2, .status = "in_progress", .agentMessageIDs = {4}});
    });
    EXPECT_EQ(onMain([&] { return store->unreadCount(); }), 2);
    onMain([&] { store->markRepliesSeen({1, 2, 3}, *store->history().entry(std::int64_t{1})); });
    EXPECT_EQ(onMain([&] { return store->unreadCount(); }), 1);
    EXPECT_EQ(counts, (std::vector<std::int64_t>{1, 2, 1})) << "published only when the count moves";
}

TEST_F(FeedbackStoreSendingTest, AnEntryOfAnUnknownCategoryCanBeAdoptedAndMailed) {
    onMain([&] {
        // Set beforehand as a marker: "praise" matches no known category, so adopting the entry
        // must leave billing in place.
        store->setCategory(orv::FeedbackCategory::billing);
        // The category is passed as a string instead of an enum value, which lets an entry carry
        // one that this build doesn't know.
        orv::FeedbackSubmission submission(ula::Uuid::random(), std::string("praise"), "Toll!", "anna@example.org",
                                           {"trovix", "Trovix", "1.0", "7", "linux", "Debian 12", "beta", "de"});
        // Writes the failed entry straight into the history, without a request.
        store->history().recordSendFailure(submission, 503);
    });
    const auto entry = entryAt(0);
    onMain([&] { store->adopt(entry); });

    EXPECT_EQ(onMain([&] { return store->category(); }), orv::FeedbackCategory::billing) << "no match: kept";
    EXPECT_EQ(onMain([&] { return store->message(); }), "Toll!");
    EXPECT_EQ(onMain([&] { return store->email(); }), "anna@example.org");
    EXPECT_EQ(onMain([&] { return store->draftID(); }), entry.id) << "a failed entry keeps its idempotency key";
    // The mail is built from the entry's own data: the raw category name is in the subject, and
    // version 1.0 (7) and channel beta are those of the submission, not the 2.1 (210) and direct
    // of the running store.
    EXPECT_EQ(onMain([&] { return store->mailtoFallbackURL(entry); }),
              "mailto:support@example.org?subject=Trovix%20%C2%B7%20praise&body=Toll%21%0A%0A%E2%80%94%0A"
              "Trovix%201.0%20%287%29%0ALinux%20Debian%2012%0AChannel%3A%20beta");
}
