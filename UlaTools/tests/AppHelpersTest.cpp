/*
 * Exercises termination events, the lookup of running processes by name and the frontmost
 * application check. Events go through a subject whose subscriptions end by cancel or by leaving
 * scope. The process lookup is tried on a real forked child, and the frontmost check depends on a
 * provider installed for the whole process, which the test has to remove again.
 */
#include "UlaTools/AppHelpers.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(AppHelpersTest, TerminationReachesLiveSubscribersOnly) {
    auto& handler = ula::AppEventHandler::shared();
    EXPECT_EQ(&handler, &ula::AppEventHandler::shared());
    std::vector<int> calls;
    auto first = handler.applicationWillTerminate.subscribe([&] { calls.push_back(1); });
    {
        // This subscription ends with the block, so only the first send reaches it. Together with
        // the cancel further down that gives 1, 2, 1.
        auto second = handler.applicationWillTerminate.subscribe([&] { calls.push_back(2); });
        handler.applicationWillTerminate.send();
    }
    handler.applicationWillTerminate.send();
    first.cancel();
    handler.applicationWillTerminate.send();
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 1}));
}

TEST(AppHelpersTest, SubscriberMayCancelItselfWhileBeingCalled) {
    ula::EventSubject subject;
    int calls = 0;
    // Declared before it is assigned so that the callback can refer to it and cancel it in the
    // middle of a send.
    ula::EventSubject::Subscription subscription;
    subscription = subject.subscribe([&] {
        ++calls;
        subscription.cancel();
    });
    subject.send();
    subject.send();
    EXPECT_EQ(calls, 1);
}

TEST(AppHelpersTest, RunningApplicationsMatchExactName) {
    // A child process that names itself and tells us when it has.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The probe name has 14 characters and so fits the 15 that Linux keeps for a thread name; a
    // longer one would be cut and never match.
    if (child == 0) {
        ::prctl(PR_SET_NAME, "TrovixProbeApp", 0, 0, 0);
        char byte = 1;
        // Written after the renaming, so the parent's read proves that the name is set. _exit
        // keeps the child from running the parent's exit handlers.
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end, so a child that dies early gives a read of 0 and a
    // failure instead of a hang.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    EXPECT_TRUE(ula::isApplicationRunning("TrovixProbeApp"));
    EXPECT_FALSE(ula::isApplicationRunning("trovixprobeapp"));
    EXPECT_FALSE(ula::isApplicationRunning("NoSuchTrovixApplication"));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child has been killed and also reaped by waitpid, so no zombie is left to carry the
    // name.
    EXPECT_FALSE(ula::isApplicationRunning("TrovixProbeApp"));
}

TEST(AppHelpersTest, FrontmostApplicationComesFromTheInstalledProvider) {
    EXPECT_FALSE(ula::isFrontmostApplication("Mail"));
    ula::setFrontmostApplicationProvider([] { return std::optional<std::string>("Mail"); });
    EXPECT_TRUE(ula::isFrontmostApplication("Mail"));
    EXPECT_FALSE(ula::isFrontmostApplication("mail"));
    // An empty function removes the provider, which also keeps "Mail" out of later tests.
    ula::setFrontmostApplicationProvider({});
    EXPECT_FALSE(ula::isFrontmostApplication("Mail"));
}

} // namespace
