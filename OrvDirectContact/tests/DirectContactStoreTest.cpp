#include "OrvDirectContact/DirectContactStore.hpp"
#include "Platform/Executor.hpp"
#include "TestSupport/StandInSupportService.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>

namespace {

class DirectContactStoreTest : public ::testing::Test {
protected:
    // The stores may only be used on the main executor, so they are released there, not by the
    // member destructors on the test thread. This body runs before any member is destroyed, so the
    // service still exists at that point.
    ~DirectContactStoreTest() override {
        onMain([&] {
            store.reset();
            feedback.reset();
        });
    }

    orv::FeedbackConfiguration configuration() const {
        return orv::FeedbackConfiguration("trovix", "Trovix", service.baseUrl(), service.baseUrl(),
                                          "trovix-linux/test", "direct", "support@example.org");
    }

    // Without feedback the store gets a null pointer and takes the app context from its own
    // provider.
    void makeStore(bool withFeedback) {
        onMain([&] {
            auto context = [] {
                return orv::FeedbackContext{"trovix", "Trovix", "2.1", "210", "linux", "Debian 12", "direct", "en"};
            };
            if (withFeedback) {
                orv::FeedbackStore::Options feedbackOptions;
                feedbackOptions.contextProvider = context;
                feedback = orv::FeedbackStore::create(configuration(), feedbackOptions);
            }
            orv::DirectContactStore::Options options;
            options.feedback = feedback;
            options.contextProvider = context;
            // Reads the field at every call rather than capturing its value, so a later change to
            // clockNow reaches the store.
            options.now = [this] { return clockNow; };
            store = orv::DirectContactStore::create(
                std::make_shared<orv::DirectContactClient>(configuration(),
                                                           std::make_shared<orv::HttpFeedbackTransport>(), 15),
                options);
        });
    }

    // Runs work on the main executor and hands back its result; an exception thrown there is
    // thrown again by get(). The task lives on this stack and is posted by reference, so the
    // function must not return before the result is there. An ASSERT inside work leaves only the
    // lambda, not the test.
    template <class F> std::invoke_result_t<F&> onMain(F&& work) {
        using R = std::invoke_result_t<F&>;
        std::packaged_task<R()> task(std::forward<F>(work));
        auto result = task.get_future();
        platform::mainExecutor().post([&task] { task(); });
        return result.get();
    }

    void load(bool force) {
        std::promise<void> finished;
        // onMain() returns once the load has been started. The wait for the answer happens on the
        // test thread, which leaves the main executor free to deliver it. The callback also comes
        // when the known status is recent enough and no query is made.
        onMain([&] { store->loadStatus(force, [&] { finished.set_value(); }); });
        ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }

    std::optional<orv::DirectContactReceipt> send() {
        std::promise<std::optional<orv::DirectContactReceipt>> finished;
        onMain([&] { store->send([&](std::optional<orv::DirectContactReceipt> r) { finished.set_value(r); }); });
        auto future = finished.get_future();
        // EXPECT rather than ASSERT, because ASSERT contains a plain return and can't be used in a
        // function that returns a value.
        EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return future.get();
    }

