#include "OrvDirectContactUI/DirectContactSheet.hpp"

#include "OrvDirectContact/DirectContactText.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/StandInSupportService.hpp"
#include "TestSupport/TempHome.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace {

class DirectContactSheetTest : public ::testing::Test {
protected:
    // The sheet holds the contact store, which was given the feedback store, so they go in that
    // order. The last pump runs what is still queued while the service and the temporary home
    // exist.
    void TearDown() override {
        sheet.reset();
        store.reset();
        feedback.reset();
        testsupport::pumpMainQueue();
    }

    // Call it once the service is scripted. A failed ASSERT in here leaves only this helper, not
    // the test that called it.
    void showSheet() {
        const orv::FeedbackConfiguration configuration("trovix", "Trovix", service.baseUrl(), service.baseUrl(),
                                                       "trovix-linux/test", "direct", "support@example.org");
        const auto context = [] {
            return orv::FeedbackContext{"trovix", "Trovix", "2.1", "210", "linux", "Debian 12", "direct", "en"};
        };
        orv::FeedbackStore::Options feedbackOptions;
        feedbackOptions.contextProvider = context;
        feedbackOptions.connectivity = std::make_shared<orv::FixedConnectivity>(true);
        feedback = orv::FeedbackStore::create(configuration, feedbackOptions);
        orv::DirectContactStore::Options options;
        options.feedback = feedback;
        options.contextProvider = context;
        store = orv::DirectContactStore::create(std::make_shared<orv::DirectContactClient>(
                                                    configuration, std::make_shared<orv::HttpFeedbackTransport>(), 15),
                                                options);
        // With an empty opener the sheet would start the desktop's own; this one records the
        // address instead.
        sheet = std::make_unique<orv::ui::DirectContactSheet>(
            store, [this] { ++dismissed; }, [this](const std::string& url) { opened.push_back(url); });
        sheet->resize(520, 640);
        sheet->show();
        ASSERT_TRUE(waitFor([&] { return !store->isLoadingStatus(); }));
    }

    // Polls for up to 30 seconds and handles events in between, since a blocked main thread would
    // never receive the answer. Gives false on timeout.
    bool waitFor(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        // The store can meet the condition before the sheet has redrawn, so the queued refresh
        // gets its turn too.
        for (int i = 0; i < 3; ++i) testsupport::pumpMainQueue();
        return true;
    }

    void settle() {
        for (int i = 0; i < 3; ++i) testsupport::pumpMainQueue();
    }

    // Searches all descendants by object name and gives null when there is none or it has another
    // type.
    template <class T = QWidget> T* find(const QString& name) const { return sheet->findChild<T*>(name); }

    // Idle counts as unfinished as well, so a click on a disabled button ends in the timeout
    // instead of passing as a sent request.
    void send() {
        QTest::mouseClick(find<QPushButton>("dc-send"), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] {
            return store->sendState().state != orv::DirectContactStore::SendState::Case::sending &&
                   store->sendState().state != orv::DirectContactStore::SendState::Case::idle;
        }));
    }

    // Declared first, so it is built before the other members and destroyed after them.
    testsupport::TempHome home;
    testsupport::QtManualTime<QApplication> time;
    testsupport::StandInSupportService service;
    std::shared_ptr<orv::FeedbackStore> feedback;
    std::shared_ptr<orv::DirectContactStore> store;
    std::unique_ptr<orv::ui::DirectContactSheet> sheet;
    int dismissed = 0;
    std::vector<std::string> opened;
};

} // namespace

