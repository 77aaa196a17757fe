// The App with no window and no connection, working in a fresh folder as alice of a server that
// is never reached: for the session code that reads and writes the account's files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "client/app/app.h"
#include "client/e2e/key_store.h"
#include "tests/support/test_support.h"

namespace jevtest {

class FolderAppTest : public testing::Test {
protected:
    FolderAppTest(std::string tag, uint16_t port) : tag_(std::move(tag)), port_(port) {}

    void SetUp() override {
        dir = make_temp_dir(tag_);
        char cwd[4096];
        ASSERT_TRUE(getcwd(cwd, sizeof cwd));
        old_cwd = cwd;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        app = std::make_unique<quarn::client::App>();
        app->net = std::make_unique<quarn::client::NetworkClient>();
        app->config.server_host = "127.0.0.1";
        app->config.server_port = port_;
        app->state.own_username = "alice";
        account = quarn::client::KeyStore::account_dir("alice", "127.0.0.1", port_);
    }
    void TearDown() override {
        app.reset();
        if (!old_cwd.empty()) {
            EXPECT_EQ(chdir(old_cwd.c_str()), 0);
        }
        std::filesystem::remove_all(dir);
    }

    std::string dir, old_cwd, account;
    std::unique_ptr<quarn::client::App> app;

private:
    std::string tag_;
    uint16_t port_;
};

}  // namespace jevtest
