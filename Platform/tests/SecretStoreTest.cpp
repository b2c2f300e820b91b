#include "Platform/SecretStore.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sys/stat.h>

TEST(SecretStoreTest, KeepsSecretsPerServiceAndAccountInAPrivateFile) {
    testsupport::TempHome home;
    platform::SecretStore store;
    EXPECT_FALSE(store.secret("api", "token"));
    store.setSecret("api", "token", "s3cret");
    store.setSecret("api", "other", "x");
    store.setSecret("feedback", "token", "y");
    store.removeSecret("api", "other");

    platform::SecretStore reopened;
    EXPECT_EQ(reopened.secret("api", "token"), "s3cret");
    EXPECT_FALSE(reopened.secret("api", "other"));
    EXPECT_EQ(reopened.secret("feedback", "token"), "y");

    struct stat st {};
    ASSERT_EQ(::stat(platform::paths::secretsFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(platform::paths::secretsFile());
    auto all = nlohmann::json::parse(in);
    EXPECT_EQ(all["api"]["token"], "s3cret");  // the documented layout
}
