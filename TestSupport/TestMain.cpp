// The main() of every test executable. After the tests have run, the process
// ends with _Exit: worker threads that outlive a test (OCR engines winding
// down, detached upload and save threads, the scheduler) are not raced by
// static destructors at exit. Everything a test checks has happened by then.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
    std::_Exit(result);
}
