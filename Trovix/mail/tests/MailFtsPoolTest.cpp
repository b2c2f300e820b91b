// The kept mail connections: an object given back serves the next take and
// sees what other objects wrote since; leases held at once are different
// objects; an index removed or replaced on disk is opened anew, so no take
// answers from the file that was there before; a closed pool writes the log
// back and keeps nothing more.
#include "Trovix/mail/MailFtsPool.hpp"

#include "MailFtsFixture.hpp"

#include <gtest/gtest.h>

namespace trovix::mail {
namespace {

namespace fs = std::filesystem;

class MailFtsPoolTest : public MailFtsTest {
protected:
    void write(const std::string& id, const std::string& text) {
        ASSERT_EQ(openStore()->upsertBatch({mailItem(id, text)}), std::vector<bool>{true});
    }

    static std::vector<std::string> ids(MailFtsSqlite& index, const std::string& word) {
        std::vector<std::string> found;
        for (const auto& hit : index.search(word, 10, false, false)) found.push_back(hit.externalId);
        return found;
    }

    bool sideFiles() const {
        return fs::exists(databaseFile().string() + "-wal") || fs::exists(databaseFile().string() + "-shm");
    }

    void removeIndexFiles() const {
        for (const char* side : {"", "-wal", "-shm"}) fs::remove(databaseFile().string() + side);
    }

    MailFtsPool pool;
};

TEST_F(MailFtsPoolTest, AGivenBackObjectServesTheNextTakeAndSeesLaterWrites) {
    write("<a@x>", "erste rechnung");
    const MailFtsSqlite* kept = nullptr;
    {
        const auto first = pool.take();
        const auto second = pool.take(); // held at once: its own object
        EXPECT_NE(&*first, &*second);
        EXPECT_EQ(ids(*first, "rechnung"), std::vector<std::string>{"<a@x>"});
        kept = &*first;
    }
    // Kept open: the log stays beside the file.
    EXPECT_TRUE(sideFiles());
    const auto again = pool.take();
    const auto other = pool.take();
    EXPECT_TRUE(&*again == kept || &*other == kept);
    write("<b@x>", "zweite rechnung");
    EXPECT_EQ(ids(*again, "zweite"), std::vector<std::string>{"<b@x>"});
    EXPECT_EQ(ids(*other, "zweite"), std::vector<std::string>{"<b@x>"});
}

TEST_F(MailFtsPoolTest, AnIndexRemovedOrReplacedOnDiskIsOpenedAnew) {
    // A finished index of another mail, to be put in the index's place.
    write("<neu@x>", "neue rechnung");
    const fs::path finished = home.scratch() / "finished.sqlite";
    fs::copy_file(databaseFile(), finished);
    removeIndexFiles();

    struct Case {
        const char* change;
        std::function<void()> apply;
        std::vector<std::string> afterwards; // what "rechnung" finds
    };
    const std::vector<Case> cases{
        {"removed", [] {}, {}},
        {"removed and written anew", [&] { write("<b@x>", "zweite rechnung"); }, {"<b@x>"}},
        {"replaced by a finished file",
         [&] { fs::copy_file(finished, databaseFile(), fs::copy_options::overwrite_existing); }, {"<neu@x>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        removeIndexFiles();
        write("<a@x>", "erste rechnung");
        {
            // Two objects kept on the file before the change.
            const auto first = pool.take();
            const auto second = pool.take();
            ASSERT_EQ(ids(*first, "rechnung"), std::vector<std::string>{"<a@x>"});
            ASSERT_EQ(ids(*second, "rechnung"), std::vector<std::string>{"<a@x>"});
        }
        removeIndexFiles();
        c.apply();
        const auto first = pool.take();
        const auto second = pool.take();
        EXPECT_EQ(ids(*first, "rechnung"), c.afterwards);
        EXPECT_EQ(ids(*second, "rechnung"), c.afterwards);
    }
}

TEST_F(MailFtsPoolTest, AClosedPoolLeavesNoLogAndKeepsNothingMore) {
    write("<a@x>", "erste rechnung");
    pool.take();
    ASSERT_TRUE(sideFiles());
    pool.closeAll();
    EXPECT_FALSE(sideFiles());
    {
        // Still answers, but is not kept: the last connection takes the log with it.
        const auto late = pool.take();
        EXPECT_EQ(ids(*late, "rechnung"), std::vector<std::string>{"<a@x>"});
    }
    EXPECT_FALSE(sideFiles());
}

} // namespace
} // namespace trovix::mail
