/*
 * Swaps two paths on a worker thread until destruction, counting each successful exchange so that
 * the destructor can tell from the count whether the names need swapping back.
 */
#include "TestSupport/FolderSwap.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <gtest/gtest.h>

namespace testsupport {

namespace {

bool exchange(const std::filesystem::path& first, const std::filesystem::path& second) {
    return ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0;
}

} // namespace

FolderSwap::FolderSwap(std::filesystem::path first, std::filesystem::path second)
    : first(std::move(first)), second(std::move(second)) {
    worker = std::thread([this] {
        while (!stopping.load()) {
            if (!exchange(this->first, this->second)) {
                ADD_FAILURE() << "renameat2(RENAME_EXCHANGE) failed for " << this->first;
                return;
            }
            made.fetch_add(1);
        }
    });
}

FolderSwap::~FolderSwap() {
    stopping = true;
    worker.join();
    // Read after the join, when the count is final: 7 swaps leave the names exchanged and need one
    // more, 8 do not.
    if (made.load() % 2 == 1) exchange(first, second);
}

} // namespace testsupport