// Walks through the phone field's three states: empty (no error, but no sending), too short
// (error), and valid.
TEST_F(DirectContactSheetTest, ACallbackRequestReachesSupportAndShowsItsCode) {
    service.setDirectContactAnswer("ABC123", "klingelt");
    showSheet();
    EXPECT_EQ(find<QLabel>("dc-status-text")->text().toStdString(), orv::DirectContactText::statusAvailable());
    auto* send = find<QPushButton>("dc-send");
    EXPECT_FALSE(send->isEnabled()) << "a callback needs a number";
    EXPECT_TRUE(find("dc-phone-error")->isHidden());

    QTest::keyClicks(find("dc-phone"), "12");
    settle();
    EXPECT_FALSE(find("dc-phone-error")->isHidden());
    EXPECT_FALSE(send->isEnabled());
    find<QLineEdit>("dc-phone")->clear();
    // The leading 00 turns into + and blanks, brackets and hyphen drop out, so +491711234567 is
    // what must be posted below.
    QTest::keyClicks(find("dc-phone"), "0049 (171) 123-4567");
    settle();
    EXPECT_TRUE(find("dc-phone-error")->isHidden());
    ASSERT_TRUE(send->isEnabled());
    EXPECT_EQ(send->text().toStdString(), orv::DirectContactText::sendCallback());

    // The local button pointer hides the fixture's method of the same name, hence the explicit
    // this.
    this->send();
    ASSERT_TRUE(waitFor([&] { return find("dc-code") != nullptr; }));
    const auto posted = service.requests("POST", "/direct-contact");
    ASSERT_EQ(posted.size(), 1u);
    const auto body = nlohmann::json::parse(posted.front().body);
    EXPECT_EQ(body["wish"], "rueckruf");
    EXPECT_EQ(body["phone"], "+491711234567");
    EXPECT_EQ(find<QLabel>("dc-code")->text().toStdString(), orv::DirectContactText::code("ABC 123"));
    EXPECT_TRUE(find("dc-send")->isHidden()) << "after a sent request only Close remains";
    // The request is also entered in the feedback history, with the ticket it got.
    ASSERT_EQ(feedback->entries().size(), 1u);
    EXPECT_TRUE(feedback->entries().front().ticketID);
    EXPECT_TRUE(opened.empty()) << "a callback opens nothing";
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_EQ(dismissed, 1);
}

// The service's answer supplies both addresses: the booking page must be refused, the number must
// be dialled.
TEST_F(DirectContactSheetTest, OpensOnlyPhoneNumbersAndHttpsPagesTheServiceSent) {
    service.setAvailabilityAnswer(
        200, R"json({"status":"erreichbar","number":"+4930123456","booking_url":"javascript:alert(1)"})json");
    showSheet();
    QTest::mouseClick(find<QPushButton>("dc-wish-termin"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(find("dc-phone")->isHidden());
    send();
    EXPECT_TRUE(opened.empty()) << "a script address is never opened";

    // Returns the same sheet to the form, so the second wish can be sent without building a new
    // one.
    store->startOver();
    settle();
    QTest::mouseClick(find<QPushButton>("dc-wish-anruf"), Qt::LeftButton);
    settle();
    // The title shows the number grouped for reading, while the address opened below carries it
    // without blanks.
    EXPECT_EQ(find<QPushButton>("dc-send")->text().toStdString(), orv::DirectContactText::sendCall("+49 3012 3456"));
    send();
    ASSERT_EQ(opened, std::vector<std::string>{"tel:+4930123456"});
}

// The number passes the form's own check, so the refusal can only come from the scripted 422.
TEST_F(DirectContactSheetTest, ARefusedNumberShowsTheErrorWithACallButton) {
    service.script(testsupport::StandInSupportService::Route::directContact, 422);
    showSheet();
    QTest::keyClicks(find("dc-phone"), "+49 171 1234567");
    settle();
    send();
    settle();
    auto* banner = find("dc-failure-banner");
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->findChild<QLabel*>("orv-banner-message")->text().toStdString(),
              orv::DirectContactText::phoneInvalid());
    QTest::mouseClick(find<QPushButton>("dc-failure-call"), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened.front().starts_with("tel:+"));
    EXPECT_TRUE(find<QPushButton>("dc-send")->isEnabled()) << "the user can try again";
}
