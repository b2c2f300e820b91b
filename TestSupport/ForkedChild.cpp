/*
 * Runs a test body in a forked child and carries its failures back through a pipe, and probes in
 * throwaway children whether private mounts and networks are possible. The child collects
 * GoogleTest results, writes the failed ones as NUL-separated records and exits; the parent reads
 * to the end of the pipe, reaps the child and reports each record again as its own failure.
 * Namespace changes made in a probe's child end with it, so the test process keeps its own mounts
 * and network.
 */
#include "TestSupport/ForkedChild.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {
namespace {

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Gives up silently; the reader then gets a cut-off record.
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// One failure on the pipe: file, line and message, each ended by a NUL.
void sendFailure(int fd, const ::testing::TestPartResult& result) {
    std::string record = result.file_name() ? result.file_name() : "";
    record += '\0';
    record += std::to_string(result.line_number());
    record += '\0';
    record += result.message();
    record += '\0';
    writeAll(fd, record);
}

[[noreturn]] void runChild(int out, const std::function<void()>& body) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        try {
            body();
        } catch (const std::exception& e) {
            // Still inside the reporter's scope, so this failure is collected and sent like the
            // others.
            ADD_FAILURE() << "unexpected exception: " << e.what();
        }
    }
    for (int i = 0; i < results.size(); ++i)
        if (results.GetTestPartResult(i).failed()) sendFailure(out, results.GetTestPartResult(i));
    std::fflush(nullptr);
    ::_exit(0);  // no destructors or exit handlers of the parent's objects
}

} // namespace

void runInForkedChild(const std::function<void()>& body, std::string_view part) {
    int fds[2];
    // Close-on-exec keeps programs started meanwhile from inheriting the write end, which would
    // hold back the end of input the parent reads for.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        runChild(fds[1], body);
    }
    ::close(fds[1]);
    if (child < 0) {
        ::close(fds[0]);
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return;
    }
    std::string records;
    char buffer[4096];
    // Reading comes before waitpid: a child with more failures than the pipe holds would block in
    // write and never exit.
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            records.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    std::size_t at = 0;
    // Takes the text up to the next NUL and moves past it: in "a.cpp", "12", "msg", each ended by
    // a NUL, `at` goes 0, 6, 9, 13. Without a NUL it takes the rest and ends the loop.
    auto field = [&] {
        const auto end = records.find('\0', at);
        std::string value = records.substr(at, end - at);
        at = end == std::string::npos ? records.size() : end + 1;
        return value;
    };
    while (at < records.size()) {
        const std::string file = field();
        const int line = std::atoi(field().c_str());
        const std::string message = field();
        ADD_FAILURE_AT(file.c_str(), line) << message;
    }
    // Failed assertions alone leave the exit status 0, since they came through the pipe; this
    // catches signals and other exits.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << part << " ended abnormally (status " << status << ")";
}

bool canMountPrivately(const std::filesystem::path& at) {
    const pid_t child = ::fork();
    // The mounts are made private first, so that the tmpfs does not propagate out of the new
    // namespace.
    if (child == 0)
        ::_exit(::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                        ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") == 0
                    ? 0
                    : 1);
    int status = 0;
    // The check for a positive pid comes first because waitpid with -1 would wait for any child.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool enterNetworkOfItsOwn(const std::string& localPrefix) {
    // This moves the calling process itself, hence the use in a forked child.
    if (::unshare(CLONE_NEWNET) != 0) return false;
    const std::string commands =
        "ip link set lo up && ip -6 route add local " + localPrefix + " dev lo 2>/dev/null";
    return std::system(commands.c_str()) == 0;
}

bool canHaveNetworkOfItsOwn() {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) ::_exit(enterNetworkOfItsOwn("fd00:117::/64") ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace testsupport
