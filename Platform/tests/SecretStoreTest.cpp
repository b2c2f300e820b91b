/*
 * Checks the store of secrets through its file: what one SecretStore writes, a second one must
 * read back, and the file must stay private to its owner. The remaining tests separate two kinds
 * of trouble. Content that is no valid store makes reading throw, but a write succeeds after the
 * old file is kept as a copy. A file that can't be read makes reading and writing throw, and its
 * bytes stay as they are.
 */
#include "Platform/SecretStore.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/NotAStoreFile.hpp"
#include "TestSupport/TempHome.hpp"
#include "TestSupport/Unprivileged.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testsupport::fileBytes;

TEST(SecretStoreTest, KeepsSecretsPerServiceAndAccountInAPrivateFile) {
    testsupport::TempHome home;
    platform::SecretStore store;
    EXPECT_FALSE(store.secret("api", "token"));
    store.setSecret("api", "token", "s3cret");
    store.setSecret("api", "other", "x");
    store.setSecret("feedback", "token", "y");
    store.removeSecret("api", "other");

    // A second object on the same file, so the answers come from what was written and not from the
    // first store's memory.
    platform::SecretStore reopened;
    EXPECT_EQ(reopened.secret("api", "token"), "s3cret");
    EXPECT_FALSE(reopened.secret("api", "other"));
    EXPECT_EQ(reopened.secret("feedback", "token"), "y");

    struct stat st {};
    ASSERT_EQ(::stat(platform::paths::secretsFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Made readable for all by someone: the next write makes it private again.
    fs::permissions(platform::paths::secretsFile(), fs::perms(0644));
    // The value is the one already stored, yet the file must be written: the tightened mode below
    // depends on it.
    store.setSecret("api", "token", "s3cret");
    EXPECT_EQ(fs::status(platform::paths::secretsFile()).permissions(), fs::perms(0600));
    std::ifstream in(platform::paths::secretsFile());
    auto all = nlohmann::json::parse(in);
    EXPECT_EQ(all["api"]["token"], "s3cret");  // the documented layout
}

TEST(SecretStoreTest, ADamagedFileIsAnErrorAndKeptBeforeANewOneIsWritten) {
    testsupport::TempHome home;
    const auto file = platform::paths::secretsFile();
    // Two kinds of damage: text that is no JSON because of the doubled comma, and valid JSON whose
    // top level is an array instead of an object.
    const std::vector<std::string> damaged = {R"({"api": {"token": "s3cret"},, "mail": {"pw": "x"}})", R"(["s3cret"])"};
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::trunc) << damaged[i];
        platform::SecretStore store;
        // Reading reports the damage instead of answering that there is no such secret, which a
        // caller could take for a fresh start.
        EXPECT_THROW(store.secret("api", "token"), platform::SecretStoreError) << damaged[i];
        store.setSecret("feedback", "token", "y");
        // Every damaged file is kept: the second does not replace the first.
        const auto kept = testsupport::damagedCopies(file);
        // Both rounds share one home, so the copies add up: one after the first round, two after
        // the second.
        ASSERT_EQ(kept.size(), i + 1);
        EXPECT_EQ(fileBytes(kept.back()), damaged[i]);
        EXPECT_EQ(store.secret("feedback", "token"), "y");
        // The new file is valid, so the lost secret now reads as absent and no longer throws.
        EXPECT_FALSE(store.secret("api", "token"));
    }
}

TEST(SecretStoreTest, WhatIsNoStoreFileIsDamageAndKeptBeforeANewOneIsWritten) {
    for (const auto& notAFile : testsupport::notAStoreFiles()) {
        SCOPED_TRACE(notAFile.what);
        // A fresh home for each case, so that exactly one kept copy is expected below.
        testsupport::TempHome home;
        const auto file = platform::paths::secretsFile();
        notAFile.make(file);
        platform::SecretStore store;
        EXPECT_THROW(store.secret("api", "token"), platform::SecretStoreError);
        store.setSecret("feedback", "token", "y");
        const auto kept = testsupport::damagedCopies(file);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(notAFile.isKeptAs(kept[0]));
        EXPECT_EQ(store.secret("feedback", "token"), "y");
    }
}

TEST(SecretStoreTest, AFileThatCantBeReadIsNeverWrittenOver) {
    testsupport::TempHome home;
    const auto file = platform::paths::secretsFile();
    const std::string kept = R"({"api": {"token": "s3cret"}, "mail": {"pw": "x"}})";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << kept;
    fs::permissions(file, fs::perms::none);
    // Root may read a file whatever its mode, so the missing permissions take effect only for an
    // unprivileged user.
    testsupport::runUnprivileged([] {
        platform::SecretStore store;
        EXPECT_THROW(store.secret("api", "token"), platform::SecretStoreError);
        EXPECT_THROW(store.setSecret("feedback", "token", "y"), platform::SecretStoreError);
        // Removing needs the old content too: writing the file without having read it would drop
        // the other secrets, here the mail entry.
        EXPECT_THROW(store.removeSecret("api", "token"), platform::SecretStoreError);
    });
    // Readable again, so that the test itself can compare the bytes.
    fs::permissions(file, fs::perms(0600));
    EXPECT_EQ(fileBytes(file), kept);
    EXPECT_TRUE(testsupport::damagedCopies(file).empty());
}