    // Declared first, so it is set up before the service and the stores and goes after them.
    testsupport::TempHome home;
    testsupport::StandInSupportService service;
    // An arbitrary fixed moment; the tests depend only on the distance between two readings.
    platform::WallTime clockNow = std::chrono::system_clock::from_time_t(1'800'000'000);
    std::shared_ptr<orv::FeedbackStore> feedback;
    std::shared_ptr<orv::DirectContactStore> store;
};

} // namespace

TEST_F(DirectContactStoreTest, LoadsAvailabilityAtMostEvery30SecondsUnlessForced) {
    makeStore(false);
    // Before any request the store shows the fallback status, and a callback is the preselected
    // wish.
    onMain([&] {
        EXPECT_EQ(store->status(), orv::DirectContactStatus::fallback());
        EXPECT_FALSE(store->isLoadingStatus());
        EXPECT_EQ(store->wish(), orv::DirectContactWish::callback);
        EXPECT_EQ(store->sendState(), orv::DirectContactStore::SendState::idle());
    });
    load(false);
    EXPECT_EQ(onMain([&] { return store->status().availability; }), orv::DirectContactAvailability::available);
    // At an age of 29 s the status is still recent enough, so the count of queries stays at 1.
    clockNow += std::chrono::seconds(29);
    load(false);
    EXPECT_EQ(service.requests("GET", "/direct-contact/availability").size(), 1u);
    // Forcing ignores the age and makes the second query; it also counts as the latest load from
    // here on.
    load(true);
    EXPECT_EQ(service.requests("GET", "/direct-contact/availability").size(), 2u);
    // Now the forced load is exactly 30 s old. Only a younger status is reused, so the limit
    // itself already leads to the third query. The changed answer proves that its result replaces
    // the old status.
    clockNow += std::chrono::seconds(30);
    service.setAvailabilityAnswer(200, R"({"status":"aus"})");
    load(false);
    EXPECT_EQ(service.requests("GET", "/direct-contact/availability").size(), 3u);
    onMain([&] {
        EXPECT_EQ(store->status().availability, orv::DirectContactAvailability::off);
        EXPECT_FALSE(store->isLoadingStatus());
    });
}

TEST_F(DirectContactStoreTest, PhoneRuleDecidesWhatCanBeSent) {
    makeStore(false);
    using W = orv::DirectContactWish;
    // An empty number blocks a callback but shows no error, as the user hasn't typed anything yet.
    // For a call or an appointment the phone field is ignored, even with "abc" in it.
    const struct {
        W wish;
        const char* phone;
        bool canSend;
        bool showsError;
    } cases[] = {
        {W::callback, "", false, false},       {W::callback, "0171 123", false, true},
        {W::callback, "+49 171 1234567", true, false}, {W::call, "abc", true, false},
        {W::appointment, "", true, false},
    };
    onMain([&] {
        for (const auto& c : cases) {
            store->setWish(c.wish);
            store->setPhone(c.phone);
            EXPECT_EQ(store->canSend(), c.canSend) << c.phone;
            EXPECT_EQ(store->showsPhoneError(), c.showsError) << c.phone;
        }
        store->setMessage(" \n\t ");
        EXPECT_EQ(store->trimmedMessage(), std::nullopt);
        // After trimming, the text has 1999 + 2 = 2001 characters, and each "ä" takes two bytes.
        // The result keeps 2000 characters, which are 2001 bytes, so the limit counts characters
        // and never cuts one in half.
        store->setMessage("  " + std::string(1999, 'a') + "\xC3\xA4\xC3\xA4  ");
        EXPECT_EQ(store->trimmedMessage(), std::string(1999, 'a') + "\xC3\xA4");
    });
}

TEST_F(DirectContactStoreTest, CallbackOpensTicketInTheFeedbackHistory) {
    makeStore(true);
    service.setNextTicketID(77);
    service.setDirectContactAnswer("ABC123", "auftrag");
    // The wish is left at its default, callback. The number and the name are entered in raw form
    // so that the body below shows what the store cleans up before sending.
    onMain([&] {
        store->setPhone("0049 (171) 123-4567");
        store->setName("  Ann ");
    });
    const auto receipt = send();
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->ticketID, 77);
    const auto sent = service.requests("POST", "/direct-contact");
    ASSERT_EQ(sent.size(), 1u);
    const auto body = nlohmann::json::parse(sent[0].body);
    EXPECT_EQ(body["wish"], "rueckruf");
    EXPECT_EQ(body["phone"], "+491711234567");
    EXPECT_EQ(body["name"], "Ann");
    // An empty message isn't sent as an empty string; its key is missing.
    EXPECT_FALSE(body.contains("message"));
    EXPECT_FALSE(body.contains("email"));
    onMain([&] {
        EXPECT_EQ(store->sendState(), orv::DirectContactStore::SendState::sent(*receipt));
        // Finds the entry by its ticket id, 77. The entry's own id is the draft id, which is
        // unchanged after the success because only startOver() takes a new one.
        const auto entry = feedback->history().entry(std::int64_t{77});
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->delivery, orv::FeedbackHistoryEntry::Delivery::sent);
        EXPECT_EQ(entry->category, "technical");
        EXPECT_EQ(entry->body, "Direct contact: Callback, code ABC123");
        EXPECT_EQ(entry->id, store->draftID());
        // The token is kept in the history's token store under the ticket id; later queries for
        // replies to this ticket depend on it.
        EXPECT_EQ(feedback->history().tokens().token(77), "ticket-token-77");
    });
}

