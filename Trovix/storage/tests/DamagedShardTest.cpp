// Damaged shard files of every store kind: the file is set aside, a new shard
// takes its place and works at once, the owner learns the shard once, and
// the rest of the folder keeps working.

#include "ShardKindDrivers.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/storage/ShardLayout.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>

namespace trovix::storage {
namespace {

using testing::driver;
using testing::Folder;
using testing::KindDriver;

using Time = std::chrono::system_clock::time_point;

constexpr std::uint32_t damagedShard = 3;

std::uint32_t hashInDamagedShard(std::uint32_t n) {
    return damagedShard + shardCount * n;
}

// Rewrites part of a file in place.
void overwrite(const std::filesystem::path& file, std::uintmax_t offset, std::uintmax_t length) {
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekp(static_cast<std::streamoff>(offset));
    stream << std::string(static_cast<std::size_t>(length), '\xA5');
}

enum class Damage { garbageHeader, cutInHalf, damagedMidFile };

// The page size a database file's header gives (big end first at offset
// 16; 1 stands for 65536).
std::uintmax_t pageSizeOf(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    unsigned char bytes[18] = {};
    stream.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    const std::uintmax_t size = bytes[16] * 256u + bytes[17];
    return size == 1 ? 65536u : size;
}

void damage(const std::filesystem::path& file, Damage how) {
    const auto size = std::filesystem::file_size(file);
    const auto pageSize = pageSizeOf(file);
    ASSERT_GE(size, 8u * pageSize) << "the fixture spans several pages";
    switch (how) {
    case Damage::garbageHeader:
        overwrite(file, 0, 100);
        break;
    case Damage::cutInHalf:
        std::filesystem::resize_file(file, size / 2);
        break;
    case Damage::damagedMidFile:
        overwrite(file, pageSize, size - pageSize); // every page after the header page
        break;
    }
}

struct DamageCase {
    ShardKind kind;
    Damage damage;
    // The file was opened (and found sound) earlier in this process, so only
    // a statement that meets the damage finds it.
    bool openedBefore;

    friend void PrintTo(const DamageCase& c, std::ostream* os) {
        *os << kindDirectoryName(c.kind) << " damage " << static_cast<int>(c.damage)
            << (c.openedBefore ? " after an earlier open" : " at the first open");
    }
};

class DamagedShardTest : public ::testing::TestWithParam<DamageCase> {
protected:
    testsupport::ManualTime time;
    testsupport::TempHome home;
    Folder folder;
    std::mutex mutex;
    std::vector<std::uint32_t> recreated; // guarded by mutex

    std::function<void(std::uint32_t)> recorder() {
        return [this](std::uint32_t shard) {
            std::lock_guard lock(mutex);
            recreated.push_back(shard);
        };
    }
    std::vector<std::uint32_t> recreatedShards() {
        std::lock_guard lock(mutex);
        return recreated;
    }
};

TEST_P(DamagedShardTest, FileIsSetAsideAndTheShardStartsAnew) {
    const auto& c = GetParam();
    KindDriver kind = driver(c.kind, folder);
    const auto storage = home.scratch() / "folder";
    const auto file = shardFilePath(storage, c.kind, damagedShard);

    // A shard with several pages of rows, written where the folder lives (an
    // open in this process) or elsewhere and copied in (never opened here).
    const auto written = c.openedBefore ? storage : home.scratch() / "elsewhere";
    kind.open(written, nullptr);
    for (std::uint32_t n = 0; n < 40; ++n) ASSERT_TRUE(kind.write(hashInDamagedShard(n)));
    ASSERT_TRUE(kind.write(4)); // another shard
    kind.close();
    if (!c.openedBefore) {
        std::filesystem::create_directories(storage);
        std::filesystem::copy(kindDirectory(written, c.kind), kindDirectory(storage, c.kind));
    }
    damage(file, c.damage);

    ::testing::internal::CaptureStdout();
    kind.open(storage, recorder());
    kind.read(hashInDamagedShard(0)); // meets the damage, at the open or in a statement
    const std::uint32_t fresh = hashInDamagedShard(100);
    EXPECT_TRUE(kind.write(fresh));
    EXPECT_TRUE(kind.read(fresh));
    EXPECT_TRUE(kind.read(4)) << "the other shards keep their rows";
    EXPECT_TRUE(kind.write(5));
    ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(recreatedShards(), std::vector<std::uint32_t>{damagedShard}) << "reported once";
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with("3.sqlite.corrupt-"))
            aside.push_back(entry.path().filename().string());
    EXPECT_EQ(aside.size(), 1u) << "the damaged file is kept aside, once";
}

INSTANTIATE_TEST_SUITE_P(Shards, DamagedShardTest,
                         ::testing::Values(DamageCase{ShardKind::fullText, Damage::garbageHeader, false},
                                           DamageCase{ShardKind::fullText, Damage::cutInHalf, false},
                                           DamageCase{ShardKind::fullText, Damage::damagedMidFile, false},
                                           DamageCase{ShardKind::fullText, Damage::damagedMidFile, true},
                                           DamageCase{ShardKind::items, Damage::garbageHeader, true},
                                           DamageCase{ShardKind::items, Damage::damagedMidFile, false},
                                           DamageCase{ShardKind::numbers, Damage::cutInHalf, false},
                                           DamageCase{ShardKind::numbers, Damage::damagedMidFile, true},
                                           DamageCase{ShardKind::ocrRects, Damage::garbageHeader, false},
                                           DamageCase{ShardKind::ocrRects, Damage::damagedMidFile, true}));

} // namespace
} // namespace trovix::storage
