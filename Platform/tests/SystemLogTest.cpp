// The system log on a stand-in logger's socket in a temporary folder: a
// logger that reads nothing costs a writer no wait, the lines it had no room
// for are counted and told once it takes lines again, and a logger that
// starts late gets the lines from then on.
#include "Platform/SystemLog.hpp"

#include "TestSupport/StandInSystemLogger.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

namespace {

class SystemLogTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    std::filesystem::path socket = home.scratch() / "log";
};

TEST_F(SystemLogTest, ALoggerThatTakesNothingCostsNoWaitAndTheLinesItHadNoRoomForAreToldLater) {
    testsupport::StandInSystemLogger logger(socket);
    platform::SystemLog log("trovix-test", socket);
    // A few hundred lines at most fill its queue; each write returns at once.
    int written = 0;
    while (log.linesNotTaken() == 0 && written < 100000)
        log.write(platform::SystemLog::Severity::notice, "Zeile " + std::to_string(written++));
    ASSERT_EQ(log.linesNotTaken(), 1u) << "the queue holds no more";
    for (int more = 0; more < 3; ++more) log.write(platform::SystemLog::Severity::notice, "noch eine");
    EXPECT_EQ(log.linesNotTaken(), 4u);

    const auto taken = logger.take();
    ASSERT_EQ(taken.size(), static_cast<std::size_t>(written - 1));
    const std::string pid = std::to_string(::getpid());
    EXPECT_TRUE(std::regex_match(
        taken.front(), std::regex("<13>[A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] trovix-test\\[" +
                                  pid + "\\]: Zeile 0")))
        << taken.front();
    EXPECT_TRUE(taken.back().ends_with("]: Zeile " + std::to_string(written - 2))) << taken.back();

    // Once it takes lines again, the first says how many it did not get.
    log.write(platform::SystemLog::Severity::debug, "danach");
    const auto later = logger.take();
    ASSERT_EQ(later.size(), 2u);
    EXPECT_TRUE(later[0].starts_with("<13>")) << later[0];
    EXPECT_TRUE(later[0].ends_with("]: 4 lines did not reach the system log: it did not take them")) << later[0];
    EXPECT_TRUE(later[1].starts_with("<15>")) << later[1];
    EXPECT_TRUE(later[1].ends_with("]: danach")) << later[1];
    EXPECT_EQ(log.linesNotTaken(), 4u);
}

TEST_F(SystemLogTest, WithoutALoggerNothingIsSentOrCountedAndALoggerThatStartsLaterGetsTheNextLines) {
    platform::SystemLog log("trovix-test", socket);
    log.write(platform::SystemLog::Severity::notice, "niemand hoert zu");
    EXPECT_EQ(log.linesNotTaken(), 0u);

    testsupport::StandInSystemLogger logger(socket);
    log.write(platform::SystemLog::Severity::notice, "jetzt");
    const auto taken = logger.take();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_TRUE(taken[0].ends_with("]: jetzt")) << taken[0];
}

} // namespace