TEST_F(DirectContactStoreTest, FailedSendKeepsTheDraftAndRetriesUnderTheSameKey) {
    makeStore(true);
    using R = testsupport::StandInSupportService::Route;
    // Applies to one request only, so the second send() gets the normal answer.
    service.script(R::directContact, 422);
    onMain([&] {
        store->setWish(orv::DirectContactWish::call);
        store->setPhone("+491711234567");
        store->setMessage("  Printer question\n");
    });
    EXPECT_FALSE(send());
    onMain([&] {
        EXPECT_EQ(store->sendState(),
                  orv::DirectContactStore::SendState::failed(orv::DirectContactError::failed(422)));
        // The form keeps the text exactly as typed, including the white space; trimming affects
        // only what is sent.
        EXPECT_EQ(store->message(), "  Printer question\n");
    });
    // Sends again straight from the failed state, without startOver(), which would have cleared
    // the message and changed the key.
    ASSERT_TRUE(send());
    const auto sent = service.requests("POST", "/direct-contact");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("idempotency-key"), sent[1].header("idempotency-key"));
    const auto body = nlohmann::json::parse(sent[1].body);
    // The number typed for a possible callback stays out of a call request, even though it is
    // valid.
    EXPECT_FALSE(body.contains("phone"));
    EXPECT_EQ(body["message"], "Printer question");
    onMain([&] {
        const auto entry = feedback->history().entries().front();
        // The entry starts with the trimmed message, then a blank line and the line with wish and
        // code. Without a message that line stands alone, as in the callback test.
        EXPECT_EQ(entry.body, "Printer question\n\nDirect contact: Call, code DC1");
    });
}

TEST_F(DirectContactStoreTest, ReceiptWithoutTicketAddsNoHistoryEntry) {
    makeStore(true);
    // A service that answers a bare receipt: a code and no ticket.
    testsupport::StandInHttpServer bare([](const testsupport::StandInRequest&) {
        return testsupport::StandInResponse{200, {{"Content-Type", "application/json"}}, R"({"code":"Q1"})"};
    });
    // Replaces the store from makeStore() with one that talks to the bare server, on the main
    // executor because the old store is released here. No context provider is set, as the feedback
    // store already supplies the context.
    onMain([&] {
        orv::DirectContactStore::Options options;
        options.feedback = feedback;
        store = orv::DirectContactStore::create(
            std::make_shared<orv::DirectContactClient>(
                orv::FeedbackConfiguration("trovix", "Trovix", bare.baseUrl(), bare.baseUrl(), "t", "direct", ""),
                std::make_shared<orv::HttpFeedbackTransport>(), 15),
            options);
        // An appointment needs no phone number, so the request can be sent with an empty form.
        store->setWish(orv::DirectContactWish::appointment);
    });
    const auto receipt = send();
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->code, "Q1");
    onMain([&] {
        // The request counts as sent even without a ticket. The history stays empty, since there
        // is no ticket id or token under which replies could be fetched.
        EXPECT_EQ(store->sendState().state, orv::DirectContactStore::SendState::Case::sent);
        EXPECT_TRUE(feedback->history().entries().empty());
    });
}
