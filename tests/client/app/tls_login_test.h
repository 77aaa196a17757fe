// A client at its login screen, with the key for the TLS servers a test starts against it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "tests/client/app/app_harness.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"

namespace jevtest {

class TlsLoginTest : public testing::Test {
protected:
    explicit TlsLoginTest(std::string tag) : tag_(std::move(tag)) {}

    void SetUp() override {
        if (own_display) {
            xvfb_ = std::make_unique<XvfbServer>();
            if (xvfb_->display().empty()) xvfb_.reset();
        }
        h = std::make_unique<AppHarness>(tag_);
        if (!make_server_key(h->dir, "server")) GTEST_SKIP() << "needs /usr/bin/openssl to make the server key";
        cert = h->dir + "/server.crt";
        key = h->dir + "/server.key";
        std::string why;
        if (!h->start(why)) GTEST_SKIP() << why;
        h->app->config.allow_plaintext = false;
    }
    int state() const { return h->app->state.connection_state; }
    // The frame_server.py options that serve this key.
    std::string tls() const { return "--cert " + cert + " --key " + key; }

    // A display of the fixture's own (set in the constructor), for a test that types into a
    // field: on the shared display another test's held Ctrl is this window's too.
    bool own_display = false;
    // Before `h`, so that the window is gone before its display.
    std::unique_ptr<XvfbServer> xvfb_;
    std::unique_ptr<AppHarness> h;
    std::string cert, key;

private:
    std::string tag_;
};

}  // namespace jevtest
