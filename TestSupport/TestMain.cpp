// The main() of every test executable. After the tests have run, the
// process-wide workers (the shared scheduler, pools, queues, servers and
// background threads) are stopped and joined, so nothing runs on while the
// static destructors do.
#include "Platform/Shutdown.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    platform::stopProcessWorkers();
    return result;
}
