// The real App's window in a fresh folder under Xvfb, the fixture chat server's key beside it,
// and a WindowDriver on it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "tests/client/app/app_harness.h"
#include "tests/client/app/window_driver.h"

namespace jevtest {

class DrivenWindowTest : public testing::Test {
protected:
    // `tag` names the folder.
    explicit DrivenWindowTest(std::string tag) : tag_(std::move(tag)) {}

    void SetUp() override { open_window(tag_); }
    void TearDown() override {
        drive.reset();
        server.kill();
        h.reset();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    // A fresh App in a folder named after `tag`; a fixture that extends SetUp returns when IsSkipped().
    void open_window(const std::string& tag) {
        h = std::make_unique<AppHarness>(tag);
        dir = h->dir;
        if (!make_server_key(dir, "server")) GTEST_SKIP() << "needs /usr/bin/openssl to make the server key";
        before_start();
        std::string why;
        if (!h->start(why)) GTEST_SKIP() << why;
        if (driven) drive = std::make_unique<WindowDriver>(*h);
    }
    // What must be in the folder before the window opens.
    virtual void before_start() {}
    quarn::client::AppState& state() { return h->app->state; }

    std::unique_ptr<AppHarness> h;
    std::unique_ptr<WindowDriver> drive;
    std::string dir;
    ChatServer server;
    bool driven = true;  // cleared in the constructor of a fixture that pumps the App itself

private:
    std::string tag_;
};

}  // namespace jevtest
